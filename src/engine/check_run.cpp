/*
 * Carries one check from its start record to its closing Done message. _run_check builds a State
 * and hands it to run_body, which obtains the pre-check, calls run_stage for integrity and, in
 * full mode, again for the full check, then settles outcome and report. An exception leaving
 * run_body goes to on_stop or on_error with the same State, so report lines gathered so far are
 * kept. Process cleanup, closing the run record and Done follow in that order on all these routes.
 */
#include "engine/check_run.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "core/active_process.h"
#include "core/constants.h"
#include "core/duration_format.h"
#include "core/log_text.h"
#include "core/number_format.h"
#include "core/run_records.h"
#include "engine/classification.h"
#include "engine/diagnostic_run.h"
#include "engine/stage_source.h"

namespace mq::engine {
namespace {

using Clock = std::chrono::steady_clock;

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    // The separator goes before each line except the first, so empty entries become blank lines
    // and no newline trails: {"a", "", "b"} gives "a\n\nb".
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

const char* stage_name(bool full) {
    return full ? "full" : "integrity";
}

core::CheckStage stage_of(bool full) {
    return full ? core::CheckStage::full : core::CheckStage::integrity;
}

// Whether the prober found a video or an audio stream.
bool has_media_streams(const PrecheckResult* precheck) {
    // A missing pre-check, absent raw data or an unexpected JSON shape counts as "no streams"
    // instead of raising an error.
    if (!precheck || !precheck->raw || !precheck->raw->is_object()) return false;
    const auto streams = precheck->raw->find("streams");
    if (streams == precheck->raw->end() || !streams->is_array()) return false;
    for (const auto& stream : *streams) {
        if (!stream.is_object()) continue;
        const auto type = stream.find("codec_type");
        if (type != stream.end() && (*type == "video" || *type == "audio")) return true;
    }
    return false;
}

}  // namespace

std::string format_elapsed_human(double seconds, const std::string& language) {
    return core::_format_elapsed_human(seconds, language);
}

struct CheckRun::State {
    // Held by reference: the request must outlive the State, which lives on the stack of
    // _run_check.
    const CheckRunRequest& req;
    std::vector<std::string> report;
    core::RunOutcome outcome;
    std::shared_ptr<const PrecheckResult> precheck;
    // Both arrays are indexed by the `full` flag: [0] is integrity, [1] is full. Running without
    // final marks a stage that was interrupted, which is how on_stop and on_error find the card to
    // close.
    bool posted_running[2] = {false, false};
    bool posted_final[2] = {false, false};
};

// stages_ is built from c_, not from the moved-from parameter, so c_ has to be declared before
// stages_ in the class. host and source are dereferenced here and must not be null.
CheckRun::CheckRun(CheckRunContext context)
    : c_(std::move(context)), stages_(*c_.host, c_.texts, c_.active, *c_.source, c_.timing) {}

// The numbers follow the course of the run, so the last one logged tells how far it came. Gaps are
// normal: a reused pre-check skips 3 to 5, an integrity-only run skips 9 to 11.
void CheckRun::step(int n, const std::string& text) {
    c_.host->debug_log(fmt::format("MainCheckWorker STUFE {} | {}", n, text));
}

void CheckRun::_run_check(const CheckRunRequest& req) {
    const TextContext& t = c_.texts;
    // A run id already present in the run records is taken over; a new run is opened only when
    // there is none.
    std::string run_id = c_.runs.current().run_id.value_or("");
    if (run_id.empty()) {
        run_id = c_.runs.mark_run_started(
            {req.input_file, std::string(core::word_of(req.mode)), req.timeout, req.strict_mode,
             std::string(core::word_of(req.cpu.mode)), req.cpu.threads, req.cpu.priority});
    }
    State s{req, {}, {}, {}};
    // Placeholders that stand until run_body has a decisive result or one of the handlers
    // overwrites them.
    s.outcome.result_status = "unknown";
    s.outcome.detail = "-";
    // Cleared before any work, so a run that fails early does not leave the previous run's result
    // or diagnostics standing as its own.
    last_result_.reset();
    c_.diagnostics->clear();
    c_.host->log_event("RUN", "START",
                       {{"run_id", run_id},
                        {"file", req.input_file},
                        {"mode", std::string(core::word_of(req.mode))},
                        {"timeout", req.timeout},
                        {"strict_mode", req.strict_mode},
                        {"cpu_mode", std::string(core::word_of(req.cpu.mode))},
                        {"threads", req.cpu.threads},
                        {"priority", req.cpu.priority}});
    s.report = {
        "Run-ID: " + run_id,
        std::string(core::APP_NAME) + " " + std::string(core::APP_VERSION),
        t.tr("report_time", {{"value", core::format_run_time(std::chrono::system_clock::now())}}),
        t.tr("report_file", {{"value", req.input_file}}),
        t.tr("report_level", {{"value", c_.runs.mode_label(core::word_of(req.mode))}}),
        "",
        "Quellentyp: " + t.tr(c_.source->is_network_source_path(req.input_file)
                                  ? "report_source_type_network"
                                  : "report_source_type_local"),
        ""};
    // A stop has its own handler ahead of the general ones: it ends as aborted and writes no
    // exception record, while other exceptions are logged and end as errors.
    try {
        run_body(s);
    } catch (const StopInterruption& e) {
        on_stop(s, e.what());
    } catch (const std::exception& e) {
        c_.host->log_exception("Fehler in _run_check", std::current_exception());
        on_error(s, e.what());
    } catch (...) {
        c_.host->log_exception("Fehler in _run_check", std::current_exception());
        on_error(s, "unbekannter Fehler");
    }
    // Runs after success, stop and error alike. The process is terminated before its helper
    // threads are joined, since a thread reading tool output can wait as long as the tool lives.
    // Failures are swallowed so that the run record is still closed and Done still posted.
    try {
        c_.active.terminate_process(0.2);
        c_.active.clear_active_process();
        c_.active.join_proc_aux_threads(1.2);
    } catch (...) {
    }
    // Has its own try block so that a failing run record cannot hold back Done.
    try {
        s.outcome.file = req.input_file;
        s.outcome.mode = std::string(core::word_of(req.mode));
        c_.runs.mark_run_finished(s.outcome);
    } catch (...) {
        c_.host->log_exception("Fehler beim Abschluss des Run-Loggings", std::current_exception());
    }
    c_.host->set_last_action(c_.report->get());
    // Posted after the attempt to close the run record and after the report was handed over, so
    // whoever reacts to Done finds both steps behind it.
    c_.host->post(msg::Done{});
}

// Runs one ffmpeg stage between a running and a final card update; start and end are the part of
// the 0..100 progress range given to it. Returns a result even for most failures, so the caller
// must look at its status.
CheckResult CheckRun::run_stage(State& s, bool full, double start, double end) {
    const TextContext& t = c_.texts;
    const CheckRunRequest& req = s.req;
    const std::string label = t.tr(full ? "full_check" : "integrity_check");
    const core::CheckStage stage = stage_of(full);
    c_.host->post(msg::Stage{stage, std::string(core::STATUS_RUNNING), t.tr("check_running"),
                             t.tr(full ? "full_running_detail" : "integrity_running_detail")});
    s.posted_running[full] = true;
    c_.host->post(msg::Status{t.tr(full ? "full_running_status" : "integrity_running_status")});
    const auto started = Clock::now();
    step(full ? 10 : 7,
         full ? "ffmpeg-Vollprüfung wird gestartet" : "ffmpeg-Integritätsprüfung wird gestartet");
    c_.host->log(t.tr(full ? "full_log_started" : "integrity_log_started"));

    StageRequest r;
    r.ffmpeg = req.ffmpeg;
    r.input_file = req.input_file;
    r.duration = s.precheck ? s.precheck->duration : std::nullopt;
    r.strict_mode = req.strict_mode;
    r.timeout = req.timeout;
    // Only the integrity stage gets a time limit on the material; the full stage leaves
    // duration_limit at its default.
    if (!full) r.duration_limit = core::SHORT_TEST_SECONDS;
    r.label = label;
    r.progress_start = start;
    r.progress_end = end;
    r.cpu = req.cpu;
    r.has_media_streams = has_media_streams(s.precheck.get());
    CheckResult result;
    // A stop or a lost source ends the whole run, so both pass through to _run_check. Any other
    // exception is turned into a result of this stage, and a full run still goes on to its second
    // stage after a broken integrity stage.
    try {
        result = stages_.run_ffmpeg_check(r);
    } catch (const StopInterruption&) {
        throw;
    } catch (const SourceAccessError&) {
        throw;
    } catch (...) {
        result = stages_._stage_failure_result(std::current_exception(), label, req.input_file);
    }
    // Overwritten by each stage: after a full run these hold the full stage's facts and result,
    // not those of integrity.
    last_facts_ = stages_.last_facts();
    last_result_ = result;

    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const std::string human = format_elapsed_human(elapsed, t.language);
    c_.host->log(t.tr(full ? "full_log_finished" : "integrity_log_finished",
                      {{"duration", core::german_number(elapsed, 1)}}));
    s.report.push_back(t.tr(full ? "report_full" : "report_integrity"));
    s.report.push_back(result.summary);
    s.report.push_back(t.tr("map_quality_duration", {{"duration", human}}));
    s.report.push_back("");
    c_.host->log(result.summary);
    const std::string status_text = [&] {
        const std::string& st = result.status;
        if (st == core::STATUS_OK) return t.tr("ok");
        if (st == core::STATUS_WARN) return t.tr("warning");
        if (st == core::STATUS_ERROR) return t.tr("error");
        // A status outside the three known ones is shown as its raw word.
        return st;
    }();
    msg::StageResultDetail detail;
    detail.detail =
        result.classification + "\n" + t.tr("check_duration_short", {{"duration", human}});
    detail.classification = result.classification;
    detail.elapsed = elapsed;
    c_.host->post(msg::Stage{stage, result.status, status_text, detail});
    // From here on the flags no longer mark this stage as running if the run is stopped or fails
    // later.
    s.posted_final[full] = true;
    return result;
}

void CheckRun::run_body(State& s) {
    const TextContext& t = c_.texts;
    const CheckRunRequest& req = s.req;
    const bool full_mode = req.mode == core::CheckMode::full;
    step(1, "Worker gestartet | Datei=" + core::log_name(req.input_file) +
                " | Modus=" + std::string(core::word_of(req.mode)));

    // Progress at which the integrity stage begins: 0 with a reused pre-check, 20 after a fresh
    // one.
    double start = 0.0;
    s.precheck = c_.precheck->cached_for(req.input_file);
    if (s.precheck) {
        step(2, "Vorprüfung aus Dateiauswahl wiederverwendet");
        c_.host->log(t.tr("precheck_reused"));
    } else {
        step(2, "Vorprüfung muss neu ausgeführt werden");
        c_.host->log(t.tr("precheck_rerun"));
        step(3, "Quellenprüfung vor ffprobe beginnt");
        c_.source->ensure_media_source_access(req.input_file, "Prüfablauf vor ffprobe");
        step(4, "Quellenprüfung vor ffprobe beendet");
        step(5, "ffprobe-Vorprüfung wird gestartet");
        s.precheck = c_.precheck->run_precheck(req.ffprobe, req.input_file, req.timeout);
        // The lines below dereference the pre-check, so a null one must end the run here;
        // _run_check turns the exception into an error outcome.
        if (!s.precheck) throw std::runtime_error("Vorprüfung lieferte kein Ergebnis");
        start = 20.0;
    }
    c_.host->post(msg::Progress{start});
    s.report.push_back(t.tr("report_precheck"));
    s.report.push_back(s.precheck->summary);
    s.report.push_back("");
    c_.host->post(msg::VideoHeading{s.precheck->title, s.precheck->year});
    c_.host->post(msg::VideoInfoMap{s.precheck->info_map});
    c_.host->post(msg::MapData{c_.precheck->build_map_analysis(*s.precheck, req.input_file)});

    step(6, "Integritätsprüfung wird vorbereitet");
    // In full mode integrity gets 40 percent of what remains. With a reused pre-check it runs from
    // 0 to 40, after a fresh one from 20 to 20 + 80 * 0.4 = 52; the full stage takes the rest up
    // to 100.
    const double integrity_end = full_mode ? start + (100.0 - start) * 0.4 : 100.0;
    const CheckResult integrity = run_stage(s, false, start, integrity_end);
    // Catches a stop that run_stage did not report by throwing. The full stage is then not
    // started, and an integrity-only run also ends as aborted although its stage has a result.
    if (c_.active.stop_requested.load()) throw StopInterruption(t.tr("cancelled_by_user"));
    step(8, "Integritätsprüfung beendet");

    // In full mode the full stage alone decides the outcome: a failed integrity stage followed by
    // a good full stage counts as passed, and the integrity result remains only in the report and
    // on its card. `full` is declared outside the block because the pointer is used until the end
    // of the function.
    const CheckResult* decisive = &integrity;
    CheckResult full;
    if (full_mode) {
        step(9, "Vollprüfung wird vorbereitet");
        full = run_stage(s, true, integrity_end, 100.0);
        step(11, "Vollprüfung beendet");
        decisive = &full;
    }
    s.outcome.success = decisive->ok;
    s.outcome.result_status = decisive->status;
    s.outcome.classification = decisive->classification;
    s.outcome.detail = decisive->classification;
    if (decisive->returncode) s.outcome.return_code = *decisive->returncode;

    // Read once for both the diagnostic phase and the offer below. A stop seen this late does not
    // discard the finished result; it only suppresses these two follow-ups.
    const bool stopped = c_.active.stop_requested.load();
    if (req.run_mode == core::RunMode::diagnose && !stopped) {
        DiagnosticRun diagnostic(
            DiagnosticRunContext{c_.host, c_.texts, c_.active, c_.diagnostics, c_.precheck});
        // Has to come before finish_report, which joins the same report lines into the stored
        // text. An empty ffprobe path is passed on as "none".
        diagnostic._run_diagnostic_subphase(
            req.input_file, req.ffmpeg,
            req.ffprobe.empty() ? std::nullopt : std::optional<std::string>(req.ffprobe), s.report,
            req.cpu);
    }
    finish_report(s, decisive->ok);
    const char* prefix = full_mode ? "full_finished" : "integrity_finished";
    c_.host->post(msg::Status{t.tr(decisive->ok ? prefix : std::string(prefix) + "_warn")});
    c_.host->post(msg::Progress{100.0});
    // Reached only when the run came to its regular end; a stopped or failed full run posts no
    // mode reset.
    if (full_mode) c_.host->post(msg::ResetMode{core::CheckMode::integrity});

    // The offer needs a standard run that was not stopped and ended in a warning or error. A
    // decoder limit rules it out in both modes, a terminated process only in integrity mode: a
    // full run with that classification and an error status still gets the offer. Classifications
    // are compared as display texts, so both sides must come from the same language.
    const bool offer_status =
        decisive->status == core::STATUS_WARN || decisive->status == core::STATUS_ERROR;
    const std::string& cls = decisive->classification;
    bool offer = req.run_mode == core::RunMode::standard && offer_status && !stopped &&
                 cls != classification_label(t, Classification::decoder_limit);
    if (!full_mode)
        offer = offer && cls != classification_label(t, Classification::process_terminated);
    if (offer)
        c_.host->post(msg::EscalationOffer{req.input_file, req.ffmpeg, req.ffprobe, req.cpu.mode});
}

// Adds the verdict as the last report line and stores the joined text. Used for regular ends only;
// on_stop and on_error store their own ending.
void CheckRun::finish_report(State& s, bool success) {
    const std::string value = c_.texts.tr(success ? "result_passed" : "result_failed");
    s.report.push_back(c_.texts.tr("report_total_result", {{"value", value}}));
    c_.report->set(joined(s.report));
    c_.host->log(c_.texts.tr("overall_result_log", {{"value", value}}));
}

// Keeps the report lines gathered before the stop and adds the abort message, which also becomes
// detail, classification and abort reason of the outcome.
void CheckRun::on_stop(State& s, const std::string& message) {
    const TextContext& t = c_.texts;
    s.outcome.success = false;
    s.outcome.result_status = std::string(core::STATUS_ABORTED);
    s.outcome.detail = message;
    s.outcome.classification = message;
    s.outcome.abort_reason = message;
    c_.host->runtime_warning("MainCheckWorker abgebrochen: " + message);
    s.report.push_back(t.tr("report_abort"));
    s.report.push_back(message);
    c_.report->set(joined(s.report));
    c_.host->log(message);
    // Both stages are examined without leaving the loop early. card_status is optional; without it
    // the status is empty and the posted flags alone decide.
    for (bool full : {false, true}) {
        const std::string status =
            (c_.card_status ? c_.card_status(stage_name(full)) : std::string());
        // A stage this run started and never finished counts as running even while its running
        // update still waits in the queue; one the stop request marked aborted gets no second.
        const bool running =
            status == core::STATUS_RUNNING ||
            (s.posted_running[full] && !s.posted_final[full] && status != core::STATUS_ABORTED);
        if (!running) continue;
        c_.host->post(msg::Stage{stage_of(full), std::string(core::STATUS_ABORTED), t.tr("aborted"),
                                 t.tr("cancelled_by_user")});
    }
    c_.host->post(msg::Status{t.tr("check_cancelled")});
}

// Counterpart of on_stop for failures. If the run breaks before any stage has started, the flags
// mark no card, and the error shows in the report, the log and the status line.
void CheckRun::on_error(State& s, const std::string& message) {
    const TextContext& t = c_.texts;
    s.outcome.success = false;
    s.outcome.result_status = std::string(core::STATUS_ERROR);
    s.outcome.detail = message;
    s.outcome.classification = message;
    s.report.push_back(t.tr("report_error"));
    s.report.push_back(message);
    c_.report->set(joined(s.report));
    c_.host->log(t.tr("error_log", {{"error", message}}));
    for (bool full : {false, true}) {
        const std::string status =
            (c_.card_status ? c_.card_status(stage_name(full)) : std::string());
        const bool running =
            status == core::STATUS_RUNNING || (s.posted_running[full] && !s.posted_final[full]);
        if (!running) continue;
        c_.host->post(msg::Stage{stage_of(full), std::string(core::STATUS_ERROR), t.tr("error"),
                                 t.tr("check_could_not_complete")});
        // At most one card is set to error, integrity being looked at first. When the source is
        // lost during the full stage, for example, integrity already has its final update, so the
        // full card is normally the one marked.
        break;
    }
    c_.host->post(msg::Status{t.tr("check_error")});
}

}  // namespace mq::engine

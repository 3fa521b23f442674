/*
 * Runs up to three tests on one input (a stream copy, a deep probe, a decode), has their output
 * evaluated for anomalies and renders the outcome as report text and as messages for the window.
 * The three worker methods are nested: the follow-up opens the finished check report and calls the
 * subphase, which posts the card and progress messages around the run itself. The run hands its
 * report on through the shared `last_report` slot, not as a return value, so it has to be stored
 * there before the subphase reads it. Tests that did not complete are listed in the report and can
 * outweigh its severity in the verdict, the status and the card.
 */
#include "engine/diagnostic_run.h"

#include <fmt/format.h>

#include <chrono>
#include <set>

#include "core/active_process.h"
#include "core/constants.h"
#include "core/number_format.h"
#include "core/text_util.h"
#include "engine/check_run.h"
#include "platform/utf8_path.h"
#include "platform/uuid.h"

namespace mq::engine {
namespace {

using Clock = std::chrono::steady_clock;

// Sets the 32 hexadecimal digits in the usual 8-4-4-4-12 grouping. A text of another length is
// returned as it is, since the fixed offsets would not fit it.
std::string uuid_text() {
    const std::string hex = platform::random_uuid_hex();
    if (hex.size() != 32) return hex;
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// The line feed goes between lines and not after the last, so text taken apart by
// split_report_at_total comes back unchanged.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::string test_key(const std::string& test) {
    return "diag_test_" + test;
}

// A status without a translation is shown as its own word.
std::string status_display(const TextContext& t, std::string_view status) {
    if (status == core::STATUS_OK) return t.tr("ok");
    if (status == core::STATUS_WARN) return t.tr("warning");
    if (status == core::STATUS_ERROR) return t.tr("error");
    if (status == core::STATUS_ABORTED) return t.tr("aborted");
    return std::string(status);
}

void append_findings(const TextContext& t, const DiagnosticReport& report,
                     std::vector<std::string>& lines) {
    if (report.anomalies.empty()) {
        lines.push_back(t.tr("diag_summary_no_anomalies"));
        return;
    }
    lines.push_back(t.tr("diag_summary_anomalies_title"));
    for (const DiagnosticAnomaly& a : report.anomalies) {
        const AnomalyTexts texts = _anomaly_texts(t, a.type);
        lines.push_back(_severity_orb(a.severity) + " " + texts.befund);
        if (!texts.empfehlung.empty()) lines.push_back("   → " + texts.empfehlung);
    }
}

// An incomplete run without a defect is judged by what kept it from completing.
bool gaps_decide(const DiagnosticReport& report) {
    return !report.complete() && report.overall_severity != SEVERITY_DEFEKT;
}

// Statuses other than error and warning, ok among them, get the mildest orb.
std::string_view orb_severity(std::string_view status) {
    if (status == core::STATUS_ERROR) return SEVERITY_DEFEKT;
    if (status == core::STATUS_WARN) return SEVERITY_AUFFAELLIGKEIT;
    return SEVERITY_HINWEIS;
}

// The overall line; a defect found by an incomplete run is followed by what did not complete.
void append_overall(const TextContext& t, const DiagnosticReport& report,
                    std::vector<std::string>& lines) {
    const std::string verdict = gaps_decide(report) ? diagnostic_incomplete_text(t, report)
                                                    : diagnostic_severity_label(t, report);
    // The orb follows the run status, not the severity alone. A run without findings whose test
    // failed therefore shows the defect orb beside the text about the incomplete tests.
    lines.push_back(t.tr("diag_summary_overall",
                         {{"orb", _severity_orb(orb_severity(diagnostic_run_status(report)))},
                          {"severity", verdict}}));
    if (!report.complete() && !gaps_decide(report))
        lines.push_back(diagnostic_incomplete_text(t, report));
}

}  // namespace

// Both time stamp anomalies share one cause key, which lets _diagnostic_severity_cause treat them
// as a single cause.
std::optional<std::string> diagnostic_hint_cause_key(const std::string& anomaly_type) {
    if (anomaly_type == "dvd_cell_boundary") return "diag_cause_dvd_cell_boundary";
    if (anomaly_type == "dts_non_monotonic" || anomaly_type == "dts_gap")
        return "diag_cause_dts_anomaly";
    if (anomaly_type == "container_fmp4_no_index") return "diag_cause_fmp4_no_index";
    return std::nullopt;
}

std::optional<std::string> _diagnostic_severity_cause(const TextContext& texts,
                                                      const DiagnosticReport* report) {
    if (!report) return std::nullopt;
    // Only the two severities below a defect get a cause; with a defect the label stands alone.
    if (report->overall_severity != SEVERITY_HINWEIS &&
        report->overall_severity != SEVERITY_AUFFAELLIGKEIT)
        return std::nullopt;
    // The set merges equal causes: "dts_gap" with "dts_non_monotonic" leaves one key and the cause
    // is named, while adding "dvd_cell_boundary" makes two and none is. Anomalies without a cause
    // key are passed over and do not prevent the naming.
    std::set<std::string> keys;
    for (const DiagnosticAnomaly& a : report->anomalies)
        if (auto key = diagnostic_hint_cause_key(a.type)) keys.insert(*key);
    if (keys.size() != 1) return std::nullopt;
    return texts.tr(*keys.begin());
}

std::string diagnostic_severity_label(const TextContext& texts, const DiagnosticReport& report) {
    const std::string label = texts.tr("severity_" + report.overall_severity);
    const auto cause = _diagnostic_severity_cause(texts, &report);
    if (!cause) return label;
    return texts.tr("diag_severity_with_cause", {{"severity", label}, {"cause", *cause}});
}

// Empty when no test is listed as incomplete, so callers can use the result without a separate
// check.
std::string diagnostic_incomplete_text(const TextContext& texts, const DiagnosticReport& report) {
    if (report.incomplete_tests.empty()) return {};
    // When time-outs are the verdict of run_gaps, one sentence covers all tests and only their
    // names are listed. Otherwise each name carries its own outcome in brackets, because the
    // reasons can differ.
    const bool out_of_time = run_gaps(report.incomplete_tests) == RunGaps::timed_out;
    std::string tests;
    for (const DiagnosticTestGap& gap : report.incomplete_tests) {
        if (!tests.empty()) tests += ", ";
        // The stored test name is part of a text key, for example "diag_test_streamcopy"; renaming
        // a test where the gap is recorded needs a matching catalog entry.
        tests += texts.tr(test_key(gap.test));
        if (!out_of_time) tests += " (" + texts.tr("diag_outcome_" + gap.outcome) + ")";
    }
    return texts.tr(out_of_time ? "diag_incomplete_timeout" : "diag_incomplete",
                    {{"tests", tests}});
}

// A defect outranks everything. Next come the gaps: a failed test is an error, and a time-out or a
// stop is a warning even if nothing was found. Only a run without gaps is judged by its severity,
// so an incomplete run cannot end as ok.
std::string_view diagnostic_run_status(const DiagnosticReport& report) {
    if (report.overall_severity == SEVERITY_DEFEKT) return core::STATUS_ERROR;
    switch (run_gaps(report.incomplete_tests)) {
        case RunGaps::failed:
            return core::STATUS_ERROR;
        case RunGaps::timed_out:
        case RunGaps::stopped:
            return core::STATUS_WARN;
        case RunGaps::none:
            break;
    }
    return report.overall_severity == SEVERITY_AUFFAELLIGKEIT ? core::STATUS_WARN : core::STATUS_OK;
}

std::optional<std::string> _build_magika_format_mismatch_recommendation(
    const TextContext& texts, const PrecheckResult* precheck) {
    // Without a pre-check or without its raw detector output there is nothing to compare, and no
    // recommendation is made.
    if (!precheck || !precheck->magika_raw) return std::nullopt;
    const auto [label, score] = _magika_extract(*precheck->magika_raw);
    // A score of exactly 0.9 is enough; anything below it is too uncertain to advise renaming a
    // file.
    if (!label || label->empty() || score < 0.9) return std::nullopt;
    // Pairs a detected label with the extension to recommend. They are usually equal, but not for
    // "pe" (exe), "gzip" (gz) and "7zip" (7z). A label that is not in the list gives no
    // recommendation.
    static const std::vector<std::pair<std::string, std::string>> non_media = {
        {"pdf", "pdf"},   {"exe", "exe"}, {"dll", "dll"},   {"msi", "msi"},   {"zip", "zip"},
        {"rar", "rar"},   {"tar", "tar"}, {"doc", "doc"},   {"docx", "docx"}, {"xls", "xls"},
        {"xlsx", "xlsx"}, {"ppt", "ppt"}, {"pptx", "pptx"}, {"txt", "txt"},   {"html", "html"},
        {"json", "json"}, {"xml", "xml"}, {"csv", "csv"},   {"rtf", "rtf"},   {"pe", "exe"},
        {"gzip", "gz"},   {"7zip", "7z"}};
    for (const auto& [name, ext] : non_media) {
        if (name != *label) continue;
        // For "gzip" with a score of 0.97 the text receives the format "GZIP", the confidence 0.97
        // and the extension "gz".
        return texts.tr("diag_recommend_rename_extension",
                        {{"format", core::ascii_upper(name)},
                         {"confidence", core::format_fixed(score, 2)},
                         {"ext", ext}});
    }
    return std::nullopt;
}

// The lines for the saved check report. Unlike diagnostic_summary_lines it leaves out tests that
// brought nothing, and it takes the duration from the caller instead of from the report.
std::vector<std::string> diagnostic_report_block(const TextContext& t,
                                                 const DiagnosticReport& report,
                                                 const std::optional<std::string>& recommendation,
                                                 std::optional<double> elapsed_seconds) {
    std::vector<std::string> lines;
    lines.push_back(t.tr("diag_report_section_header"));
    if (report.streamcopy_exit_code) {
        lines.push_back(t.tr("diag_summary_streamcopy_exit",
                             {{"exit_code", std::to_string(*report.streamcopy_exit_code)}}));
        lines.push_back(t.tr("diag_summary_streamcopy_lines",
                             {{"count", std::to_string(report.streamcopy_stderr_lines.size())}}));
    }
    // Both counts are also zero when the probe never ran, so the line is dropped instead of
    // showing zeros for a test that did not take place.
    if (report.ffprobe_packets_count != 0 || report.ffprobe_frames_count != 0) {
        lines.push_back(t.tr("diag_summary_ffprobe_counts",
                             {{"packets", std::to_string(report.ffprobe_packets_count)},
                              {"frames", std::to_string(report.ffprobe_frames_count)}}));
    }
    // A decode that was skipped has neither an exit code nor lines and goes unmentioned. One that
    // ran with no messages is still shown with a count of 0, thanks to its exit code.
    if (report.decode_exit_code || !report.decode_stderr_lines.empty()) {
        lines.push_back(t.tr("diag_summary_decode_lines",
                             {{"count", std::to_string(report.decode_stderr_lines.size())}}));
    }
    append_overall(t, report, lines);
    if (recommendation) lines.push_back(*recommendation);
    append_findings(t, report, lines);
    if (elapsed_seconds) {
        lines.push_back(t.tr("map_quality_duration",
                             {{"duration", format_elapsed_human(*elapsed_seconds, t.language)}}));
    }
    lines.push_back(t.tr("diag_report_closing_hint"));
    return lines;
}

std::vector<std::string> diagnostic_summary_lines(
    const TextContext& t, const DiagnosticReport& report,
    const std::optional<std::string>& recommendation) {
    std::vector<std::string> lines;
    // This line is present even without an exit code; a dash then stands for the missing number.
    lines.push_back(t.tr(
        "diag_summary_streamcopy_exit",
        {{"exit_code", report.streamcopy_exit_code ? std::to_string(*report.streamcopy_exit_code)
                                                   : std::string("\u2014")}}));
    lines.push_back(t.tr("diag_summary_streamcopy_lines",
                         {{"count", std::to_string(report.streamcopy_stderr_lines.size())}}));
    lines.push_back(t.tr("diag_summary_ffprobe_counts",
                         {{"packets", std::to_string(report.ffprobe_packets_count)},
                          {"frames", std::to_string(report.ffprobe_frames_count)}}));
    if (report.decode_exit_code || !report.decode_stderr_lines.empty()) {
        lines.push_back(t.tr("diag_summary_decode_lines",
                             {{"count", std::to_string(report.decode_stderr_lines.size())}}));
    }
    // A report without a duration shows 0.0 here, so the line does not vanish.
    lines.push_back(
        t.tr("diag_summary_duration",
             {{"duration", core::german_number(report.duration_seconds().value_or(0.0), 1)}}));
    lines.push_back("");
    append_overall(t, report, lines);
    if (recommendation) {
        lines.push_back("");
        lines.push_back(*recommendation);
    }
    lines.push_back("");
    append_findings(t, report, lines);
    // Quotes at most five messages of a test and then says how many are left: with 12 lines five
    // are shown and the remainder is given as 7. A test without messages gets no title and no
    // blank line.
    const auto first_messages = [&](const std::vector<std::string>& source, const char* title) {
        if (source.empty()) return;
        lines.push_back("");
        lines.push_back(t.tr(title));
        for (std::size_t i = 0; i < source.size() && i < 5; ++i) lines.push_back(source[i]);
        if (source.size() > 5) {
            lines.push_back(
                t.tr("diag_summary_more_lines", {{"count", std::to_string(source.size() - 5)}}));
        }
    };
    first_messages(report.streamcopy_stderr_lines, "diag_summary_first_messages_streamcopy");
    first_messages(report.decode_stderr_lines, "diag_summary_first_messages_decode");
    return lines;
}

DiagnosticRun::DiagnosticRun(DiagnosticRunContext context) : c_(std::move(context)) {}

// The recommendation is an extra, so a failure while fetching or reading the pre-check only makes
// it drop out and the report is still written.
std::optional<std::string> DiagnosticRun::recommendation_for(const std::string& input) {
    try {
        // The local shared pointer keeps the pre-check alive while the raw pointer is in use, even
        // if the cache is replaced meanwhile.
        const auto precheck = c_.precheck->cached_for(input);
        return _build_magika_format_mismatch_recommendation(c_.texts, precheck.get());
    } catch (...) {
        return std::nullopt;
    }
}

// Carries out the tests one after another and fills a single report on the way. A failure within
// the tests or the evaluation is logged and does not leave the method; the report is then
// published with what had been gathered.
void DiagnosticRun::_run_diagnostic(const std::string& input, const std::string& decoder,
                                    const std::optional<std::string>& prober,
                                    const std::optional<CpuModeConfig>& cpu) {
    const TextContext& t = c_.texts;
    CheckHost& host = *c_.host;
    // Shared because the slot and the closing message both hold this same object. It is filled
    // completely before it is handed out and must not be changed afterwards, as others may be
    // reading it by then.
    auto report = std::make_shared<DiagnosticReport>();
    report->diag_id = uuid_text();
    report->input_path = input;
    report->started_at = std::chrono::system_clock::now();
    // These values are only a record. The 30 passed to each test below is written separately, so a
    // change to the sampling has to be made in both places.
    report->sampling_config = json{{"video_seconds", 30}, {"decode_seconds", 30}};

    core::EventFields start{{"diag_id", report->diag_id}, {"file", input}};
    if (cpu) start.push_back({"cpu_mode", std::string(core::word_of(cpu->mode))});
    host.log_event("DIAGNOSTIC", "START", start);
    host.log(t.tr("diag_log_started"));

    DiagnosticTests tests(host, c_.active, c_.timing);
    // Reads the flag anew at each call, so a stop requested during one test is noticed before the
    // next one begins.
    const auto stopped = [&] { return c_.active.stop_requested.load(); };
    // Records a test only if it did something other than run through; a completed test leaves no
    // trace in the list of gaps.
    const auto note = [&](const char* test, TestOutcome outcome) {
        if (outcome != TestOutcome::ran)
            report->incomplete_tests.push_back({test, std::string(outcome_word(outcome))});
    };
    try {
        // A stop ends the running test; the tests after it are not started.
        if (stopped()) {
            // The exit code stays absent and the message list empty, which the report shows
            // differently from a test that ran without messages.
            note("streamcopy", TestOutcome::stopped);
        } else {
            host.log(t.tr("streamcopy_log_started"));
            DiagnosticTestResult copy = tests.run_streamcopy_test(decoder, input, 30, 60, cpu);
            report->streamcopy_exit_code = copy.exit_code;
            report->streamcopy_stderr_lines = std::move(copy.stderr_lines);
            note("streamcopy", copy.outcome);
            host.log(t.tr("streamcopy_log_finished",
                          {{"lines", std::to_string(report->streamcopy_stderr_lines.size())}}));
        }
        // Declared outside the branch because the evaluation reads its packets even when no probe
        // took place; it then keeps its initial state.
        DeepProbeResult probe;
        // A missing prober skips the test without noting a gap, so its absence does not make the
        // run incomplete.
        if (prober && !prober->empty()) {
            if (stopped()) {
                note("ffprobe_deep", TestOutcome::stopped);
            } else {
                host.log(t.tr("ffprobe_deep_log_started"));
                probe = tests.run_ffprobe_deep(*prober, input, 30, 90, cpu);
                report->ffprobe_packets_count = static_cast<long long>(probe.packet_count());
                report->ffprobe_frames_count = static_cast<long long>(probe.frame_count());
                note("ffprobe_deep", probe.outcome);
                host.log(t.tr("ffprobe_deep_log_finished",
                              {{"packets", std::to_string(report->ffprobe_packets_count)},
                               {"frames", std::to_string(report->ffprobe_frames_count)}}));
            }
        }
        // With a container defect found by the stream copy the decode is left out on purpose. That
        // is logged as an event but not noted as a gap, so the run can still count as complete.
        // The test needs the stream copy's lines and therefore has to follow it; it also comes
        // before the check for a stop.
        if (container_defect(report->streamcopy_stderr_lines)) {
            host.log_event(
                "DIAG_DECODE", "SKIPPED",
                {{"file", input},
                 {"reason", "container_defect"},
                 {"streamcopy_exit_code", report->streamcopy_exit_code
                                              ? core::EventValue(*report->streamcopy_exit_code)
                                              : core::EventValue()}});
        } else if (stopped()) {
            note("decode", TestOutcome::stopped);
        } else {
            host.log(t.tr("decode_log_started"));
            DiagnosticTestResult decode = tests.run_decode_test(decoder, input, 30, 120, cpu);
            report->decode_exit_code = decode.exit_code;
            report->decode_stderr_lines = std::move(decode.stderr_lines);
            note("decode", decode.outcome);
            host.log(t.tr("decode_log_finished",
                          {{"lines", std::to_string(report->decode_stderr_lines.size())}}));
        }
        // Works on whatever the tests delivered, so after a stop or a time-out the findings so far
        // are still evaluated.
        AnomalyEvaluation eval =
            evaluate_anomalies(report->streamcopy_stderr_lines, probe.packets(),
                               report->decode_stderr_lines, platform::path_from_utf8(input));
        report->anomalies = std::move(eval.anomalies);
        report->overall_severity = std::move(eval.overall_severity);
        host.log(t.tr("diag_anomalies_summary",
                      {{"count", std::to_string(report->anomalies.size())},
                       {"severity", t.tr("severity_" + report->overall_severity)}}));
    } catch (...) {
        host.log_exception("Fehler im Diagnose-Worker", std::current_exception());
    }

    // Stands outside the try block so that the end time, the slot and the closing event are
    // handled after a failure as well. The end time has to be set before the duration is asked
    // for.
    report->finished_at = std::chrono::system_clock::now();
    const double duration = report->duration_seconds().value_or(0.0);
    // Stored before DiagnosticDone is posted, so whoever reacts to that message finds this report
    // in the slot and not an earlier one.
    c_.last_report->set(report);
    host.log(t.tr("diag_log_finished", {{"duration", core::german_number(duration, 1)}}));
    host.log_event(
        "DIAGNOSTIC", "END",
        {{"diag_id", report->diag_id},
         {"file", input},
         {"streamcopy_exit_code", report->streamcopy_exit_code
                                      ? core::EventValue(*report->streamcopy_exit_code)
                                      : core::EventValue()},
         {"stderr_lines", report->streamcopy_stderr_lines.size()},
         {"decode_exit_code", report->decode_exit_code ? core::EventValue(*report->decode_exit_code)
                                                       : core::EventValue()},
         {"decode_stderr_lines", report->decode_stderr_lines.size()},
         {"duration_s", duration}});
    // A failure to post is swallowed. The report is already in the slot, from which the subphase
    // takes it.
    try {
        host.post(msg::DiagnosticDone{report});
    } catch (...) {
    }
}

// Wraps the run in the messages the window needs: the card set to running, the progress started
// and stopped, then the card with the verdict. The text block is added to `report_lines`, which
// belongs to the caller.
void DiagnosticRun::_run_diagnostic_subphase(const std::string& input, const std::string& decoder,
                                             const std::optional<std::string>& prober,
                                             std::vector<std::string>& report_lines,
                                             const std::optional<CpuModeConfig>& cpu) {
    const TextContext& t = c_.texts;
    CheckHost& host = *c_.host;
    const core::CheckStage stage = core::CheckStage::diagnostic;
    host.post(msg::Stage{stage, std::string(core::STATUS_RUNNING), t.tr("check_running"),
                         t.tr("diag_running_detail")});
    host.post(msg::Status{t.tr("diag_running_detail")});
    host.post(msg::ProgressDiagnostic{msg::ProgressDiagnostic::Phase::start});

    // Measured with the steady clock, so a change of the system time cannot distort the duration
    // on the card and in the block. The report's own duration comes from system clock times and
    // may differ slightly.
    const auto started = Clock::now();
    // Caught here so that the progress is stopped and the card receives a result even if the run
    // throws; otherwise the display would stay in its running state.
    try {
        _run_diagnostic(input, decoder, prober, cpu);
    } catch (...) {
        host.log_exception("Fehler in _run_diagnostic_subphase", std::current_exception());
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    host.post(msg::ProgressDiagnostic{msg::ProgressDiagnostic::Phase::stop});

    // The result comes from the slot because the run returns nothing. If the slot is empty the
    // card shows an error, and the caller's lines stay untouched.
    const auto report = c_.last_report->get();
    if (!report) {
        host.post(msg::Stage{stage, std::string(core::STATUS_ERROR), t.tr("error"),
                             t.tr("check_could_not_complete")});
        return;
    }
    const std::string label = diagnostic_severity_label(t, *report);
    const std::string duration_line =
        t.tr("check_duration_short", {{"duration", format_elapsed_human(elapsed, t.language)}});
    const std::string status(diagnostic_run_status(*report));
    msg::StageResultDetail detail;
    detail.detail = label + "\n" + duration_line;
    detail.classification = label;
    detail.elapsed = elapsed;
    detail.severity_key = report->overall_severity;
    detail.cause = _diagnostic_severity_cause(t, report.get()).value_or("");
    if (!report->complete()) {
        // What kept the run from completing is said on the card; without a defect it is the
        // verdict (never green): a warning when the run ran out of time or was stopped, an
        // error when the input could not be read or a tool failed.
        const std::string gaps = diagnostic_incomplete_text(t, *report);
        // A defect remains the verdict and the gaps are only added below it: label, gaps and
        // duration, on a line each.
        if (report->overall_severity == SEVERITY_DEFEKT) {
            detail.detail = label + "\n" + gaps + "\n" + duration_line;
        } else {
            detail.classification = gaps;
            detail.detail = gaps + "\n" + duration_line;
            // Severity and cause describe findings, while here the gaps are the verdict. Left in
            // place they would put a second, milder judgement on the same card.
            detail.severity_key.clear();
            detail.cause.clear();
        }
    }
    host.post(msg::Stage{stage, status, status_display(t, status), detail});
    _append_diagnostic_report_block(report_lines, report.get(), elapsed);
}

// Adds the diagnostic block to a check report that is already finished. An exception is held back
// until the last action is updated and DiagFollowupDone is posted, then passed on to the caller.
void DiagnosticRun::_run_diagnostic_followup(const std::string& input, const std::string& decoder,
                                             const std::optional<std::string>& prober,
                                             const std::optional<CpuModeConfig>& cpu,
                                             ReportText& report) {
    std::exception_ptr failure;
    try {
        // The report is opened just before its total line so that the block lands above it. From
        // "A", "Total: ok", "B" with the marker "Total:" come the head "A" and a tail with the
        // other two; the block is appended to the head and the tail follows again.
        ReportSplit split = split_report_at_total(report.get(), total_result_marker(c_.texts));
        _run_diagnostic_subphase(input, decoder, prober, split.head, cpu);
        split.head.insert(split.head.end(), split.tail.begin(), split.tail.end());
        // The shared text is replaced only as the last step, so after a failure it still holds the
        // report as it was.
        report.set(joined(split.head));
    } catch (...) {
        failure = std::current_exception();
    }
    // Has its own try block so that trouble with the last action cannot keep the closing message
    // from being posted. The text is read again and is the extended one or, after a failure, the
    // old one.
    try {
        c_.host->set_last_action(report.get());
    } catch (...) {
    }
    c_.host->post(msg::DiagFollowupDone{});
    // Rethrown only after DiagFollowupDone, so the receiver learns of the end before the caller
    // deals with the error.
    if (failure) std::rethrow_exception(failure);
}

void DiagnosticRun::_append_diagnostic_report_block(std::vector<std::string>& report_lines,
                                                    const DiagnosticReport* report,
                                                    std::optional<double> elapsed_seconds) {
    // Without a report neither the lines nor the log are touched.
    if (!report) return;
    const std::vector<std::string> block = diagnostic_report_block(
        c_.texts, *report, recommendation_for(report->input_path), elapsed_seconds);
    report_lines.insert(report_lines.end(), block.begin(), block.end());
    // The blank line sets the block apart from the total line that the follow-up puts after it. It
    // is not in `block`, so the log entry has no empty line at its end.
    report_lines.push_back("");
    c_.host->log(joined(block));
}

// Derives the searchable part of the total line from its translation, so it fits reports written
// in the active language. The text is filled with an empty value because the real one differs from
// report to report.
std::string total_result_marker(const TextContext& texts) {
    std::string marker = core::trimmed(texts.tr("report_total_result", {{"value", ""}}));
    // Should a placeholder still be in the text, the marker ends before it: "Total: {value}"
    // becomes "Total:" once the second trim has removed the space. A text that begins with a
    // placeholder gives an empty marker, for which split_report_at_total does not search.
    const auto brace = marker.find('{');
    if (brace != std::string::npos) marker = marker.substr(0, brace);
    return core::trimmed(marker);
}

ReportSplit split_report_at_total(const std::string& report_text, const std::string& marker) {
    ReportSplit split;
    std::vector<std::string> lines;
    // An empty report gives no lines at all; without this check the loop would make one empty line
    // of it, and the new block would start with a blank line.
    if (!report_text.empty()) {
        std::size_t start = 0;
        while (true) {
            const auto nl = report_text.find('\n', start);
            if (nl == std::string::npos) {
                // The rest after the last line feed is kept even when it is empty: "a", line feed,
                // "b", line feed gives "a", "b" and an empty line, so joining restores the final
                // line feed.
                lines.push_back(report_text.substr(start));
                break;
            }
            lines.push_back(report_text.substr(start, nl - start));
            start = nl + 1;
        }
    }
    // Without a match the tail stays empty and the whole report is the head, so a block appended
    // to it ends up at the end of the report.
    std::size_t tail_at = lines.size();
    // An empty marker would be found in any line and would cut off the last one.
    if (!marker.empty()) {
        // Searches from the end, so the last line with the marker decides if earlier text contains
        // the same words. The index is unsigned: it is compared before it is decreased, which ends
        // the loop at 0 and also copes with an empty list.
        for (std::size_t i = lines.size(); i-- > 0;) {
            if (lines[i].find(marker) != std::string::npos) {
                tail_at = i;
                break;
            }
        }
    }
    // The line with the marker itself belongs to the tail. The casts turn the unsigned index into
    // the signed offset that iterators take.
    split.head.assign(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(tail_at));
    split.tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(tail_at), lines.end());
    return split;
}

}  // namespace mq::engine

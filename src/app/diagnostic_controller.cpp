/*
 * Turns the escalation offer of a check into a prompt and, once accepted, into a diagnostic
 * follow-up on a worker thread. An offer is held until the check is done and tested against the
 * window's state and file both before the prompt opens and after it is accepted. Starting the
 * follow-up switches the window to the diagnose mode and keeps the previous mode for a single
 * later pick-up. A finished report opens a summary, which can be reopened from the shared report
 * slot.
 */
#include "app/diagnostic_controller.h"

#include "core/active_process.h"
#include "core/constants.h"
#include "core/text_util.h"
#include "core/ui_state_machine.h"
#include "engine/check_run.h"

namespace mq::app {

DiagnosticController::DiagnosticController(Deps deps)
    : d_(std::move(deps)), ampel_(std::make_unique<engine::DiagnosticAmpel>(*d_.host, d_.timing)) {}

DiagnosticController::~DiagnosticController() {
    // A test-set run on its own thread gets its tool ended; it answers "rot".
    ampel_->stop();
    // The follow-up uses what this controller lends it: it is stopped and waited for (bounded)
    // before the controller goes; the worker manager joins it at shutdown.
    if (thread_.running()) {
        // Set before the process is ended, so the follow-up finds the stop request when its tool
        // goes away.
        d_.active.stop_requested = true;
        d_.active.terminate_process(0.2);
        thread_.wait_for(std::chrono::seconds(5));
    }
}

void DiagnosticController::on_escalation_offer(const engine::msg::EscalationOffer& offer) {
    // Only stored, because the window has to be idle before an offer may be shown; a newer offer
    // replaces one still held.
    held_offer_ = offer;
}

bool DiagnosticController::offer_allowed(const engine::msg::EscalationOffer& offer) {
    // The paths are compared as text, so another spelling of the same file counts as a different
    // file.
    return d_.window.ui_state() == core::BusyState::idle && !d_.window.close_pending() &&
           !offer.input_file.empty() && d_.window.current_file() == offer.input_file;
}

void DiagnosticController::on_check_done() {
    auto offer = std::move(held_offer_);
    // Moving out of an optional leaves it engaged, so without the reset the same offer would come
    // up again after the next check.
    held_offer_.reset();
    if (!offer) return;
    if (!offer_allowed(*offer)) {
        d_.host->debug_log("Diagnose-Angebot verworfen: Fenster nicht bereit oder andere Datei");
        return;
    }
    _show_diagnostic_escalation_prompt(*offer);
}

void DiagnosticController::_show_diagnostic_escalation_prompt(
    const engine::msg::EscalationOffer& offer) {
    if (prompt_open_) return;
    // Set before the prompt opens because a callback may run inside that call; set afterwards, it
    // could stay true with no prompt open.
    prompt_open_ = true;
    try {
        // The offer is captured by copy, since the one passed in is a local of on_check_done().
        d_.window.open_prompt(
            [this, offer] {
                prompt_open_ = false;
                // The prompt is modal, but timers run: a new file or a close may have come.
                if (!offer_allowed(offer)) {
                    d_.host->debug_log("Diagnose-Angebot verworfen: Datei oder Zustand geändert");
                    return;
                }
                _start_diagnostic_followup(offer);
            },
            [this] { prompt_open_ = false; });
    } catch (...) {
        // Without this, one failed prompt would make the test at the top swallow all later offers.
        prompt_open_ = false;
        d_.host->log_exception("Diagnose-Angebot konnte nicht angezeigt werden",
                               std::current_exception());
    }
}

void DiagnosticController::_start_diagnostic_followup(const engine::msg::EscalationOffer& offer) {
    const std::string input = offer.input_file;
    const std::string decoder = offer.ffmpeg;
    if (input.empty() || decoder.empty()) return;
    // Tested before anything in the window changes, so a refused start leaves the run mode and the
    // saved previous mode alone.
    if (thread_.running()) {
        d_.window.show_info(d_.texts.tr("diag_already_running"));
        return;
    }
    // Read before the switch below, otherwise the mode to return to would be diagnose itself.
    prev_mode_ = d_.window.check_run_mode();
    d_.window.set_check_run_mode(core::RunMode::diagnose);
    try {
        d_.window.select_cpu_mode(offer.cpu_mode);
    } catch (...) {
        d_.host->log_exception("CPU-Modus der Diagnose-Nachprüfung wählen",
                               std::current_exception());
    }
    // Read after the selection, so the worker gets the mode the window really holds, even when
    // selecting the offered one failed.
    const engine::CpuModeConfig cpu = d_.window.cpu_mode_config();

    // Both stop signals are cleared before the worker starts, so a stop left from the check does
    // not reach the follow-up.
    d_.active.stop_requested = false;
    d_.active.source_monitor_stop.clear();
    d_.window.set_ui_state(core::BusyState::check_running, "diag_followup_start");
    d_.window.set_status(d_.texts.tr("diag_running_detail"));

    const std::optional<std::string> prober =
        offer.ffprobe.empty() ? std::nullopt : std::optional<std::string>(offer.ffprobe);
    engine::TextContext texts = d_.texts;
    // Only the copy for this run gets the current language; without the callback it keeps the
    // language the controller was given.
    if (d_.language) texts.language = d_.language();
    engine::DiagnosticRunContext context{d_.host,        texts,       d_.active,
                                         d_.last_report, d_.precheck, d_.timing};
    try {
        thread_ = d_.workers.start_worker(
            [context, input, decoder, prober, cpu, report = d_.report] {
                // Works on captured copies and shared pointers, not on this controller, because
                // the wait in the destructor is bounded.
                engine::DiagnosticRun(context)._run_diagnostic_followup(input, decoder, prober, cpu,
                                                                        *report);
            },
            "DiagnosticFollowupWorker", "Diagnose-Nachschub",
            nlohmann::ordered_json{{"file", input}, {"cpu_mode", cpu.mode}});
    } catch (...) {
        // No worker: the window must not stay busy.
        d_.host->log_exception("Diagnose-Nachschub konnte nicht starten", std::current_exception());
        d_.host->post(engine::msg::DiagFollowupDone{});
    }
}

std::optional<core::RunMode> DiagnosticController::take_diag_followup_prev_mode() {
    auto mode = std::move(prev_mode_);
    // The reset makes this a single pick-up: a second call returns no mode until another follow-up
    // starts.
    prev_mode_.reset();
    return mode;
}

void DiagnosticController::on_diagnostic_done(const engine::msg::DiagnosticDone& message) {
    if (!message.report) return;
    _show_diagnostic_summary(*message.report);
}

void DiagnosticController::_show_diagnostic_summary(const engine::DiagnosticReport& report) {
    std::optional<std::string> recommendation;
    try {
        // The recommendation is optional: if building it throws, the summary opens without one.
        recommendation = engine::_build_magika_format_mismatch_recommendation(
            d_.texts, d_.precheck->cached_for(report.input_path).get());
    } catch (...) {
    }
    d_.window.open_summary(report, recommendation);
}

std::string DiagnosticController::_diagnose_ampel(const std::string& input,
                                                  const std::string& decoder,
                                                  const std::optional<std::string>& prober) {
    return ampel_->_diagnose_ampel(input, decoder, prober);
}

void DiagnosticController::reopen_summary() {
    // Does nothing as long as the slot holds no report.
    if (const auto report = d_.last_report->get()) _show_diagnostic_summary(*report);
}

}  // namespace mq::app

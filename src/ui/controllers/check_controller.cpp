/*
 * Ends a check or a diagnostic follow-up and passes the other worker messages on to the view or
 * the diagnostic feature. Both endings first put the window's controls back and then finish the
 * busy state, naming running and stopping as the states they may end. A normal ending also tells
 * the diagnostic feature, which may then show an offer it held back.
 */
#include "ui/controllers/check_controller.h"

namespace mq::ui {

using core::BusyState;

void CheckController::handle(const core::msg::Done&) {
    // Only the view's radio falls back here; last_selected_mode keeps its value.
    if (last_selected_mode == core::CheckMode::full)
        d_.view.set_check_mode(core::CheckMode::integrity);
    d_.view.reset_cpu_mode_to_default();
    d_.busy.finalize_busy_completion({BusyState::check_running, BusyState::stopping}, "check_done");
    // Only now, with the busy state ended, may the diagnostic be offered.
    d_.diagnostics.on_check_done();
}

void CheckController::handle(const core::msg::DiagFollowupDone&) {
    // Taking the remembered mode also forgets it; with none remembered, the follow-up ends in
    // standard mode.
    const core::RunMode mode =
        d_.diagnostics.take_diag_followup_prev_mode().value_or(core::RunMode::standard);
    logging_errors(d_.log, "Prüfmodus nach der Diagnose-Nachprüfung",
                   [&] { d_.view.set_run_mode(mode); });
    logging_errors(d_.log, "CPU-Modus nach der Diagnose-Nachprüfung",
                   [&] { d_.view.reset_cpu_mode_to_default(); });
    d_.status.set_status_text(d_.texts.tr("ready"));
    d_.busy.finalize_busy_completion({BusyState::check_running, BusyState::stopping},
                                     "diag_followup_done");
}

void CheckController::handle(const core::msg::ResetMode& m) {
    d_.view.set_check_mode(m.mode);
}

void CheckController::handle(const core::msg::EscalationOffer& m) {
    d_.diagnostics.on_escalation_offer(m);
}

void CheckController::handle(const core::msg::DiagnosticDone& m) {
    // A message without a report opens nothing.
    if (m.report) d_.diagnostics.on_diagnostic_done(m);
}

void CheckController::handle(const core::msg::Stage& m) {
    d_.view.apply_stage(m);
}

void CheckController::handle(const core::msg::ProgressDiagnostic& m) {
    switch (m.phase) {
        case core::msg::ProgressDiagnostic::Phase::start:
            d_.view.set_diagnostic_progress_active();
            return;
        case core::msg::ProgressDiagnostic::Phase::stop:
            d_.view.set_diagnostic_progress_done();
            return;
    }
}

}  // namespace mq::ui

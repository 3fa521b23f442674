/*
 * Closes the program, at once or after running work has ended. A close request during work asks
 * first, then records the pending close, moves the busy state to shutdown_pending and waits. The
 * wait ends through the poll or through finalize_busy_completion, and both lead to
 * complete_app_shutdown, whose steps run once. Neither shutdown_requested_ nor completed_ goes
 * back to false, so a pending close cannot be withdrawn.
 */
#include "core/shutdown_controller.h"

#include <fmt/format.h>

namespace mq::core {

ShutdownController::ShutdownController(Deps deps) : d_(deps) {}

// An id that stays empty becomes "-", so the run_id field of the log and event lines still has a
// value.
std::string ShutdownController::run_id() const {
    std::string id;
    logging_errors(d_.log, "Lauf-ID beim Schließen", [&] { id = d_.events.current_run_id(); });
    return id.empty() ? "-" : id;
}

void ShutdownController::request_app_close() {
    const BusyState state = d_.ui_state.current();
    const std::string state_word(word_of(state));
    const auto ask = [&](const char* title, const char* text) {
        return d_.dialogs.ask_yes_no(d_.texts.tr(title), d_.texts.tr(text));
    };
    const auto event = [&](std::string_view action, EventFields fields) {
        logging_errors(d_.log, "Ereigniszeile beim Schließen",
                       [&] { d_.events.log_event(action, fields); });
    };
    // pending_since_ is compared because the busy state itself reads shutdown_pending by now. If
    // the pending close waits for a check or a precheck, a repeated request goes on:
    // shutdown_pending is neither check nor busy below, so the program closes at once.
    if (shutdown_requested_ && !completed_ && pending_since_ == BusyState::update_running) {
        // A tool install cut short between moving the old folder away and the new one in would
        // leave no working tool: the close that is already pending waits for its end.
        d_.log.log_line("WARNING",
                        "event=app_close_repeated state=shutdown_pending "
                        "waiting_for=update_running");
        return;
    }
    const bool check = state == BusyState::check_running || state == BusyState::stopping;
    const bool busy = state == BusyState::precheck_running || state == BusyState::update_running;
    if (!check && !busy) {
        complete_app_shutdown();
        return;
    }
    // Written before the question, so a refused close leaves this line too; the line for a check
    // follows only after a yes.
    if (busy) event("CLOSE_REQUEST_DURING_BUSY_STATE", {{"state", state_word}});
    const bool yes = check ? ask("app_close_running_check_title", "app_close_running_check_text")
                           : ask("app_close_busy_title", "app_close_busy_text");
    // completed_ is tested again because a second request handled while the question was open may
    // already have finished the close.
    if (!yes || completed_) return;
    if (check) event("CLOSE_REQUEST_DURING_CHECK", {{"run_id", run_id()}, {"state", state_word}});
    // The question runs its own event loop: timers and the message poll go on while it is open,
    // so the work it asked about may have ended (or moved on) before the answer. Waiting for a
    // final message that has already been handled would never end.
    switch (const BusyState now = d_.ui_state.current()) {
        case BusyState::check_running:
        case BusyState::stopping:
            request_shutdown_after_busy(now, "close_during_check");
            return;
        case BusyState::precheck_running:
        case BusyState::update_running:
            request_shutdown_after_busy(now, "close_during_busy_state");
            return;
        // The work ended during the question, for example check_running when asked and idle at the
        // answer, so there is nothing to wait for.
        case BusyState::idle:
        case BusyState::shutdown_pending:
            complete_app_shutdown();
            return;
    }
}

void ShutdownController::request_shutdown_after_busy(BusyState current_state,
                                                     std::string_view reason) {
    // Set before the state changes and the check is stopped: finalize_busy_completion goes on to
    // the close only if it finds shutdown_requested_ set.
    shutdown_requested_ = true;
    pending_since_ = current_state;
    logging_errors(d_.log, "Zustand shutdown_pending setzen", [&] {
        d_.ui_state.set_ui_state(BusyState::shutdown_pending,
                                 reason.empty() ? "shutdown_pending" : reason);
    });
    logging_errors(d_.log, "Status beim Schließen",
                   [&] { d_.status.set_status_text(d_.texts.tr("app_close_pending_status")); });
    logging_errors(d_.log, "Protokollzeile beim Schließen", [&] {
        d_.log.log_line("WARNING",
                        fmt::format("event=app_close_pending state={} reason={} run_id={}",
                                    word_of(current_state),
                                    reason.empty() ? std::string_view("-") : reason, run_id()));
    });
    // The state must already be shutdown_pending here: StopRequest::stop_check then asks no second
    // question and keeps that state. A check that was already stopping is not stopped again but
    // polled like the other work.
    if (current_state == BusyState::check_running) {
        // The check worker's final message completes the shutdown through the busy completion.
        logging_errors(d_.log, "Prüfung für das Schließen abbrechen",
                       [&] { d_.check.abort_running_check(); });
        return;
    }
    poll_pending_shutdown();
}

void ShutdownController::poll_pending_shutdown() {
    if (!shutdown_requested_ || completed_) return;
    if (d_.ui_state.current() == BusyState::idle) {
        complete_app_shutdown();
        return;
    }
    // A start that returns 0 has set no timer, so polling ends here. The request stays recorded,
    // and finalize_busy_completion can still complete the close.
    if (d_.scheduler.start(PENDING_POLL_MS, [this] { poll_pending_shutdown(); }) == 0) {
        d_.log.log_line("WARNING", "event=app_close_poll_unscheduled");
    }
}

// Ends the busy state only if it is one the caller expects, or shutdown_pending. With
// check_running and stopping expected, stopping is finished normally and shutdown_pending is set
// to idle, but update_running stays and the method returns without closing.
void ShutdownController::finalize_busy_completion(std::initializer_list<BusyState> expected,
                                                  std::string_view reason) {
    const BusyState current = d_.ui_state.current();
    bool matched = false;
    for (BusyState state : expected) {
        if (state != current) continue;
        d_.ui_state.finish_ui_state(state, reason);
        matched = true;
        break;
    }
    if (!matched && current == BusyState::shutdown_pending)
        d_.ui_state.set_ui_state(
            BusyState::idle, reason.empty() ? "busy_completion_after_shutdown_pending" : reason);
    // Read afresh, since the steps above may have changed the state.
    if (d_.ui_state.current() != BusyState::idle) return;
    logging_errors(d_.log, "Verzögerte Abbruch-Momentaufnahme verwerfen",
                   [&] { d_.check.cancel_abort_snapshot(); });
    if (shutdown_requested_) complete_app_shutdown();
}

void ShutdownController::complete_app_shutdown() {
    if (completed_) return;
    // Set before the steps run, so a close request that one of them sets off returns at once. Each
    // step has its own guard, so a failure in one does not keep the later ones from running.
    completed_ = true;
    logging_errors(d_.log, "Ereigniszeile SHUTDOWN_EXECUTE",
                   [&] { d_.events.log_event("SHUTDOWN_EXECUTE", {}); });
    logging_errors(d_.log, "Peekview-Prozesse beenden", [&] { d_.steps.kill_peekview_workers(); });
    logging_errors(d_.log, "Einzelinstanz freigeben", [&] { d_.steps.release_single_instance(); });
    logging_errors(d_.log, "Hauptfenster schließen", [&] { d_.steps.destroy_window(); });
}

}  // namespace mq::core

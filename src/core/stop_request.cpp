/*
 * Stops a running check and looks shortly afterwards whether work is still going on. stop_check
 * asks the user where needed, sets the stop flag, ends the tool process and starts one timer,
 * whose id is kept in abort_snapshot_job_; when it fires, a hang snapshot is taken if the stop has
 * not taken hold. A close comes the same way through abort_running_check.
 */
#include "core/stop_request.h"

#include "core/active_process.h"
#include "core/ui_state_machine.h"
#include "core/window_facts.h"

namespace mq::core {

StopRequest::StopRequest(Deps deps) : d_(deps) {}

void StopRequest::stop_check() {
    // Only check_running leads to the question. In stopping or shutdown_pending the stop was
    // already agreed to, so a repeated call goes straight to ending the process again.
    const auto stoppable = [](BusyState state) {
        return state == BusyState::check_running || state == BusyState::stopping ||
               state == BusyState::shutdown_pending;
    };
    BusyState state = d_.ui_state.current();
    if (!stoppable(state)) {
        d_.runs.log_run_event("abort_ignored", {{"current_state", std::string(word_of(state))}},
                              "WARNING");
        return;
    }
    if (state == BusyState::check_running) {
        if (asking_) return;
        bool yes = true;
        asking_ = true;
        try {
            yes = d_.dialogs.ask_yes_no(d_.texts.tr("abort_confirm_title"),
                                        d_.texts.tr("abort_confirm_message"));
        } catch (...) {
            d_.log.log_error("Abbruchfrage nicht angezeigt, gilt als Ja", std::current_exception());
        }
        // Outside the try block, so it is reset after a failed question too; otherwise each later
        // stop of a running check would return at the test above.
        asking_ = false;
        if (!yes) return;
        // The question runs its own event loop: the check may have ended (or a close may have
        // taken over) before the answer. A stop for work that is over would leave its flag set
        // for the next check and schedule a snapshot of nothing.
        state = d_.ui_state.current();
        if (!stoppable(state)) {
            d_.runs.log_run_event("abort_ignored", {{"current_state", std::string(word_of(state))}},
                                  "WARNING");
            return;
        }
    }
    // shutdown_pending is kept because ShutdownController waits in that state and its
    // finalize_busy_completion looks for it.
    if (state != BusyState::shutdown_pending)
        d_.ui_state.set_ui_state(BusyState::stopping, "abort_requested");

    // The flag comes first: a stage whose output ends because of the stop must find it set.
    d_.process.stop_requested = true;
    logging_errors(d_.log, "Status beim Abbruch",
                   [this] { d_.status.set_status_text(d_.texts.tr("abort_requested")); });
    logging_errors(d_.log, "Protokollzeile beim Abbruch",
                   [this] { d_.targets.protocol_log(d_.texts.tr("cancel_requested_log")); });
    WindowFacts::Values window = d_.window.read();
    // state still holds the value from before the change to stopping, so the line shows what was
    // interrupted, for example check_running.
    d_.runs.log_event("ABORT", "USER_REQUEST",
                      {{"run_id", d_.runs.current().run_id.value_or("-")},
                       {"current_state", std::string(word_of(state))},
                       {"file", window.selected_file},
                       {"mode", window.check_mode}},
                      "WARNING");
    logging_errors(d_.log, "Laufende Stufen als abgebrochen zeigen",
                   [this] { d_.targets.abort_running_stages(); });
    d_.process.terminate_process(STOP_WAIT_SECONDS);
    schedule_abort_snapshot();
}

// The earlier timer is cancelled first, so at most one snapshot is pending. If no timer can be
// started (id 0), the snapshot check runs at once instead of being lost.
void StopRequest::schedule_abort_snapshot(int delay_ms) {
    cancel_abort_snapshot();
    const TimerId id = d_.scheduler.start(delay_ms, [this] { capture_abort_snapshot(); });
    if (id != 0) {
        abort_snapshot_job_ = id;
        return;
    }
    abort_snapshot_job_.reset();
    capture_abort_snapshot();
}

void StopRequest::cancel_abort_snapshot() {
    if (!abort_snapshot_job_) return;
    d_.scheduler.cancel(*abort_snapshot_job_);
    abort_snapshot_job_.reset();
}

void StopRequest::capture_abort_snapshot() {
    // The timer has fired, so its id is forgotten before anything else and a later cancel does not
    // use it.
    abort_snapshot_job_.reset();
    logging_errors(d_.log, "Hänger-Momentaufnahme nach dem Abbruch", [this] {
        // A check that ended in time gives no snapshot. During a pending close the state is not
        // stopping, so there only a process that is still alive counts.
        if (d_.ui_state.current() == BusyState::stopping || d_.process.active_alive()) {
            d_.targets.capture_hang_snapshot("manual_abort_request");
        }
    });
}

}  // namespace mq::core

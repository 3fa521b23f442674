#include "core/stop_request.h"

#include "core/active_process.h"
#include "core/ignore_errors.h"
#include "core/ui_state_machine.h"
#include "core/window_facts.h"

namespace mq::core {

StopRequest::StopRequest(Hooks hooks, UiStateMachine& ui_state, ActiveProcess& process,
                         const RunRecords& runs, const WindowFacts& window)
    : hooks_(std::move(hooks)),
      ui_state_(ui_state),
      process_(process),
      runs_(runs),
      window_(window) {}

void StopRequest::stop_check() {
    const auto stoppable = [](const std::string& state) {
        return state == UI_STATE_CHECK_RUNNING || state == UI_STATE_STOPPING ||
               state == UI_STATE_SHUTDOWN_PENDING;
    };
    std::string state = ui_state_.current();
    if (!stoppable(state)) {
        runs_.log_run_event("abort_ignored", {{"current_state", state}}, "WARNING");
        return;
    }
    if (state == UI_STATE_CHECK_RUNNING) {
        bool yes = true;
        try {
            yes = hooks_.ask_yes_no(hooks_.tr("abort_confirm_title"),
                                    hooks_.tr("abort_confirm_message"));
        } catch (...) {
        }
        if (!yes) return;
        // The question runs its own event loop: the check may have ended (or a close may have
        // taken over) before the answer. A stop for work that is over would leave its flag set
        // for the next check and schedule a snapshot of nothing.
        state = ui_state_.current();
        if (!stoppable(state)) {
            runs_.log_run_event("abort_ignored", {{"current_state", state}}, "WARNING");
            return;
        }
    }
    if (state != UI_STATE_SHUTDOWN_PENDING)
        ui_state_.set_ui_state(UI_STATE_STOPPING, "abort_requested");

    // The flag comes first: a stage whose output ends because of the stop must find it set.
    process_.stop_requested = true;
    core::ignoring_errors([this] { hooks_.set_status(hooks_.tr("abort_requested")); });
    core::ignoring_errors([this] { hooks_.protocol_log(hooks_.tr("cancel_requested_log")); });
    WindowFacts::Values window = window_.read();
    runs_.log_event("ABORT", "USER_REQUEST",
                    {{"run_id", runs_.current().run_id.value_or("-")},
                     {"current_state", state},
                     {"file", window.selected_file},
                     {"mode", window.check_mode}},
                    "WARNING");
    if (hooks_.abort_running_stages) core::ignoring_errors(hooks_.abort_running_stages);
    process_.terminate_process(STOP_WAIT_SECONDS);
    schedule_abort_snapshot();
}

void StopRequest::schedule_abort_snapshot(int delay_ms) {
    cancel_abort_snapshot();
    try {
        abort_snapshot_job_ = hooks_.timer.start(delay_ms, [this] { capture_abort_snapshot(); });
    } catch (...) {
        abort_snapshot_job_.reset();
        capture_abort_snapshot();
    }
}

void StopRequest::cancel_abort_snapshot() {
    if (!abort_snapshot_job_) return;
    core::ignoring_errors([this] { hooks_.timer.cancel(*abort_snapshot_job_); });
    abort_snapshot_job_.reset();
}

void StopRequest::capture_abort_snapshot() {
    abort_snapshot_job_.reset();
    core::ignoring_errors([this] {
        if (ui_state_.current() == UI_STATE_STOPPING || process_.active_alive()) {
            hooks_.capture_hang_snapshot("manual_abort_request");
        }
    });
}

}  // namespace mq::core

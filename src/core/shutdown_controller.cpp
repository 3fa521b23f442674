#include "core/shutdown_controller.h"

#include <fmt/format.h>

#include "core/ignore_errors.h"

namespace mq::core {

ShutdownController::ShutdownController(Hooks hooks, UiStateMachine& ui_state)
    : hooks_(std::move(hooks)), ui_state_(ui_state) {}

std::string ShutdownController::run_id() const {
    std::string id;
    ignoring_errors([&] {
        if (hooks_.current_run_id) id = hooks_.current_run_id();
    });
    return id.empty() ? "-" : id;
}

void ShutdownController::request_app_close() {
    const std::string state = ui_state_.current();
    const auto ask = [&](const char* title, const char* text) {
        return hooks_.ask_yes_no(hooks_.tr(title), hooks_.tr(text));
    };
    const auto event = [&](std::string_view action, EventFields fields) {
        ignoring_errors([&] { hooks_.log_event(action, fields); });
    };
    const bool check = state == UI_STATE_CHECK_RUNNING || state == UI_STATE_STOPPING;
    const bool busy = state == UI_STATE_PRECHECK_RUNNING || state == UI_STATE_UPDATE_RUNNING;
    if (shutdown_requested_ && !completed_ && pending_since_ == UI_STATE_UPDATE_RUNNING) {
        // A tool install cut short between moving the old folder away and the new one in would
        // leave no working tool: the close that is already pending waits for its end.
        ignoring_errors([&] {
            hooks_.runtime_log("WARNING",
                               "event=app_close_repeated state=shutdown_pending "
                               "waiting_for=update_running");
        });
        return;
    }
    if (!check && !busy) {
        complete_app_shutdown();
        return;
    }
    if (busy) event("CLOSE_REQUEST_DURING_BUSY_STATE", {{"state", state}});
    const bool yes = check ? ask("app_close_running_check_title", "app_close_running_check_text")
                           : ask("app_close_busy_title", "app_close_busy_text");
    if (!yes || completed_) return;
    if (check) event("CLOSE_REQUEST_DURING_CHECK", {{"run_id", run_id()}, {"state", state}});
    // The question runs its own event loop: timers and the message poll go on while it is open,
    // so the work it asked about may have ended (or moved on) before the answer. Waiting for a
    // final message that has already been handled would never end.
    const std::string now = ui_state_.current();
    if (now == UI_STATE_CHECK_RUNNING || now == UI_STATE_STOPPING)
        request_shutdown_after_busy(now, "close_during_check");
    else if (now == UI_STATE_PRECHECK_RUNNING || now == UI_STATE_UPDATE_RUNNING)
        request_shutdown_after_busy(now, "close_during_busy_state");
    else
        complete_app_shutdown();
}

void ShutdownController::request_shutdown_after_busy(std::string_view current_state,
                                                     std::string_view reason) {
    shutdown_requested_ = true;
    pending_since_ = std::string(current_state);
    ignoring_errors([&] {
        ui_state_.set_ui_state(UI_STATE_SHUTDOWN_PENDING,
                               reason.empty() ? "shutdown_pending" : reason);
    });
    ignoring_errors([&] { hooks_.set_status(hooks_.tr("app_close_pending_status")); });
    ignoring_errors([&] {
        hooks_.runtime_log(
            "WARNING",
            fmt::format("event=app_close_pending state={} reason={} run_id={}", current_state,
                        reason.empty() ? std::string_view("-") : reason, run_id()));
    });
    if (current_state == UI_STATE_CHECK_RUNNING) {
        // The check worker's final message completes the shutdown through the busy completion.
        ignoring_errors([&] { hooks_.abort_running_check(); });
        return;
    }
    poll_pending_shutdown();
}

void ShutdownController::poll_pending_shutdown() {
    if (!shutdown_requested_ || completed_) return;
    if (ui_state_.current() == UI_STATE_IDLE) {
        complete_app_shutdown();
        return;
    }
    ignoring_errors([&] { hooks_.schedule(PENDING_POLL_MS, [this] { poll_pending_shutdown(); }); });
}

void ShutdownController::finalize_busy_completion(const std::vector<std::string>& expected_states,
                                                  std::string_view reason) {
    const std::string current = ui_state_.current();
    bool matched = false;
    for (const std::string& expected : expected_states) {
        if (normalize_ui_state(expected) != current) continue;
        ui_state_.finish_ui_state(expected, reason);
        matched = true;
        break;
    }
    if (!matched && current == UI_STATE_SHUTDOWN_PENDING)
        ui_state_.set_ui_state(UI_STATE_IDLE,
                               reason.empty() ? "busy_completion_after_shutdown_pending" : reason);
    if (ui_state_.current() != UI_STATE_IDLE) return;
    ignoring_errors([&] {
        if (hooks_.cancel_abort_snapshot) hooks_.cancel_abort_snapshot();
    });
    if (shutdown_requested_) complete_app_shutdown();
}

void ShutdownController::complete_app_shutdown() {
    if (completed_) return;
    completed_ = true;
    ignoring_errors([&] { hooks_.log_event("SHUTDOWN_EXECUTE", {}); });
    ignoring_errors([&] { hooks_.kill_peekview_workers(); });
    ignoring_errors([&] { hooks_.release_single_instance(); });
    ignoring_errors([&] { hooks_.destroy_window(); });
}

}  // namespace mq::core

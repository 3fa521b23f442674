#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_value.h"
#include "core/ui_state_machine.h"

namespace mq::core {

// Closing the main window: at once in idle, after a question while work runs; then the program
// waits in shutdown_pending until the work has ended. GUI thread only.
class ShutdownController {
public:
    struct Hooks {
        // The question; its texts are already looked up.
        std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
        std::function<std::string(std::string_view key)> tr;
        std::function<void(const std::string& text)> set_status;
        // An event line of domain APP at level WARNING.
        std::function<void(std::string_view action, const EventFields& fields)> log_event;
        std::function<void(std::string_view level, const std::string& line)> runtime_log;
        std::function<std::string()> current_run_id;
        // Stops the running check without its own question and without leaving shutdown_pending.
        std::function<void()> abort_running_check;
        std::function<void()> cancel_abort_snapshot;
        // false when the call cannot be scheduled.
        std::function<bool(int delay_ms, std::function<void()> call)> schedule;
        // The last step's three parts, each guarded on its own.
        std::function<void()> kill_peekview_workers;
        std::function<void()> release_single_instance;
        std::function<void()> destroy_window;
    };

    static constexpr int PENDING_POLL_MS = 150;

    ShutdownController(Hooks hooks, UiStateMachine& ui_state);

    void request_app_close();
    void request_shutdown_after_busy(std::string_view current_state, std::string_view reason);
    void poll_pending_shutdown();
    void finalize_busy_completion(const std::vector<std::string>& expected_states,
                                  std::string_view reason);
    void complete_app_shutdown();

    bool shutdown_requested() const { return shutdown_requested_; }
    bool shutdown_completed() const { return completed_; }

private:
    std::string run_id() const;

    Hooks hooks_;
    UiStateMachine& ui_state_;
    bool shutdown_requested_ = false;
    bool completed_ = false;
    std::string pending_since_;  // the busy state the pending close waits for
};

}  // namespace mq::core

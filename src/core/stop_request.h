#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/run_records.h"

namespace mq::core {

class ActiveProcess;
class UiStateMachine;
class WindowFacts;

// A one-shot call on the GUI thread after a delay, and its cancellation.
struct GuiTimer {
    std::function<std::uint64_t(int delay_ms, std::function<void()> call)> start;  // may throw
    std::function<void(std::uint64_t handle)> cancel;
};

// The user's stop of a running check (the Abort button, and closing while a check runs) and the
// hang snapshot it schedules. GUI thread only.
class StopRequest {
public:
    static constexpr int ABORT_SNAPSHOT_DELAY_MS = 250;
    static constexpr double STOP_WAIT_SECONDS = 0.25;

    struct Hooks {
        TextLookup tr;
        // The yes/no question; throwing means it could not be shown, which counts as yes.
        std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
        std::function<void(const std::string& text)> set_status;
        std::function<void(const std::string& text)> protocol_log;
        // Integrity and full stages still running become aborted; the cards are redrawn.
        std::function<void()> abort_running_stages;
        std::function<void(const std::string& reason)> capture_hang_snapshot;
        GuiTimer timer;
    };

    StopRequest(Hooks hooks, UiStateMachine& ui_state, ActiveProcess& process,
                const RunRecords& runs, const WindowFacts& window);

    void stop_check();
    void schedule_abort_snapshot(int delay_ms = ABORT_SNAPSHOT_DELAY_MS);
    void cancel_abort_snapshot();
    bool snapshot_pending() const { return abort_snapshot_job_.has_value(); }

private:
    void capture_abort_snapshot();

    Hooks hooks_;
    UiStateMachine& ui_state_;
    ActiveProcess& process_;
    const RunRecords& runs_;
    const WindowFacts& window_;
    std::optional<std::uint64_t> abort_snapshot_job_;
};

}  // namespace mq::core

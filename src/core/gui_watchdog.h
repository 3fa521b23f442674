#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace mq::core {

class DebugLogger;
class DiagnosticsManager;

// Background thread "GuiWatchdog": when the GUI heartbeat is older than the time-out it writes a
// watchdog emergency dump and a full capture, at most once per time-out while the hang lasts.
class GuiWatchdog {
public:
    GuiWatchdog(DiagnosticsManager& diagnostics, DebugLogger& logger, double timeout_seconds = 12.0,
                double poll_interval_seconds = 2.0);
    // Stops and joins the thread (the program itself never stops the watchdog before its end).
    ~GuiWatchdog();
    GuiWatchdog(const GuiWatchdog&) = delete;
    GuiWatchdog& operator=(const GuiWatchdog&) = delete;

    // Starts the thread unless it runs.
    void start();
    bool running() const { return alive_; }

    // One round of the loop: compare, maybe dump. Failures are logged, never thrown.
    void poll_once();

private:
    void loop();
    void stop();

    DiagnosticsManager& diagnostics_;
    DebugLogger& logger_;
    double timeout_seconds_;
    double poll_interval_seconds_;
    std::optional<double> last_trigger_;  // none: the first hang triggers at once
    std::mutex stop_lock_;
    std::condition_variable stop_signal_;
    bool stop_requested_ = false;
    std::atomic<bool> alive_{false};
    std::thread thread_;
};

}  // namespace mq::core

/*
 * Polls the age of the GUI heartbeat on a separate thread and has the diagnostics manager record
 * the threads when it is too old. Stopping sets stop_requested_ under stop_lock_, wakes the loop
 * and joins it, so destruction waits for a dump in progress.
 */
#include "core/gui_watchdog.h"

#include <fmt/format.h>

#include <chrono>

#include "core/debug_logger.h"
#include "core/diagnostics_manager.h"
#include "platform/thread_start.h"
#include "platform/utf8_path.h"

namespace mq::core {

GuiWatchdog::GuiWatchdog(DiagnosticsManager& diagnostics, DebugLogger& logger,
                         double timeout_seconds, double poll_interval_seconds)
    : diagnostics_(diagnostics),
      logger_(logger),
      timeout_seconds_(timeout_seconds),
      poll_interval_seconds_(poll_interval_seconds) {}

GuiWatchdog::~GuiWatchdog() {
    stop();
}

void GuiWatchdog::start() {
    if (alive_) return;
    // A loop that has ended leaves its thread joinable, and assigning over a joinable std::thread
    // would terminate the program.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard lock(stop_lock_);
        stop_requested_ = false;
    }
    alive_ = true;
    thread_ = platform::start_thread("GuiWatchdog", [this] { loop(); });
    logger_.info(fmt::format("GUI-Watchdog gestartet | timeout={:.1f}s | poll={:.1f}s",
                             timeout_seconds_, poll_interval_seconds_));
}

void GuiWatchdog::stop() {
    {
        std::lock_guard lock(stop_lock_);
        stop_requested_ = true;
    }
    stop_signal_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void GuiWatchdog::loop() {
    const auto interval = std::chrono::duration<double>(poll_interval_seconds_);
    std::unique_lock lock(stop_lock_);
    while (!stop_requested_) {
        // Polling runs unlocked, so stop() can set its flag during a slow dump.
        lock.unlock();
        poll_once();
        lock.lock();
        // The predicate is tested before waiting, so a stop requested during the poll is not
        // missed.
        stop_signal_.wait_for(lock, interval, [this] { return stop_requested_; });
    }
    alive_ = false;
}

void GuiWatchdog::poll_once() {
    try {
        const double age = diagnostics_.seconds_since_heartbeat();
        const double now = diagnostics_.monotonic_now();
        if (age <= timeout_seconds_) return;
        // With a time-out of 12 s, a dump at 100 s blocks further ones up to and including 112 s.
        if (last_trigger_ && now - *last_trigger_ <= timeout_seconds_) return;
        last_trigger_ = now;
        logger_.error(fmt::format("GUI-Watchdog ausgelöst: letzter Heartbeat vor {:.1f}s", age));
        auto emergency = diagnostics_._write_emergency_thread_dump("gui_hang_watchdog");
        logger_.warning("GUI-Watchdog-Sofortdump geschrieben: " +
                        platform::path_to_utf8(emergency));
        diagnostics_.capture_all_thread_stacks("gui_hang");
    } catch (...) {
        logger_.exception("Fehler im GUI-Watchdog");
    }
}

}  // namespace mq::core

#pragma once

#include <atomic>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace mq::core {

class DebugLogger;
class ThreadRegistry;

// Returns the application context for full thread dumps. Runs on whichever thread captures,
// while the capture lock is held: it must not wait for the UI thread.
using ContextProvider = std::function<nlohmann::ordered_json()>;

// Monotonic seconds; replaced in tests.
using MonotonicClock = std::function<double()>;
double steady_clock_seconds();

// Makes failures and hangs visible afterwards: exception handlers for the main thread and for
// other threads, the crash log "faulthandler.log", the GUI heartbeat and the thread dumps
// (an emergency dump with the stacks alone, then the full dump with the application context
// and the registered workers).
class DiagnosticsManager {
public:
    DiagnosticsManager(DebugLogger& logger, ThreadRegistry& thread_registry,
                       MonotonicClock clock = steady_clock_seconds);
    ~DiagnosticsManager();
    DiagnosticsManager(const DiagnosticsManager&) = delete;
    DiagnosticsManager& operator=(const DiagnosticsManager&) = delete;

    void set_context_provider(ContextProvider provider);

    // Installs the handler for exceptions that end the program (std::terminate), the handler
    // for exceptions that leave a thread started by platform::start_thread, and the crash
    // handler writing to "faulthandler.log" in the log folder. Once only. Throws
    // std::runtime_error when the crash log cannot be opened (the exception handlers are then
    // already set and the manager is not marked installed).
    void install_global_exception_hooks();
    bool installed() const;

    void heartbeat();
    double seconds_since_heartbeat() const;
    double monotonic_now() const { return clock_(); }

    // Writes "thread_dump_emergency_<reason>_<stamp>.log" (stacks only) and returns its path.
    // Throws when it cannot be written.
    std::filesystem::path _write_emergency_thread_dump(std::string_view reason = "manual");

    // Emergency dump, then the full dump "thread_dump_<reason>_<stamp>.log"; returns the full
    // dump's path, or the emergency dump's when the full one failed. Captures run one at a
    // time. Throws when the emergency dump fails.
    std::filesystem::path capture_all_thread_stacks(std::string_view reason = "manual");

    // What happens to an exception that ends the main thread or another thread: an ERROR record
    // in the exceptions log and a capture. Called by the installed hooks and by the worker
    // manager.
    void handle_main_exception(std::exception_ptr error);
    void handle_thread_exception(const std::string& thread_name, std::exception_ptr error);

private:
    std::string dump_head(std::string_view reason) const;
    nlohmann::ordered_json context_snapshot();
    nlohmann::ordered_json worker_snapshot();

    DebugLogger& logger_;
    ThreadRegistry& thread_registry_;
    MonotonicClock clock_;
    std::atomic<bool> installed_{false};
    bool hooks_set_ = false;
    std::mutex install_lock_;
    mutable std::mutex heartbeat_lock_;
    double last_heartbeat_;
    std::mutex dump_capture_lock_;
    std::mutex provider_lock_;
    ContextProvider context_provider_;
};

// The thread sections of a dump: per thread "--- Thread <name> | ident=<id> ---", its frames
// (outermost first) or "Stack konnte nicht gelesen werden: <error>", and an empty line.
std::string format_thread_sections();

}  // namespace mq::core

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mq::platform {
class Process;
}

namespace mq::core {

// A settable flag that threads can wait on (the source monitor's stop signal).
class StopEvent {
public:
    void set();
    void clear();
    bool is_set() const { return set_.load(); }
    // True when the flag was set within the time-out.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    std::atomic<bool> set_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

// A thread that reads the active process's output. `finished` turns true when its body ends,
// so it can be joined with a time-out.
struct AuxThread {
    std::string name;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Starts `body` on a thread named `name` (through the program's thread start) and returns it
// ready for register_proc_aux_thread.
AuxThread start_aux_thread(std::string name, std::function<void()> body);

// The one external tool process a check runs at a time, with the threads that read its output.
//
// Only the thread that made a process active (its owner) stops it. Any other thread that asks
// for the end (the stop request, the source monitor) leaves a request that the owner carries out
// at its next call of act_on_requests(); owners call it at least once per poll of their loop.
class ActiveProcess {
public:
    using ProcessPtr = std::shared_ptr<platform::Process>;
    using WarningLog = std::function<void(const std::string& line)>;

    explicit ActiveProcess(WarningLog warn = {});
    ~ActiveProcess();

    void set_active_process(ProcessPtr process);
    ProcessPtr get_active_process() const;
    // Clears the active process when none is given or the given one is still active, so a
    // finished stage never clears a newer process.
    void clear_active_process(const ProcessPtr& process = nullptr);
    void register_proc_aux_thread(AuxThread thread);
    void join_proc_aux_threads(double timeout_seconds = 1.0);

    // From the owner (or when no process is active): ends the process now. From any other
    // thread: records the request for the owner. Never throws.
    void terminate_process(double wait_seconds = 2.0);
    // The owner's poll: carries out a pending request; true when it ended the process.
    bool act_on_requests();
    bool termination_requested() const { return requested_wait_ms_.load() >= 0; }

    // Without the lock, for the dump context: pid of the active process and whether it runs.
    std::optional<long long> active_pid() const;
    bool active_alive() const;

    std::atomic<bool> stop_requested{false};
    StopEvent source_monitor_stop;

private:
    void end_now(double wait_seconds);
    bool called_by_owner() const;

    WarningLog warn_;
    mutable std::recursive_mutex proc_lock_;
    std::atomic<std::shared_ptr<platform::Process>> proc_;
    std::thread::id owner_;
    std::vector<AuxThread> proc_aux_threads_;
    std::atomic<long long> requested_wait_ms_{-1};
};

}  // namespace mq::core

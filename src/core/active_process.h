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

#include "core/worker_manager.h"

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
    std::thread thread;   // a plain thread, joined here
    WorkerThread worker;  // or a registered worker, which its manager joins
    std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
};

// Starts `body` on a thread named `name` (through the program's thread start) and returns it
// ready for register_proc_aux_thread. A reader that does not end within its join time is kept
// and joined later, up to the end of the ActiveProcess; so that a thread stuck beyond even that
// never reaches freed memory, the body holds what it uses by shared ownership (a shared_ptr to
// the process, to its parser), never a reference to a stack or to a short-lived object.
AuxThread start_aux_thread(std::string name, std::function<void()> body);
// The same as a worker of `workers`: listed in the thread registry, the logs and the dumps while
// it runs. Throws what start_worker throws.
AuxThread start_worker_aux_thread(WorkerManager& workers, std::string name,
                                  const std::string& purpose, nlohmann::ordered_json metadata,
                                  std::function<void()> body);

// The one external tool process a check runs at a time, with the threads that read its output.
//
// Any thread may end it (terminate_process): the stop request on the GUI thread, the source
// monitor, the stage runner itself. Signals go to the tool's process group and reaping happens
// once under the process's own lock, so the caller's thread does not matter. A stop recorded
// while no tool runs (stop_requested set between two stages) ends the next tool at once when
// it is made active.
class ActiveProcess {
public:
    using ProcessPtr = std::shared_ptr<platform::Process>;
    using WarningLog = std::function<void(const std::string& line)>;

    explicit ActiveProcess(WarningLog warn = {});
    ~ActiveProcess();

    // Makes `process` the active one; when stop_requested is set, ends it at once (the check is
    // being stopped and this stage must not run).
    void set_active_process(ProcessPtr process);
    ProcessPtr get_active_process() const;
    // Clears the active process when none is given or the given one is still active, so a
    // finished stage never clears a newer process.
    void clear_active_process(const ProcessPtr& process = nullptr);
    void register_proc_aux_thread(AuxThread thread);
    void join_proc_aux_threads(double timeout_seconds = 1.0);

    // Ends the active process from any thread: terminate, wait max(0.05 s, wait), kill and wait
    // up to 0.5 s when needed, close its pipes, clear it, join its readers. Never throws.
    void terminate_process(double wait_seconds = 2.0);

    // Without the lock, for the dump context: pid of the active process and whether it runs.
    std::optional<long long> active_pid() const;
    bool active_alive() const;

    std::atomic<bool> stop_requested{false};
    StopEvent source_monitor_stop;

private:
    void end_process(const ProcessPtr& process, double wait_seconds);
    // Joins what has finished among readers left over from earlier joins; waits up to `timeout`.
    void join_stragglers(std::chrono::milliseconds timeout);
    void warn(const std::string& line) const;

    WarningLog warn_;
    mutable std::recursive_mutex proc_lock_;
    std::atomic<std::shared_ptr<platform::Process>> proc_;
    std::vector<AuxThread> proc_aux_threads_;
    // Readers past their join time: not detached, joined as soon as they end.
    std::vector<AuxThread> stragglers_;
};

}  // namespace mq::core

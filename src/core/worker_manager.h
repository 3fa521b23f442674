#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace mq::core {

class DebugLogger;
class DiagnosticsManager;
class ThreadRegistry;

// A started worker. The thread itself belongs to the WorkerManager, which joins it; the handle
// lets a caller see or wait for the end of the worker's wrapper and ask it to stop.
class WorkerThread {
public:
    WorkerThread() = default;
    const std::string& name() const { return name_; }
    bool running() const;
    void join() const;
    // False when the worker still runs after `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;
    // Triggers the worker's stop token; the worker ends at its next look at it.
    void request_stop() const;

private:
    friend class WorkerManager;
    struct State {
        mutable std::mutex lock;
        mutable std::condition_variable ended;
        bool done = false;
        std::stop_source stop;
    };
    std::string name_;
    std::shared_ptr<State> state_;
};

// Starts the program's named worker threads: each is listed in the thread registry while it
// runs, and a failure leaves an exceptions-log record and thread dumps.
//
// The workers are joined, not detached: shutdown (also run by the destructor) triggers every
// worker's stop token and joins each within the time given. A worker that does not end in that
// time is named in the runtime log and left to end on its own; from then on its wrapper no
// longer touches the logger, the registry or the diagnostics (they may be gone), so what such a
// worker itself uses must be owned by it (shared_ptr), never borrowed.
class WorkerManager {
public:
    using Target = std::function<void()>;
    using StoppableTarget = std::function<void(std::stop_token)>;

    static constexpr std::chrono::milliseconds SHUTDOWN_JOIN_TIME{2000};

    WorkerManager(DebugLogger& logger, DiagnosticsManager& diagnostics, ThreadRegistry& registry);
    ~WorkerManager();
    WorkerManager(const WorkerManager&) = delete;
    WorkerManager& operator=(const WorkerManager&) = delete;

    // Runs `target` on a new thread named `name` (the arguments are bound into the function by
    // the caller). An exception leaving `target` is logged, dumped and handed to the
    // thread-exception handler on this thread; the thread then ends normally. Throws
    // std::runtime_error after shutdown, and std::system_error when no thread can be made.
    WorkerThread start_worker(Target target, const std::string& name,
                              const std::string& purpose = "",
                              nlohmann::ordered_json metadata = nlohmann::ordered_json::object());
    // The same for a worker that looks at its stop token.
    WorkerThread start_worker(StoppableTarget target, const std::string& name,
                              const std::string& purpose = "",
                              nlohmann::ordered_json metadata = nlohmann::ordered_json::object());

    // Stops and joins every worker within `join_time` in all; the names of those still running
    // are logged. Later starts fail. Not from a worker thread.
    void shutdown(std::chrono::milliseconds join_time = SHUTDOWN_JOIN_TIME);

    // Workers started and not yet joined (finished ones are joined at the next start).
    std::size_t live_workers() const;

    struct Gate;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<WorkerThread::State> state;
        std::string name;
    };
    void join_finished();

    std::shared_ptr<Gate> gate_;
    mutable std::mutex workers_lock_;
    std::vector<Entry> workers_;
    bool shut_down_ = false;
};

}  // namespace mq::core

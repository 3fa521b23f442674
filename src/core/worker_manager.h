#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace mq::core {

class DebugLogger;
class DiagnosticsManager;
class ThreadRegistry;

// A started worker. Workers run in the background and never keep the program alive; the handle
// only lets a caller see or wait for the end of the worker's wrapper.
class WorkerThread {
public:
    WorkerThread() = default;
    const std::string& name() const { return name_; }
    bool running() const;
    void join() const;
    // False when the worker still runs after `timeout`.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    friend class WorkerManager;
    struct State {
        mutable std::mutex lock;
        mutable std::condition_variable ended;
        bool done = false;
    };
    std::string name_;
    std::shared_ptr<State> state_;
};

// Starts the program's named worker threads: each is listed in the thread registry while it
// runs, and a failure leaves an exceptions-log record and thread dumps.
class WorkerManager {
public:
    WorkerManager(DebugLogger& logger, DiagnosticsManager& diagnostics, ThreadRegistry& registry);

    // Runs `target` on a new background thread named `name` (the arguments are bound into the
    // function by the caller). An exception leaving `target` is logged, dumped and handed to
    // the thread-exception handler on this thread; the thread then ends normally.
    WorkerThread start_worker(std::function<void()> target, const std::string& name,
                              const std::string& purpose = "",
                              nlohmann::ordered_json metadata = nlohmann::ordered_json::object());

private:
    void run_wrapped(const std::function<void()>& target, const std::string& name,
                     const std::string& purpose, nlohmann::ordered_json metadata);

    DebugLogger& logger_;
    DiagnosticsManager& diagnostics_;
    ThreadRegistry& registry_;
};

}  // namespace mq::core

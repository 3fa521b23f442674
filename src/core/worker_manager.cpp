/*
 * Starts worker threads, wraps each target in registration, logging and exception reporting, and
 * tracks the threads until they are joined or detached. The returned handle, the manager's entry
 * and the thread share one state holding the stop source, the done flag and the condition
 * variable. Workers reach the logger, diagnostics and registry only through a shared gate.
 * Shutdown requests a stop, waits until a common deadline and then closes that gate, so a worker
 * still running skips the services.
 */
#include "core/worker_manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "core/debug_logger.h"
#include "core/diagnostics_manager.h"
#include "core/thread_registry.h"
#include "platform/thread_start.h"

namespace mq::core {

bool WorkerThread::running() const {
    // A handle without state counts as ended, here as in join and wait_for.
    if (!state_) return false;
    std::lock_guard lock(state_->lock);
    return !state_->done;
}

// Waits for the done flag, not for the std::thread, which the manager owns; several handles may
// therefore wait, and repeatedly. A worker must not join its own handle, since done is set only
// after its target has returned.
void WorkerThread::join() const {
    if (!state_) return;
    std::unique_lock lock(state_->lock);
    state_->ended.wait(lock, [this] { return state_->done; });
}

bool WorkerThread::wait_for(std::chrono::milliseconds timeout) const {
    if (!state_) return true;
    std::unique_lock lock(state_->lock);
    return state_->ended.wait_for(lock, timeout, [this] { return state_->done; });
}

// Only a request: the target has to look at its token to notice it.
void WorkerThread::request_stop() const {
    if (state_) state_->stop.request_stop();
}

// What a worker's wrapper reaches of the manager. Shared with every worker, so it outlives a
// worker that outlives the manager; `open` turns false at shutdown, after which the references
// are never used again.
struct WorkerManager::Gate {
    Gate(DebugLogger& l, DiagnosticsManager& d, ThreadRegistry& r)
        : logger(l), diagnostics(d), registry(r) {}

    std::mutex lock;
    bool open = true;
    DebugLogger& logger;
    DiagnosticsManager& diagnostics;
    ThreadRegistry& registry;

    // Runs `step` with the services while the manager lives; false when it is gone.
    template <typename Fn>
    bool with_services(Fn&& step) {
        // Held while the step runs, so the gate cannot close halfway through it. The mutex is not
        // recursive, so a step must not enter the gate again.
        std::lock_guard guard(lock);
        if (!open) return false;
        step();
        return true;
    }
};

namespace {

// The target itself runs outside the gate; otherwise workers would run one at a time and shutdown
// could not close the gate until they ended.
void run_wrapped(WorkerManager::Gate& gate, const std::function<void()>& target,
                 const std::string& name, const std::string& purpose,
                 nlohmann::ordered_json metadata) {
    gate.with_services([&] {
        gate.registry.register_current_thread(name, purpose, std::move(metadata));
        gate.logger.info(fmt::format("Worker gestartet: {} | purpose={}", name, purpose));
    });
    // Kept beyond the catch block, so the exception can be handed on after the worker has been
    // unregistered.
    std::exception_ptr failure;
    try {
        target();
        gate.with_services([&] { gate.logger.info("Worker erfolgreich beendet: " + name); });
    } catch (...) {
        failure = std::current_exception();
        gate.with_services([&] {
            gate.logger.exception("Unbehandelte Exception im Worker " + name, failure);
            try {
                // Taken while the worker is still registered and its thread still alive.
                gate.diagnostics.capture_all_thread_stacks("worker_exception_" + name);
            } catch (...) {
                // Logged on its own, so the worker's exception still reaches the thread handler.
                gate.logger.exception("Thread-Dump für Worker " + name + " fehlgeschlagen");
            }
        });
    }
    gate.with_services([&] { gate.registry.unregister_current_thread(); });
    if (!failure) return;
    gate.with_services([&] {
        try {
            gate.diagnostics.handle_thread_exception(name, failure);
        } catch (...) {
            gate.logger.exception("Fehler im Thread-Exception-Handler für " + name);
        }
    });
}

}  // namespace

WorkerManager::WorkerManager(DebugLogger& logger, DiagnosticsManager& diagnostics,
                             ThreadRegistry& registry)
    : gate_(std::make_shared<Gate>(logger, diagnostics, registry)) {}

// After an explicit shutdown this second call finds no entries and a closed gate, and so does
// nothing more.
WorkerManager::~WorkerManager() {
    shutdown();
}

WorkerThread WorkerManager::start_worker(Target target, const std::string& name,
                                         const std::string& purpose,
                                         nlohmann::ordered_json metadata) {
    // The wrapper drops the token, so a stop request has no effect on a target of this kind;
    // shutdown can only wait for it.
    return start_worker(
        StoppableTarget([target = std::move(target)](std::stop_token) { target(); }), name, purpose,
        std::move(metadata));
}

WorkerThread WorkerManager::start_worker(StoppableTarget target, const std::string& name,
                                         const std::string& purpose,
                                         nlohmann::ordered_json metadata) {
    // Collects ended threads on each start, so the list does not keep growing. It takes
    // workers_lock_ itself and so must come before the lock below.
    join_finished();
    WorkerThread handle;
    handle.name_ = name;
    handle.state_ = std::make_shared<WorkerThread::State>();
    // Held until the entry is stored. A concurrent shutdown therefore either finds this worker in
    // the list or has set shut_down_ first, and the start throws.
    std::lock_guard lock(workers_lock_);
    if (shut_down_) throw std::runtime_error("Worker nach dem Herunterfahren gestartet: " + name);
    // The thread owns its shares of the gate and the state, so both remain valid after the manager
    // and the handle are gone.
    std::thread thread = platform::start_thread(
        name, [gate = gate_, state = handle.state_, target = std::move(target), name, purpose,
               metadata = std::move(metadata)]() mutable {
            const std::stop_token token = state->stop.get_token();
            run_wrapped(
                *gate, [&] { target(token); }, name, purpose, std::move(metadata));
            {
                // Setting done under the lock keeps a waiter from missing the wake-up between
                // testing the flag and going to sleep.
                std::lock_guard lock(state->lock);
                state->done = true;
            }
            state->ended.notify_all();
        });
    workers_.push_back(Entry{std::move(thread), handle.state_, name});
    return handle;
}

void WorkerManager::join_finished() {
    std::vector<Entry> finished;
    {
        std::lock_guard lock(workers_lock_);
        // Running workers move to the front in their former order, ended ones to the back. The
        // lock order is workers_lock_, then the worker's state lock.
        auto ended = std::stable_partition(workers_.begin(), workers_.end(), [](const Entry& e) {
            std::lock_guard state_lock(e.state->lock);
            return !e.state->done;
        });
        // Moved out so the joins below run without workers_lock_.
        std::move(ended, workers_.end(), std::back_inserter(finished));
        workers_.erase(ended, workers_.end());
    }
    // done is set as the wrapper's last step, so these joins return at once.
    for (Entry& e : finished) {
        if (e.thread.get_id() == std::this_thread::get_id()) {
            e.thread.detach();  // a worker whose own wrapper is ending; nothing of ours is used
            continue;
        }
        e.thread.join();
    }
}

void WorkerManager::shutdown(std::chrono::milliseconds join_time) {
    std::vector<Entry> all;
    {
        std::lock_guard lock(workers_lock_);
        shut_down_ = true;
        // Emptying the list under the lock means each thread is joined or detached by one caller
        // only.
        all.swap(workers_);
    }
    // All are asked before the first wait, so they wind down side by side.
    for (Entry& e : all) e.state->stop.request_stop();
    // One deadline for all: three workers with a join time of 2 s are waited for 2 s in total, not
    // 6 s. A worker already done is still joined after the deadline.
    const auto deadline = std::chrono::steady_clock::now() + join_time;
    std::vector<std::string> left;
    for (Entry& e : all) {
        bool done = false;
        {
            std::unique_lock lock(e.state->lock);
            done = e.state->ended.wait_until(lock, deadline, [&] { return e.state->done; });
        }
        // A thread cannot join itself, so a worker calling shutdown is detached along with the
        // late ones.
        if (done && e.thread.get_id() != std::this_thread::get_id()) {
            e.thread.join();
            continue;
        }
        left.push_back(e.name);
        e.thread.detach();
    }
    gate_->with_services([&] {
        for (const std::string& name : left) {
            gate_->logger.warning("Worker noch aktiv nach Join-Timeout beim Beenden: " + name);
        }
        // Closed in the same step as the warnings, after the logger's last use here. From then on
        // with_services returns false to the workers left.
        gate_->open = false;
    });
}

// Counts entries, including ended workers that join_finished has not collected yet.
std::size_t WorkerManager::live_workers() const {
    std::lock_guard lock(workers_lock_);
    return workers_.size();
}

}  // namespace mq::core

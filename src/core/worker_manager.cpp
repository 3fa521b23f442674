#include "core/worker_manager.h"

#include <fmt/format.h>

#include "core/debug_logger.h"
#include "core/diagnostics_manager.h"
#include "core/thread_registry.h"
#include "platform/thread_start.h"

namespace mq::core {

bool WorkerThread::running() const {
    if (!state_) return false;
    std::lock_guard lock(state_->lock);
    return !state_->done;
}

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

WorkerManager::WorkerManager(DebugLogger& logger, DiagnosticsManager& diagnostics,
                             ThreadRegistry& registry)
    : logger_(logger), diagnostics_(diagnostics), registry_(registry) {}

WorkerThread WorkerManager::start_worker(std::function<void()> target, const std::string& name,
                                         const std::string& purpose,
                                         nlohmann::ordered_json metadata) {
    WorkerThread handle;
    handle.name_ = name;
    handle.state_ = std::make_shared<WorkerThread::State>();
    auto state = handle.state_;
    platform::start_thread(name, [this, state, target = std::move(target), name, purpose,
                                  metadata = std::move(metadata)]() mutable {
        run_wrapped(target, name, purpose, std::move(metadata));
        {
            std::lock_guard lock(state->lock);
            state->done = true;
        }
        state->ended.notify_all();
    }).detach();
    return handle;
}

void WorkerManager::run_wrapped(const std::function<void()>& target, const std::string& name,
                                const std::string& purpose, nlohmann::ordered_json metadata) {
    registry_.register_current_thread(name, purpose, std::move(metadata));
    logger_.info(fmt::format("Worker gestartet: {} | purpose={}", name, purpose));
    std::exception_ptr failure;
    try {
        target();
        logger_.info("Worker erfolgreich beendet: " + name);
    } catch (...) {
        failure = std::current_exception();
        logger_.exception("Unbehandelte Exception im Worker " + name, failure);
        try {
            diagnostics_.capture_all_thread_stacks("worker_exception_" + name);
        } catch (...) {
            // Logged on its own, so the worker's exception still reaches the thread handler.
            logger_.exception("Thread-Dump für Worker " + name + " fehlgeschlagen");
        }
    }
    registry_.unregister_current_thread();
    if (!failure) return;
    try {
        diagnostics_.handle_thread_exception(name, failure);
    } catch (...) {
        logger_.exception("Fehler im Thread-Exception-Handler für " + name);
    }
}

}  // namespace mq::core

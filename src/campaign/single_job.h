#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/gui_dispatcher.h"

namespace mq::campaign {

// One background job of a kind for the whole program. A request while it runs joins it: its
// callback hears the running job's result. Results reach callbacks on the GUI thread; the
// running flag falls there in the same call, so a request is either answered by the running job
// or starts a new one. Joined at shutdown; an unexpected failure still ends the job.
template <typename R>
class SingleJob {
public:
    using Done = std::function<void(const R&)>;

    explicit SingleJob(core::GuiDispatcher* gui) : gui_(gui) {}
    ~SingleJob() { shutdown(); }
    SingleJob(const SingleJob&) = delete;
    SingleJob& operator=(const SingleJob&) = delete;

    // Runs `work` on a worker unless a job runs; `failed` is the result when `work` throws.
    // `store` (optional) runs on the GUI thread with the result before the callbacks.
    bool start(std::function<R()> work, R failed, Done on_done,
               std::function<void(const R&)> store = {}) {
        std::lock_guard lock(mutex_);
        if (running_) {
            if (on_done) listeners_->push_back(std::move(on_done));
            return false;
        }
        if (worker_.joinable()) worker_.join();
        listeners_ = std::make_shared<std::vector<Done>>();
        if (on_done) listeners_->push_back(std::move(on_done));
        running_ = true;
        worker_ = std::thread([this, work = std::move(work), failed = std::move(failed),
                               store = std::move(store), listeners = listeners_,
                               alive = alive_]() mutable {
            R result = failed;
            try {
                result = work();
            } catch (...) {
                result = failed;
            }
            if (!gui_) {
                running_ = false;
                return;
            }
            gui_->post_to_gui(
                [this, alive, listeners, store = std::move(store), result = std::move(result)] {
                    if (!alive->load()) return;
                    running_ = false;
                    if (store) store(result);
                    for (auto& call : *listeners) call(result);
                });
        });
        return true;
    }

    bool running() const { return running_; }

    // Adds a callback to the running job; false, and nothing kept, when none runs. GUI thread,
    // where the running flag falls, so a joined callback always hears the result.
    bool join(Done on_done) {
        std::lock_guard lock(mutex_);
        if (!running_) return false;
        if (on_done) listeners_->push_back(std::move(on_done));
        return true;
    }

    void shutdown() {
        alive_->store(false);
        std::lock_guard lock(mutex_);
        if (worker_.joinable()) worker_.join();
    }

private:
    core::GuiDispatcher* gui_;
    std::mutex mutex_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::shared_ptr<std::vector<Done>> listeners_ = std::make_shared<std::vector<Done>>();
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mq::campaign

#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "core/gui_dispatcher.h"
#include "support/wait.h"

namespace mq::test {

// A GUI dispatcher whose posted calls run only when the test pumps them, on the test's thread,
// in the order they were posted, as the GUI thread's event loop would run them.
class QueuedGui : public core::GuiDispatcher {
public:
    void post_to_gui(std::function<void()> call) override {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    // Runs the oldest posted call; false when none is waiting.
    bool run_one() {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty()) return false;
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
        return true;
    }

    // Runs posted calls until `done` holds or `limit` passes; returns done()'s last answer.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return wait_until(done, limit, [this] { idle_unless(run_one()); });
    }

    // Waits at most `limit` for one posted call and runs it; false when none came.
    bool pump_one(std::chrono::milliseconds limit) {
        bool ran = false;
        return wait_until([&] { return ran; }, limit, [&] { idle_unless(ran = run_one()); });
    }

private:
    static void idle_unless(bool ran) {
        if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

}  // namespace mq::test

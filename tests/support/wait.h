#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace mq::test {

// Waits until `done()` holds, at most `limit`, in the style of QTRY_*: `pump` runs between the
// checks (an event loop step, a manual clock), else the thread sleeps `step`. Returns done()'s
// last answer, so a test asserts on it and never waits without a limit.
template <typename Pred>
bool wait_until(Pred&& done, std::chrono::milliseconds limit,
                const std::function<void()>& pump = {},
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        if (pump)
            pump();
        else
            std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace mq::test

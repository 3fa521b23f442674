#pragma once

#include <cstdint>
#include <functional>

namespace mq::core {

// Handle of a scheduled call; 0 stands for "nothing scheduled".
using TimerId = std::uint64_t;

// One-shot calls on the owner's thread after a delay: in the program the GUI thread's timers,
// in tests a hand-driven clock. The one way features schedule their own later steps.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs `call` once after `delay_ms`. Returns the handle for cancel(), or 0 when the call
    // could not be scheduled; such a call never runs.
    virtual TimerId start(int delay_ms, std::function<void()> call) = 0;
    // Drops a pending call; a handle that already ran or was cancelled is ignored.
    virtual void cancel(TimerId id) = 0;
};

}  // namespace mq::core

#pragma once

#include <functional>

namespace mq::core {

// Schedules a call on the GUI thread. Workers hand their results back through this; the call
// is dropped when the receiving side no longer exists.
class GuiDispatcher {
public:
    virtual ~GuiDispatcher() = default;
    virtual void post_to_gui(std::function<void()> call) = 0;
};

}  // namespace mq::core

#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/stack_capture.h"

namespace mq::platform::win {

// symbolize for the crash report: when the debug help library stays busy longer than `wait`
// (the crashed thread may have been inside it), the frames carry module and address only.
std::vector<StackFrame> symbolize_within(const std::uintptr_t* innermost_first, int count,
                                         std::chrono::milliseconds wait);

}  // namespace mq::platform::win

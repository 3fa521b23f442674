#pragma once

#include <cstdint>
#include <vector>

namespace mq::platform::posix {

// The stack recorded when `object` (the thrown object's address) was thrown on this thread,
// innermost first; empty when this thread threw no such object recently.
std::vector<std::uintptr_t> thrown_stack_of(const void* object);

}  // namespace mq::platform::posix

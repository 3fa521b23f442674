#pragma once

#include <cstdint>

// Stack walking shared by the stack capture, the throw recorder and the crash handler. Both
// functions are async-signal-safe as far as the C++ runtime's unwinder is (it neither allocates
// nor locks with glibc 2.35+ and libgcc 12).
namespace mq::platform::posix {

constexpr int kMaxFrames = 128;

// Return addresses of the caller's stack, innermost first, skipping `skip` frames above the
// caller. Returns the count written.
int unwind_here(std::uintptr_t* out, int max, int skip);

// Called inside a signal handler: the stack of the interrupted code, innermost first, without
// the handler's own frames. The interrupted instruction is stored plus one, so that every entry
// can be looked up as "address - 1" like a return address.
int unwind_from_signal(std::uintptr_t* out, int max);

}  // namespace mq::platform::posix

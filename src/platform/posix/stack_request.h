#pragma once

#include <cstdint>

// Asking another thread of this process for its stack: a real-time signal whose handler walks
// the interrupted stack into a shared slot. Used by the stack capture and the crash handler.
namespace mq::platform::posix {

enum class RequestOutcome { kAnswered, kGone, kNoAnswer, kStuck };

// Installs the signal handler; safe to call repeatedly. Not async-signal-safe.
void install_stack_request_handler();

// Asks thread `id` for its return addresses (innermost first) and waits up to `timeout_ms`.
// Callers are serialised: the stack capture through its lock; the crash handler uses its own
// slot (`for_crash`). Async-signal-safe.
RequestOutcome request_thread_stack(long id, std::uintptr_t* out, int* count, int timeout_ms,
                                    bool for_crash = false);

// German text for the dump's "Stack konnte nicht gelesen werden: " line.
const char* describe_outcome(RequestOutcome outcome);

}  // namespace mq::platform::posix

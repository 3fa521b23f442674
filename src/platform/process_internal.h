#pragma once

#include <chrono>
#include <cstddef>

#include "platform/process.h"
#include "platform/utf8_decoder.h"

// Seams between the shared reader code and the per-platform process implementations.
namespace mq::platform::detail {

// The decoding state of one pipe; touched only by that pipe's reader thread.
struct StreamText {
    Utf8Decoder decoder;
    LineSplitter lines;
    bool ended = false;
};

using Clock = std::chrono::steady_clock;

// After a kill, how long we wait for the end before giving up on reaping (a process stuck in an
// uninterruptible wait, e.g. on a dead network mount, cannot be reaped).
inline constexpr std::chrono::milliseconds kReapAfterKill{2000};
// How long a finished run still drains pipes that something the child started keeps open.
inline constexpr std::chrono::milliseconds kDrainAfterExit{1000};

// Milliseconds left until `deadline`, 0 when passed.
int remaining_ms(Clock::time_point deadline);

StreamText& stream_text(Process::Impl& impl, ProcessStream stream);

// Blocks until bytes arrive; 0 at the end of the stream or after close_pipes.
std::size_t read_raw(Process::Impl& impl, ProcessStream stream, char* buffer, std::size_t size);

}  // namespace mq::platform::detail

#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "platform/utf8_decoder.h"

// Seams between the shared reader code and the per-platform process implementations.
namespace mq::platform::detail {

// The decoding state of one pipe; touched only by that pipe's reader thread.
struct StreamText {
    Utf8Decoder decoder;
    std::string scratch;      // decoder output when a piece needed mending
    LineSplitter lines;       // read_line
    LineAssembler assembler;  // read_lines, pump_lines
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

// What ended a read_some call.
enum class Wake {
    data,      // bytes went to the sink
    ended,     // both pipes are at their end
    closed,    // close_pipes was called
    exited,    // the process has ended and is reaped (only when asked to watch for it)
    deadline,  // the deadline passed
};

// Bytes of stream 0 (out) or 1 (err), valid during the call.
using RawSink = std::function<void(int stream, std::string_view bytes)>;

// Waits for bytes on either open pipe (and the process's end when `watch_exit`), until
// `deadline`; hands the bytes of one read to `sink`. One caller at a time.
Wake read_some(Process::Impl& impl, Clock::time_point deadline, bool watch_exit,
               const RawSink& sink);

// The exit code reported for a process that was killed and could not be reaped in time.
int killed_exit_code();

}  // namespace mq::platform::detail

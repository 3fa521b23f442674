#pragma once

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

StreamText& stream_text(Process::Impl& impl, ProcessStream stream);

// Blocks until bytes arrive; 0 at the end of the stream or after close_pipes.
std::size_t read_raw(Process::Impl& impl, ProcessStream stream, char* buffer, std::size_t size);

}  // namespace mq::platform::detail

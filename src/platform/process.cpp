/*
 * Drives child processes and turns the bytes of their two pipes into text or lines. `run` and
 * `stream` start a child and see it to its end through `run_to_end`, which handles the time-out,
 * the kill and the last output; one keeps a bounded copy of the text, the other feeds line
 * handlers. `pump_lines`, `read_lines`, `read_chunk` and `read_line` work on a process already
 * started and do not wait for its exit. Decoder and line state is kept per stream in
 * `stream_text`, so it carries over from one read to the next.
 */
#include "platform/process.h"

#include <algorithm>
#include <array>
#include <thread>

#include "platform/process_internal.h"

namespace mq::platform {

// The match is exact; an unknown label, "High" included, means normal.
ProcessPriority priority_from_label(std::string_view label) {
    if (label == "low") return ProcessPriority::low;
    if (label == "high") return ProcessPriority::high;
    return ProcessPriority::normal;
}

std::string_view priority_label(ProcessPriority priority) {
    switch (priority) {
        case ProcessPriority::low:
            return "low";
        case ProcessPriority::high:
            return "high";
        case ProcessPriority::normal:
            break;
    }
    return "normal";
}

// A higher nice value means less processor time; going below 0 usually needs a privilege.
int nice_value(ProcessPriority priority) {
    switch (priority) {
        case ProcessPriority::low:
            return 10;
        case ProcessPriority::high:
            return -5;
        case ProcessPriority::normal:
            break;
    }
    return 0;
}

namespace detail {

int remaining_ms(Clock::time_point deadline) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    // The cap of 2^30 ms, about 12 days, keeps the cast to int in range when the deadline is
    // time_point::max().
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

}  // namespace detail

namespace {

using detail::Clock;
using detail::Wake;
using std::chrono::milliseconds;

struct RunEnd {
    int exit_code = 0;
    bool timed_out = false;
};

// Decoded text of stream 0 (out) or 1 (err); the view lives during the call.
using TextSink = std::function<void(int stream, std::string_view text)>;

// Drives a started process to its end on this thread, reading both pipes and handing decoded
// text to `text`. After the time-out the process group is killed; once the process has ended,
// pipes that something it started keeps open are drained for a short while only.
RunEnd run_to_end(Process& proc, Process::Impl& impl, std::optional<milliseconds> timeout,
                  const std::stop_token& stop, const TextSink& text) {
    const detail::RawSink sink = [&](int i, std::string_view raw) {
        auto& t = detail::stream_text(impl, i == 0 ? ProcessStream::out : ProcessStream::err);
        const std::string_view decoded = t.decoder.decode(raw, t.scratch);
        if (!decoded.empty()) text(i, decoded);
    };
    const auto no_limit = Clock::time_point::max();
    auto deadline = timeout ? Clock::now() + *timeout : no_limit;
    RunEnd end;
    bool exited = false;
    for (;;) {
        const Wake wake = detail::read_some(impl, deadline, !exited, sink);
        if (wake == Wake::ended || wake == Wake::closed) break;
        if (wake == Wake::exited) {
            exited = true;
            // The end of the child can only bring the deadline forward. With a limit of 5 s and an
            // exit at 4.9 s, reading stops at 5 s at the latest, and since `exited` is set this
            // does not count as a time-out.
            deadline = std::min(deadline, Clock::now() + detail::kDrainAfterExit);
        }
        if (deadline == no_limit || Clock::now() < deadline) continue;
        if (exited) {
            // What the child wrote before its end is kept even when this thread was held up
            // past the drain time; only a writer that outlives the child is cut off (at most
            // a few reads of what the pipes hold now).
            for (int round = 0; round < 32; ++round) {
                if (detail::read_some(impl, Clock::now(), false, sink) != Wake::data) break;
            }
            break;
        }
        // After the kill the loop goes round once more with a fresh, short deadline to collect
        // what is left in the pipes. If the child cannot be reaped, reading is given up.
        end.timed_out = true;
        proc.kill();
        exited = proc.wait_for(detail::kReapAfterKill).has_value();
        deadline = Clock::now() + detail::kDrainAfterExit;
        if (!exited) break;
    }
    // Both pipes ended while the child goes on: wait for its end within the time-out.
    while (!exited && !end.timed_out) {
        if (stop.stop_requested()) {
            // The stop has killed it already; a process that even a kill cannot end is given up.
            exited = proc.wait_for(detail::kReapAfterKill).has_value();
            break;
        }
        // Waits in slices of at most 200 ms, so that a stop request is noticed soon; with 70 ms
        // left before the deadline the slice is 70 ms.
        const int left = deadline == no_limit ? 200 : std::min(200, detail::remaining_ms(deadline));
        if (proc.wait_for(milliseconds(left))) {
            exited = true;
        } else if (deadline != no_limit && Clock::now() >= deadline) {
            end.timed_out = true;
            proc.kill();
        }
    }
    // Gives out what the decoders still hold, such as a character cut off by the end of the
    // output. This has to come after the last read.
    for (int i = 0; i < 2; ++i) {
        auto& t = detail::stream_text(impl, i == 0 ? ProcessStream::out : ProcessStream::err);
        const std::string tail = t.decoder.finish();
        if (!tail.empty()) text(i, tail);
    }
    // A child known to have ended only has its code fetched, without waiting. Otherwise this is
    // the last wait, and if it fails the code for a killed process is used.
    end.exit_code = proc.wait_for(exited ? milliseconds(0) : detail::kReapAfterKill)
                        .value_or(detail::killed_exit_code());
    return end;
}

const LineHandler& handler_for(const LineHandlers& handlers, int stream) {
    return stream == 0 ? handlers.out : handlers.err;
}

}  // namespace

// A process that cannot be started is returned as an error; a time-out is a normal result with
// `timed_out` set and the output so far.
Result<ProcessRun> Process::run(const std::vector<std::string>& args, const ProcessOptions& options,
                                std::optional<milliseconds> timeout) {
    Result<std::unique_ptr<Process>> started = start(args, options);
    if (!started) return started.error();
    Process& proc = **started;
    ProcessRun run;
    std::array<NewlineNormalizer, 2> newlines;
    std::array<BoundedText, 2> kept{BoundedText(options.out_bound), BoundedText(options.err_bound)};
    std::string piece;
    const RunEnd end =
        run_to_end(proc, *proc.impl_, timeout, {}, [&](int i, std::string_view decoded) {
            piece.clear();
            newlines[i].append(decoded, piece);
            kept[i].append(piece);
        });
    run.exit_code = end.exit_code;
    run.timed_out = end.timed_out;
    run.out = kept[0].take();
    run.err = kept[1].take();
    run.out_lines_dropped = kept[0].dropped_lines();
    run.err_lines_dropped = kept[1].dropped_lines();
    return run;
}

Result<StreamedRun> Process::stream(const std::vector<std::string>& args,
                                    const ProcessOptions& options, const LineHandlers& handlers,
                                    std::optional<milliseconds> timeout, std::stop_token stop) {
    Result<std::unique_ptr<Process>> started = start(args, options);
    if (!started) return started.error();
    Process& proc = **started;
    // The stop callback lives in the block below, inside the lifetime of `proc`. Its destructor
    // waits for a callback running on another thread, so no kill can come after the block. A stop
    // requested beforehand kills the child as soon as the callback is made.
    StreamedRun result;
    {
        // Runs on the thread that asks for the stop; kill only signals the group.
        std::stop_callback on_stop(stop, [&proc] { proc.kill(); });
        auto& out = detail::stream_text(*proc.impl_, ProcessStream::out);
        auto& err = detail::stream_text(*proc.impl_, ProcessStream::err);
        const RunEnd end =
            run_to_end(proc, *proc.impl_, timeout, stop, [&](int i, std::string_view decoded) {
                // Without a handler the text is dropped, but the pipe is still read, so the child
                // does not block on a full one.
                if (const LineHandler& handler = handler_for(handlers, i)) {
                    (i == 0 ? out : err).assembler.feed(decoded, handler);
                }
            });
        if (handlers.out) out.assembler.finish(handlers.out);
        if (handlers.err) err.assembler.finish(handlers.err);
        result.exit_code = end.exit_code;
        result.timed_out = end.timed_out;
    }
    // A time-out wins over a stop, so the two flags are never both set.
    result.stopped = stop.stop_requested() && !result.timed_out;
    return result;
}

// Blocks until the stream ends. The decoder's tail is fed before the assembler is finished, or the
// last line would lack it.
void Process::read_lines(ProcessStream stream, const LineHandler& on_line) {
    auto& text = detail::stream_text(*impl_, stream);
    std::array<char, 65536> buffer;
    while (!text.ended) {
        const std::size_t n = detail::read_raw(*impl_, stream, buffer.data(), buffer.size());
        if (n == 0) {
            text.ended = true;
            const std::string tail = text.decoder.finish();
            text.assembler.feed(tail, on_line);
            break;
        }
        text.assembler.feed(text.decoder.decode(std::string_view(buffer.data(), n), text.scratch),
                            on_line);
    }
    text.assembler.finish(on_line);
}

// Unlike `run_to_end` this never kills: on a time-out the child goes on, and the decoder and line
// state stay as they are, so a later call can continue.
PumpEnd Process::pump_lines(const LineHandlers& handlers, std::optional<milliseconds> timeout) {
    const detail::RawSink sink = [&](int i, std::string_view raw) {
        auto& t = detail::stream_text(*impl_, i == 0 ? ProcessStream::out : ProcessStream::err);
        const std::string_view decoded = t.decoder.decode(raw, t.scratch);
        if (const LineHandler& handler = handler_for(handlers, i)) {
            t.assembler.feed(decoded, handler);
        }
    };
    const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
    for (;;) {
        const Wake wake = detail::read_some(*impl_, deadline, false, sink);
        if (wake == Wake::closed) return PumpEnd::closed;
        if (wake == Wake::ended) break;
        // The clock is checked after data too, so a child that writes without pause cannot outrun
        // the time-out.
        if (wake == Wake::deadline || Clock::now() >= deadline) return PumpEnd::timed_out;
    }
    for (int i = 0; i < 2; ++i) {
        auto& t = detail::stream_text(*impl_, i == 0 ? ProcessStream::out : ProcessStream::err);
        // `ended` keeps a second call, or one after `read_lines`, from finishing the same stream
        // twice.
        if (t.ended) continue;
        t.ended = true;
        const LineHandler& handler = handler_for(handlers, i);
        const std::string tail = t.decoder.finish();
        if (!handler) continue;
        t.assembler.feed(tail, handler);
        t.assembler.finish(handler);
    }
    return PumpEnd::streams_ended;
}

bool Process::running() {
    return !exit_code().has_value();
}

// Asks first, then forces: a child that has already ended gets no signal, a negative grace counts
// as 0, and nullopt means that even the kill did not end it in time.
std::optional<int> Process::stop(std::chrono::milliseconds grace) {
    if (auto code = exit_code()) return code;
    terminate();
    if (auto code = wait_for(std::max(grace, std::chrono::milliseconds(0)))) return code;
    kill();
    return wait_for(detail::kReapAfterKill);
}

// Never returns an empty chunk: bytes that do not yet decode to text lead to another read. The
// decoder's tail, if there is one, is the last chunk before nullopt.
std::optional<std::string> Process::read_chunk(ProcessStream stream) {
    auto& text = detail::stream_text(*impl_, stream);
    std::array<char, 65536> buffer;
    while (!text.ended) {
        const std::size_t n = detail::read_raw(*impl_, stream, buffer.data(), buffer.size());
        if (n == 0) {
            text.ended = true;
            std::string tail = text.decoder.finish();
            if (tail.empty()) break;
            return tail;
        }
        std::string decoded = text.decoder.feed(std::string_view(buffer.data(), n));
        if (!decoded.empty()) return decoded;
    }
    return std::nullopt;
}

// Text beyond the returned line waits in `lines` for the next call. `read_lines` and `pump_lines`
// feed `assembler` instead, so keep to one way of reading per stream.
std::optional<std::string> Process::read_line(ProcessStream stream) {
    auto& text = detail::stream_text(*impl_, stream);
    std::string line;
    for (;;) {
        if (text.lines.next(line)) return line;
        if (text.ended) break;
        std::optional<std::string> chunk = read_chunk(stream);
        if (!chunk) break;
        text.lines.feed(*chunk);
    }
    // The output may end without a newline; what is left is then returned as the last line.
    if (text.lines.rest(line)) return line;
    return std::nullopt;
}

}  // namespace mq::platform

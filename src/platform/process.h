#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bounded_text.h"
#include "platform/result.h"

namespace mq::platform {

// Scheduling class of a started tool. Windows: below normal / normal / above normal priority
// class; elsewhere the nice values of nice_value().
enum class ProcessPriority { normal, low, high };

// "low" and "high" name their classes; any other label means normal.
ProcessPriority priority_from_label(std::string_view label);
std::string_view priority_label(ProcessPriority priority);
// 10 for low, -5 for high, 0 for normal.
int nice_value(ProcessPriority priority);

// How a child process is started. Every tool start of the program goes through these options.
struct ProcessOptions {
    ProcessPriority priority = ProcessPriority::normal;
    // Windows: no console window, and a window the tool opens starts hidden. No effect elsewhere.
    bool no_console = true;
    // Empty: the current folder.
    std::filesystem::path working_dir;
    // Standard error goes into the standard output pipe; the error pipe is empty.
    bool merge_stderr = false;
    // "NAME=value" entries replacing the whole environment; none: inherited.
    std::optional<std::vector<std::string>> environment;
    // Told (on the starting thread, once per start) when the priority could not be applied; the
    // child then runs at the priority it inherited and the start goes on.
    std::function<void(const std::string&)> log;
    // What Process::run keeps of each stream; the rest is counted in ProcessRun. Standard output
    // carries documents (a prober's JSON, a packet list), standard error messages.
    OutputBound out_bound{32u << 20};
    OutputBound err_bound{64u << 10, 500};
    // The tool starts programs meant to outlive it (an opener starting the user's browser): what
    // it leaves running is not ended with it nor with this program. Every other child, and what
    // it starts, ends when this program ends (also on SIGTERM, see
    // end_children_on_termination_signals) and when the tool itself ends.
    bool leaves_programs_running = false;
};

// Ends every running child of the program (and what each started) when the program receives
// SIGTERM, SIGINT or SIGHUP, then lets the signal end the program as before. Signals that already
// have a handler keep it. Windows: nothing to do, each child's job ends with the program.
void end_children_on_termination_signals();

enum class ProcessStream { out, err };

// One line of a stream, decoded as UTF-8 with replacement, without its end (LF, CR LF or a lone
// CR). The view lives only during the call. A line longer than kMaxLineBytes (utf8_decoder.h)
// arrives in pieces of at most that size.
using LineHandler = std::function<void(std::string_view line)>;

// Where the lines of the two streams go; a stream without a handler is read and dropped.
struct LineHandlers {
    LineHandler out;
    LineHandler err;
};

// How a pump_lines call ended.
enum class PumpEnd {
    streams_ended,  // both pipes reached their end (every writer closed them)
    timed_out,      // the time-out passed; call again to go on reading
    closed          // close_pipes was called
};

// A streamed run to completion (see Process::stream).
struct StreamedRun {
    int exit_code = 0;       // death by signal: minus the signal number
    bool timed_out = false;  // killed after the time-out
    bool stopped = false;    // killed because the stop token was triggered
};

// A run to completion: exit code (death by signal: minus the signal number), both outputs
// decoded as UTF-8 with replacement and with CR LF and lone CR turned into LF, each holding its
// first lines within the options' bound.
struct ProcessRun {
    int exit_code = 0;
    std::string out;
    std::string err;
    bool timed_out = false;  // killed after the time-out; out and err hold what came before
    std::size_t out_lines_dropped = 0;  // lines beyond the bound, read and not kept
    std::size_t err_lines_dropped = 0;
};

// One child process: argument vector (never a shell; a program name without a folder is
// searched in PATH), standard input from the null device, standard output and standard error
// on two pipes, in a process group of its own. The start costs the same whatever our own size
// (posix_spawn; the priority is in place before the tool's first instruction and all its
// threads inherit it).
//
// Reading: each pipe is read by exactly one thread at a time, through one of read_lines,
// read_line or read_chunk for that stream, or pump_lines for both; never two of them at once on
// one stream. wait_for, exit_code, terminate, kill, stop and close_pipes may be called from any
// thread at any time (signals go to the process group; reaping is done once, under a lock).
// Destroying a running Process kills it and reaps it within a bounded time; readers must have
// finished by then.
//
// Usage, a tool whose stderr lines are parsed as they come and which any thread may stop:
//
//     auto started = Process::start({ffmpeg, "-i", path, "-f", "null", "-"}, options);
//     if (!started) return started.error();
//     std::shared_ptr<Process> proc = std::move(*started);   // shared with whoever may stop it
//     std::thread reader([proc, &parser] {
//         proc->read_lines(ProcessStream::err, [&](std::string_view line) { parser.feed(line); });
//     });
//     while (!proc->wait_for(200ms)) { /* progress, time-out, stop checks */ }
//     // Another thread: proc->stop(250ms) or proc->kill(), then proc->close_pipes().
//     reader.join();   // or join with a time-out and close_pipes() when it does not end
//
// Or the whole run on the calling thread with lines handed on as they arrive:
//
//     auto run = Process::stream(args, options, {.out = on_out_line, .err = on_err_line},
//                                30s, stop_token);
class Process {
public:
    // A program that cannot be found or started is an error result (code "not_found",
    // "bad_working_dir" or "start_failed"), never an exception.
    static Result<std::unique_ptr<Process>> start(const std::vector<std::string>& args,
                                                  const ProcessOptions& options = {});

    // Starts a process that outlives this one and is never our child (no zombie); its pid.
    static Result<int> start_detached(const std::vector<std::string>& args,
                                      const ProcessOptions& options = {});

    // Runs to the end while reading both pipes at once, so a child filling one pipe cannot
    // block. After the time-out the process (and what it started) is killed and the result
    // carries timed_out with the output read so far. No time-out: waits for the end.
    static Result<ProcessRun> run(const std::vector<std::string>& args,
                                  const ProcessOptions& options = {},
                                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The same run, with each line of either stream handed to its handler on the calling thread
    // as it arrives; nothing is collected. A stop requested on `stop` (from any thread) kills the
    // process and the run returns within a bounded time. A start failure is the error result.
    static Result<StreamedRun> stream(const std::vector<std::string>& args,
                                      const ProcessOptions& options, const LineHandlers& handlers,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      std::stop_token stop = {});

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    int pid() const;

    // Reads one stream on the calling thread and hands each line to `on_line` as it arrives;
    // returns at the end of the stream or after close_pipes (the unterminated rest, if any, is
    // handed on at the end).
    void read_lines(ProcessStream stream, const LineHandler& on_line);

    // Reads both streams on the calling thread, handing lines on as they arrive, until both end,
    // close_pipes is called or the time-out passes (no time-out: no limit but those two).
    PumpEnd pump_lines(const LineHandlers& handlers,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Next piece of decoded text; nullopt at the end of the stream (or after close_pipes).
    std::optional<std::string> read_chunk(ProcessStream stream);
    // Next line without its end (LF, CR LF or a lone CR); the last unterminated piece counts as
    // a line; nullopt at the end of the stream.
    std::optional<std::string> read_line(ProcessStream stream);

    // The exit code once the process has ended, nullopt while it runs after `timeout`.
    std::optional<int> wait_for(std::chrono::milliseconds timeout);
    std::optional<int> exit_code();  // non-blocking
    bool running();

    // Ask to end (SIGTERM) and force the end (SIGKILL; Windows: TerminateProcess for both).
    // Both reach what the process started itself as well.
    void terminate();
    void kill();
    // terminate, wait up to `grace`, then kill and wait a bounded time; the exit code or nullopt
    // when even the kill did not end it in time.
    std::optional<int> stop(std::chrono::milliseconds grace);

    // Readers blocked on the pipes return end of stream; later reads also do.
    void close_pipes();

    struct Impl;

private:
    explicit Process(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mq::platform

/*
 * Runs external tools by two routes and gives both the same kind of result: finished and timed-out
 * runs become a ToolOutput, reported failures become an error.
 */
#include "engine/tool_runner.h"

#include "core/logged_subprocess_runner.h"

namespace mq::engine {

Result<ToolOutput> DirectToolRunner::run(const ToolRequest& request) const {
    auto done = platform::Process::run(request.command, request.options, request.timeout);
    if (!done) return done.error();
    return ToolOutput{done->exit_code, std::move(done->out), std::move(done->err), done->timed_out};
}

Result<ToolOutput> LoggedToolRunner::run(const ToolRequest& request) const {
    try {
        // The logged runner takes the time-out in fractional seconds, so 1500 ms become 1.5.
        const double seconds = std::chrono::duration<double>(request.timeout).count();
        core::CompletedRun done =
            runner_.run(request.command, seconds, request.purpose, request.options);
        // A time-out arrives as an exception, so a normal return is always a finished run.
        return ToolOutput{done.exit_code, std::move(done.out), std::move(done.err), false};
    } catch (const core::SubprocessTimeout& late) {
        // The logged runner does not report the exit code of the killed run.
        return ToolOutput{-1, late.out, late.err, true};
    } catch (const core::SubprocessError& failed) {
        return make_error(failed.code(), failed.what());
    }
}

}  // namespace mq::engine

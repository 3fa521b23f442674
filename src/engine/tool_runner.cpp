#include "engine/tool_runner.h"

#include "core/logged_subprocess_runner.h"

namespace mq::engine {

RunTool logged_ffprobe_runner(core::LoggedSubprocessRunner& runner) {
    return [&runner](const CommandLine& command,
                     std::chrono::seconds timeout) -> std::optional<ToolOutput> {
        try {
            const core::CompletedRun run =
                runner.run_ffprobe(command, static_cast<double>(timeout.count()));
            return ToolOutput{run.exit_code, run.out, run.err};
        } catch (const core::SubprocessError&) {
            return std::nullopt;
        }
    };
}

}  // namespace mq::engine

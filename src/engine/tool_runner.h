#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "engine/media_tools.h"

namespace mq::core {
class LoggedSubprocessRunner;
}

namespace mq::engine {

struct ToolOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs a tool's command line to completion and returns its exit code and output, or nothing
// when it could not be started or outlived `timeout`. The application fills it with the
// logged subprocess runner; tests with a plain runner or canned output.
using RunTool = std::function<std::optional<ToolOutput>(const CommandLine& command,
                                                        std::chrono::seconds timeout)>;

// Prober runs through the logged runner's prober entry with the standard start options; a
// start failure or time-out (logged by the runner) gives nothing. `runner` must outlive it.
RunTool logged_ffprobe_runner(core::LoggedSubprocessRunner& runner);

}  // namespace mq::engine

#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "engine/media_tools.h"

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

}  // namespace mq::engine

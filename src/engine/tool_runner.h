#pragma once

#include <chrono>
#include <string>

#include "engine/media_tools.h"
#include "platform/process.h"
#include "platform/result.h"

namespace mq::core {
class LoggedSubprocessRunner;
}

namespace mq::engine {

// One run of an external tool: its command line, the purpose word the logged runner writes to
// subprocess.log, the time-out and the start options.
struct ToolRequest {
    CommandLine command;
    std::string purpose = "subprocess";
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    platform::ProcessOptions options;
};

// A run to its end or to its time-out.
struct ToolOutput {
    int exit_code = -1;
    std::string out;
    std::string err;
    bool timed_out = false;  // killed after the time-out; out and err hold what came before
};

// The one way every layer runs a tool to completion: the engine's measuring pass, the tool
// manager's and the application's version queries. Passed by reference to whoever needs it, so
// a missing runner does not compile. Any thread may call run; runs may overlap.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    // A tool that cannot be started is an error; a time-out is an output with timed_out set; a
    // non-zero exit code is no error.
    virtual Result<ToolOutput> run(const ToolRequest& request) const = 0;
};

// Starts tools straight through the process class.
class DirectToolRunner final : public ToolRunner {
public:
    Result<ToolOutput> run(const ToolRequest& request) const override;
};

// Starts tools through the debug runtime's logged runner (START, END or TIMEOUT with the
// output in subprocess.log). `runner` must outlive this object.
class LoggedToolRunner final : public ToolRunner {
public:
    explicit LoggedToolRunner(core::LoggedSubprocessRunner& runner) : runner_(runner) {}
    Result<ToolOutput> run(const ToolRequest& request) const override;

private:
    core::LoggedSubprocessRunner& runner_;
};

}  // namespace mq::engine

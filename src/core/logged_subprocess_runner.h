#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace mq::core {

class DebugLogger;

// A command run to its end: exit code and both outputs as text (UTF-8, line ends as LF).
struct CompletedRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

// The command could not be started or run (missing program, bad working folder, ...).
class SubprocessError : public std::runtime_error {
public:
    SubprocessError(std::string code, const std::string& message)
        : std::runtime_error(message), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// The command ran past its time-out and was killed; holds what it printed until then.
class SubprocessTimeout : public SubprocessError {
public:
    SubprocessTimeout(const std::string& message, double timeout_seconds, std::string out,
                      std::string err)
        : SubprocessError("timeout", message),
          timeout_seconds(timeout_seconds),
          out(std::move(out)),
          err(std::move(err)) {}
    double timeout_seconds;
    std::string out;
    std::string err;
};

// Runs an external command to its end and records START, END or TIMEOUT with the (shortened)
// output in subprocess.log. Any thread may run commands; runs may overlap.
class LoggedSubprocessRunner {
public:
    explicit LoggedSubprocessRunner(DebugLogger& logger);

    // `options` carries the working folder, the environment and the start options
    // (priority, no console). A non-zero exit code is no error. Throws SubprocessTimeout after
    // a time-out and SubprocessError when the command cannot be started, after logging.
    CompletedRun run(const std::vector<std::string>& command,
                     std::optional<double> timeout_seconds = std::nullopt,
                     std::string_view purpose = "subprocess",
                     platform::ProcessOptions options = {});

    CompletedRun run_ffprobe(const std::vector<std::string>& command,
                             std::optional<double> timeout_seconds = std::nullopt,
                             platform::ProcessOptions options = {});

private:
    DebugLogger& logger_;
};

// At most 4000 characters, else the first 4000, a line feed and "...[gekürzt]...".
std::string shorten_output(std::string_view text);

}  // namespace mq::core

/*
 * Runs a command through platform::Process and brackets it with log entries. Each run writes START
 * first, then ends in one of three ways: a start failure is logged and thrown, a time-out is
 * logged and thrown with the output so far, and anything else is logged as END and returned. The
 * log gets escaped and shortened copies, while the process gets the original arguments and the
 * caller the full output.
 */
#include "core/logged_subprocess_runner.h"

#include <fmt/format.h>

#include <chrono>

#include "core/debug_logger.h"
#include "core/log_text.h"
#include "platform/utf8_path.h"

namespace mq::core {
namespace {

constexpr std::size_t kMaxLoggedCharacters = 4000;

// Joins with single spaces and adds no quotes, so an argument that holds a space can't be told
// from two arguments. The result serves for log and error text only; the process is started from
// the vector.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (10xxxxxx). The cut falls on
// the first byte of character 4001, so no multi-byte character is split, and a text of exactly
// 4000 characters comes back without the mark.
std::string shorten_output(std::string_view text) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
        if (characters == kMaxLoggedCharacters) {
            return std::string(text.substr(0, i)) + "\n...[gekürzt]...";
        }
        ++characters;
    }
    return std::string(text);
}

LoggedSubprocessRunner::LoggedSubprocessRunner(DebugLogger& logger) : logger_(logger) {}

CompletedRun LoggedSubprocessRunner::run(const std::vector<std::string>& command,
                                         std::optional<double> timeout_seconds,
                                         std::string_view purpose,
                                         platform::ProcessOptions options) {
    const auto start = std::chrono::steady_clock::now();
    // A line feed in a file name must not split the log line.
    const std::string joined = log_name(join(command));
    const std::string timeout_text =
        timeout_seconds ? fmt::format("{}", *timeout_seconds) : "keiner";
    logger_.info(fmt::format("START {} | cwd={} | timeout={} | cmd={}", purpose,
                             platform::path_to_utf8(options.working_dir), timeout_text, joined),
                 "subprocess");
    // A log callback set by the caller is kept; only without one do the process layer's messages
    // go to this logger as warnings.
    if (!options.log) {
        options.log = [this](const std::string& line) { logger_.warning(line, "subprocess"); };
    }
    std::optional<std::chrono::milliseconds> timeout;
    if (timeout_seconds) {
        // The cast drops fractions of a millisecond: 1.5 s gives 1500 ms, 0.0004 s gives 0 ms.
        timeout = std::chrono::milliseconds(static_cast<long long>(*timeout_seconds * 1000.0));
    }

    Result<platform::ProcessRun> result = platform::Process::run(command, options, timeout);
    if (!result) {
        try {
            // The error is thrown and caught on the spot so that the logger is called while it is
            // the current exception; the bare throw below then passes the same SubprocessError on.
            throw SubprocessError(result.error().code, result.error().message);
        } catch (...) {
            logger_.exception(fmt::format("Fehler in LoggedSubprocessRunner bei {}", purpose));
            throw;
        }
    }
    platform::ProcessRun& finished = *result;
    const double duration = seconds_since(start);
    // Checked before END is written, so a run that timed out leaves a TIMEOUT entry and its exit
    // code is not reported.
    if (finished.timed_out) {
        logger_.error(
            fmt::format("TIMEOUT {} | duration={:.3f}s | cmd={}\nSTDOUT:\n{}\nSTDERR:\n{}", purpose,
                        duration, joined, shorten_output(finished.out),
                        shorten_output(finished.err)),
            "subprocess");
        // Reading *timeout_seconds relies on timed_out being set only for runs that were given a
        // time-out.
        throw SubprocessTimeout(
            fmt::format("Zeitüberschreitung nach {} s: {}", timeout_text, joined), *timeout_seconds,
            std::move(finished.out), std::move(finished.err));
    }
    logger_.info(fmt::format("END {} | rc={} | duration={:.3f}s\nSTDOUT:\n{}\nSTDERR:\n{}", purpose,
                             finished.exit_code, duration, shorten_output(finished.out),
                             shorten_output(finished.err)),
                 "subprocess");
    return CompletedRun{finished.exit_code, std::move(finished.out), std::move(finished.err)};
}

CompletedRun LoggedSubprocessRunner::run_ffprobe(const std::vector<std::string>& command,
                                                 std::optional<double> timeout_seconds,
                                                 platform::ProcessOptions options) {
    return run(command, timeout_seconds, "ffprobe", std::move(options));
}

}  // namespace mq::core

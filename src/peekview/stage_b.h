#pragma once

// Stage B: the prober run over the file as a validation pass; its exit code and error output
// become a verdict with one sentence of the companion's catalog.

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

namespace mq::peekview {

inline constexpr int FFPROBE_TIMEOUT_SECONDS = 30;

struct StageBResult {
    std::string status;   // ok, warn or err
    std::string finding;  // the sentence in the given language
};

// The sentence for a failed run, by the first matching phrase of the error output.
std::string _interpret_ffprobe_error(std::string_view error_output, std::string_view language);

// Synchronous. The prober's standard output is drained while it runs (so a large answer cannot
// stall it until the time-out); a stop request ends the tool at once and reports a timeout.
StageBResult _run_ffprobe_precheck(
    const std::filesystem::path& ffprobe, const std::filesystem::path& file,
    std::string_view language, std::stop_token stop = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(FFPROBE_TIMEOUT_SECONDS));

}  // namespace mq::peekview

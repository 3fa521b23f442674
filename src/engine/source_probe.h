#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace mq::engine {

// Exit codes of the source-probe child mode.
inline constexpr int SOURCE_PROBE_OK = 0;
inline constexpr int SOURCE_PROBE_MISSING = 1;
inline constexpr int SOURCE_PROBE_TOO_SLOW = 2;
inline constexpr int SOURCE_PROBE_ERROR = 3;
inline constexpr int SOURCE_PROBE_BAD_ARGUMENTS = 9;

bool has_source_probe_flag(const std::vector<std::string>& args);

// The child side: args are the arguments after the program path. Reads up to 1024 bytes of
// the path given after "--source-probe" and returns the exit code; the time-out (seconds,
// default 4.0) follows the path. The clock is the monotonic one unless a test gives its own.
// On success the identity of the file read (platform::identity_text) goes to `identity_out`,
// one line, so that the parent can tell a replaced file from the one it began with.
int run_source_probe_cli(const std::vector<std::string>& args,
                         std::function<std::chrono::steady_clock::time_point()> now = {},
                         std::ostream* identity_out = nullptr);

}  // namespace mq::engine

/*
 * Tests from a child process whether a source can be opened and read, and answers with an exit
 * code. The arguments after the flag give the path and an optional time-out, and the clock is
 * tested once after the open and once after the read. On success the file's identity is written as
 * well.
 */
#include "engine/source_probe.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>

#include "core/text_util.h"
#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::engine {
namespace {

constexpr const char* kFlag = "--source-probe";

// The whole trimmed text must be a number: "4.5" gives 4.5, while "4s", a blank text or a value
// out of range gives nothing.
std::optional<double> parse_seconds(const std::string& text) {
    const std::string t = core::trimmed(text);
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(t.c_str(), &end);
    if (end != t.c_str() + t.size() || errno == ERANGE) return std::nullopt;
    return value;
}

}  // namespace

bool has_source_probe_flag(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), kFlag) != args.end();
}

int run_source_probe_cli(const std::vector<std::string>& args,
                         std::function<std::chrono::steady_clock::time_point()> now,
                         std::ostream* identity_out) {
    if (!now) now = [] { return std::chrono::steady_clock::now(); };
    const auto flag = std::find(args.begin(), args.end(), kFlag);
    // The path is required; arguments after the time-out are ignored.
    if (flag == args.end() || flag + 1 == args.end()) return SOURCE_PROBE_BAD_ARGUMENTS;
    double timeout = 4.0;
    if (flag + 2 != args.end()) {
        const auto parsed = parse_seconds(*(flag + 2));
        if (!parsed) return SOURCE_PROBE_BAD_ARGUMENTS;
        timeout = *parsed;
    }
    const auto started = now();
    // Measures only after a step has returned; it does not break off an open or read that hangs.
    const auto too_slow = [&] {
        return std::chrono::duration<double>(now() - started).count() > timeout;
    };
    try {
        const std::filesystem::path path = platform::path_from_utf8(core::trimmed(*(flag + 1)));
        // Opened without blocking: a FIFO or device under the name never stalls the child.
        auto file = platform::ReadableFile::open(path);
        if (!file) {
            return file.error().code == platform::READ_MISSING ||
                           file.error().code == platform::READ_NOT_REGULAR
                       ? SOURCE_PROBE_MISSING
                       : SOURCE_PROBE_ERROR;
        }
        if (too_slow()) return SOURCE_PROBE_TOO_SLOW;
        if (!file->read_at(0, 1024)) return SOURCE_PROBE_ERROR;
        if (too_slow()) return SOURCE_PROBE_TOO_SLOW;
        // Written after the last time test, so the line appears only together with
        // SOURCE_PROBE_OK.
        if (identity_out) *identity_out << platform::identity_text(file->identity()) << '\n';
        return SOURCE_PROBE_OK;
    } catch (...) {
        return SOURCE_PROBE_ERROR;
    }
}

}  // namespace mq::engine

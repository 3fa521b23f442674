#pragma once

// Whether a media file can be read before and while it is checked. A local file is tested by
// reading a few bytes in-process; a network file in a child process (the program itself with
// --source-probe), so that a hanging share blocks only the child and the caller waits a
// bounded time.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/bounded_read.h"

namespace mq::core {
class AppLog;
class LoggedSubprocessRunner;
}  // namespace mq::core

namespace mq::engine {

using json = nlohmann::ordered_json;

inline constexpr double SOURCE_PROBE_TIMEOUT_SECONDS = 4.0;
inline constexpr std::size_t SOURCE_SAMPLE_BYTES = 4096;

struct MediaSourceInfo {
    std::string path;
    bool is_unc = false;
    bool is_network = false;
    bool exists = false;
    bool is_file = false;
    std::optional<std::uintmax_t> size;
    std::string root;
    std::optional<std::string> probe_error;
    std::optional<std::uintmax_t> sample_bytes_read;
    // Taken from the file opened by a successful probe (for a network path: reported by the
    // child); the monitor compares it with the one of its first probe.
    std::optional<platform::FileIdentity> identity;

    bool networked() const { return is_network || is_unc; }
};

json to_json(const MediaSourceInfo& info);

struct SourceAccess {
    bool ok = false;
    std::string detail;
    MediaSourceInfo info;
};

// A path beginning with a backslash, or one on a network mount or drive. Reads no file system.
bool _looks_like_network_path(const std::string& path);
bool _is_network_source_path(const std::string& path);

// Network flags from the path; for a local path existence, kind and size from the file system.
// A network path is described from its text alone: asking a hung share about it would block
// the caller, so only the child probe (`_probe_media_source_access`) learns more of it.
MediaSourceInfo _describe_media_source(const std::string& path);

// "Quelle: {type} | Root: {root} | Grösse: {size} Bytes | Pfad: {path}".
std::string _format_source_info(const MediaSourceInfo& info);

// What the --source-probe child answered: its exit code (-1 when it did not end by itself), the
// detail text, and the identity of the file it read.
struct ChildProbeAnswer {
    bool ok = false;
    int exit_code = -1;
    std::string detail;
    std::optional<platform::FileIdentity> identity;
};

// The source tests of the pre-check, the check start and each decoder stage. Any thread.
class MediaSourceGuard {
public:
    // `self_executable` is started with --source-probe for network paths. The network test is
    // replaceable for tests; by default the platform's mount or drive test.
    MediaSourceGuard(core::LoggedSubprocessRunner& runner, core::AppLog& log,
                     std::string self_executable,
                     std::function<bool(const std::string&)> is_network = {});

    bool looks_like_network_path(const std::string& path) const;
    MediaSourceInfo describe(const std::string& path) const;

    // Network or UNC: the child probe first, and what it reports fills the description; local:
    // reads up to `sample_bytes` (at least 1) through the non-blocking reader.
    SourceAccess _probe_media_source_access(const std::string& path,
                                            std::size_t sample_bytes = SOURCE_SAMPLE_BYTES) const;
    // The child probe, waited for at most max(timeout + 1 s, 5 s).
    ChildProbeAnswer probe_child(const std::string& path,
                                 double timeout_seconds = SOURCE_PROBE_TIMEOUT_SECONDS) const;
    // (ok, detail) of the child probe.
    std::pair<bool, std::string> _probe_media_source_access_subprocess(
        const std::string& path, double timeout_seconds = SOURCE_PROBE_TIMEOUT_SECONDS) const;
    // Probes and logs; on failure throws SourceAccessError when `raise_on_error` is set.
    SourceAccess _ensure_media_source_access(const std::string& path, const std::string& purpose,
                                             bool raise_on_error = true) const;

    core::AppLog& log() const { return log_; }

private:
    core::LoggedSubprocessRunner& runner_;
    core::AppLog& log_;
    std::string self_executable_;
    std::function<bool(const std::string&)> is_network_;
};

// "4.0" for whole seconds, else the shortest decimal form: the child's time-out argument.
std::string format_probe_seconds(double seconds);

}  // namespace mq::engine

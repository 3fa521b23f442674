/*
 * Describes a media path and checks that the file behind it can be read. A path is first
 * classified as local or network, because that decides who may ask about the file: local files are
 * examined and sampled in this process, while network files are left to a child process of the
 * same executable that runs under a time limit. Both ways fill the same access record, with a
 * success flag, a detail text and the file's description. The ensuring call builds on the probe,
 * logs its outcome and turns a failure into an exception if asked to.
 */
#include "engine/media_source.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "core/app_log.h"
#include "core/log_text.h"
#include "core/logged_subprocess_runner.h"
#include "core/text_util.h"
#include "engine/result_records.h"
#include "engine/source_probe.h"
#include "platform/network_path.h"
#include "platform/utf8_path.h"

namespace mq::engine {
namespace {

namespace fs = std::filesystem;

// Shared by the local and the child probe, so success reads the same for both.
constexpr const char* kReachable = "Quelle ist erreichbar.";

// Looks at the trimmed text alone. A single leading backslash is enough; the rest of the path is
// not examined.
bool begins_with_backslash(const std::string& path) {
    const std::string t = core::trimmed(path);
    return !t.empty() && t.front() == '\\';
}

// A leading backslash settles the matter without asking the platform, and a blank path counts as
// local.
bool network_by_platform(const std::string& path) {
    const std::string t = core::trimmed(path);
    if (t.empty()) return false;
    if (t.front() == '\\') return true;
    return platform::is_network_path(t);
}

// Failures end up in `probe_error` instead of being thrown. For a networked path only the path,
// the two flags and the root are filled; `exists` and `is_file` then say nothing about the file
// until a child has answered.
MediaSourceInfo describe_with(const std::string& path, bool is_network) {
    MediaSourceInfo info;
    info.path = path;
    info.is_unc = begins_with_backslash(path);
    info.is_network = is_network;
    try {
        const fs::path p = platform::path_from_utf8(path);
        // The root is taken from the path text without file access, so it can be set before the
        // network check.
        info.root = platform::path_to_utf8(p.root_path());
        // A hung share blocks every question about its files: only the child asks those.
        if (info.networked()) return info;
        std::error_code ec;
        const fs::file_status status = fs::status(p, ec);
        // A missing file is an ordinary answer, not an error: `exists` becomes false and
        // `probe_error` stays unset. Other errors, such as denied access, are recorded and end the
        // description.
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            info.probe_error = ec.message();
            return info;
        }
        // Both questions are answered from the status already fetched, so they describe the same
        // moment and need no further file access.
        info.exists = fs::exists(status);
        info.is_file = fs::is_regular_file(status);
        if (info.exists && info.is_file) {
            const auto size = fs::file_size(p, ec);
            // If only the size query fails, `exists` and `is_file` stay true while the size
            // remains unset.
            if (ec) {
                info.probe_error = ec.message();
            } else {
                info.size = size;
            }
        }
    } catch (const std::exception& e) {
        info.probe_error = e.what();
    }
    return info;
}

}  // namespace

// An unknown size is written as null, but `probe_error` and `sample_bytes_read` are left out when
// unset, so readers must expect those keys to be absent.
json to_json(const MediaSourceInfo& info) {
    json j = json::object();
    j["path"] = info.path;
    j["is_unc"] = info.is_unc;
    j["is_network"] = info.is_network;
    j["exists"] = info.exists;
    j["is_file"] = info.is_file;
    j["size"] = info.size ? json(*info.size) : json(nullptr);
    j["root"] = info.root;
    if (info.probe_error) j["probe_error"] = *info.probe_error;
    if (info.sample_bytes_read) j["sample_bytes_read"] = *info.sample_bytes_read;
    return j;
}

// Relies on the platform's classification alone; a classifier handed to a MediaSourceGuard has no
// influence here.
bool _looks_like_network_path(const std::string& path) {
    return network_by_platform(path);
}

bool _is_network_source_path(const std::string& path) {
    return network_by_platform(path);
}

MediaSourceInfo _describe_media_source(const std::string& path) {
    return describe_with(path, network_by_platform(path));
}

// Tests whether a size is present, not its value, so an empty file shows 0 and only a missing size
// shows "unbekannt".
std::string _format_source_info(const MediaSourceInfo& info) {
    const std::string type = info.networked() ? "Netzlaufwerk/UNC" : "lokaler Datenträger";
    const std::string size = info.size ? std::to_string(*info.size) : "unbekannt";
    return fmt::format("Quelle: {} | Root: {} | Grösse: {} Bytes | Pfad: {}", type,
                       info.root.empty() ? "-" : core::log_name(info.root), size,
                       info.path.empty() ? "-" : core::log_name(info.path));
}

// Formats the time limit passed to the child on its command line. Whole numbers keep one decimal,
// so 5 becomes "5.0", while 2.5 stays "2.5". Values from 1e15 upwards and non-finite ones take the
// general format.
std::string format_probe_seconds(double seconds) {
    if (std::isfinite(seconds) && seconds == std::floor(seconds) && std::fabs(seconds) < 1e15) {
        return fmt::format("{:.1f}", seconds);
    }
    return fmt::format("{}", seconds);
}

MediaSourceGuard::MediaSourceGuard(core::LoggedSubprocessRunner& runner, core::AppLog& log,
                                   std::string self_executable,
                                   std::function<bool(const std::string&)> is_network)
    : runner_(runner),
      log_(log),
      self_executable_(std::move(self_executable)),
      is_network_(std::move(is_network)) {}

// A classifier given to the constructor replaces the platform's check, but the rules for blank
// paths and leading backslashes still come first.
bool MediaSourceGuard::looks_like_network_path(const std::string& path) const {
    if (!is_network_) return network_by_platform(path);
    const std::string t = core::trimmed(path);
    if (t.empty()) return false;
    if (t.front() == '\\') return true;
    try {
        // A classifier that throws counts as "not network", and the path is then handled in this
        // process like a local one.
        return is_network_(t);
    } catch (...) {
        return false;
    }
}

MediaSourceInfo MediaSourceGuard::describe(const std::string& path) const {
    return describe_with(path, looks_like_network_path(path));
}

// The classification made by describe() picks the branch. `sample_bytes` applies to local files
// only; the child probe has its own fixed time limit and takes no sample size.
SourceAccess MediaSourceGuard::_probe_media_source_access(const std::string& path,
                                                          std::size_t sample_bytes) const {
    SourceAccess result;
    result.info = describe(path);
    MediaSourceInfo& info = result.info;
    if (info.networked()) {
        ChildProbeAnswer answer = probe_child(path, SOURCE_PROBE_TIMEOUT_SECONDS);
        if (answer.ok) {
            info.exists = true;
            info.is_file = true;
            info.sample_bytes_read = 1;
            // The child can succeed without a usable identity. The size then stays unset although
            // the access counts as ok.
            if (answer.identity) {
                info.size = answer.identity->size;
                info.identity = answer.identity;
            }
        } else {
            // Copied here, before the detail is moved into the result below.
            info.probe_error = answer.detail;
        }
        result.ok = answer.ok;
        result.detail = std::move(answer.detail);
        return result;
    }
    // Also reached when the status query failed for another reason; `probe_error` then still holds
    // the actual cause.
    if (!info.exists) {
        result.detail = "Datei existiert nicht oder Quelle ist derzeit nicht erreichbar.";
        return result;
    }
    if (!info.is_file) {
        result.detail = "Pfad ist keine regulaere Datei.";
        return result;
    }
    try {
        // Opened without blocking and checked on the handle: a name swapped for a FIFO since
        // the description cannot stall the caller.
        auto file = platform::ReadableFile::open(platform::path_from_utf8(path));
        if (!file) {
            result.detail = file.error().code == platform::READ_MISSING
                                ? "Datei existiert nicht oder Quelle ist derzeit nicht erreichbar."
                            : file.error().code == platform::READ_NOT_REGULAR
                                ? "Pfad ist keine regulaere Datei."
                                : file.error().message;
            info.probe_error = result.detail;
            return result;
        }
        // At least one byte is requested even if `sample_bytes` is 0, so that a read really takes
        // place.
        auto sample = file->read_at(0, std::max<std::size_t>(1, sample_bytes));
        // Thrown so that the handler below fills both the detail and `probe_error` for a failed
        // read.
        if (!sample) throw std::runtime_error(sample.error().message);
        // Size and identity come from the open handle and replace the earlier description, so they
        // belong to the very file that was sampled.
        info.size = file->size();
        info.identity = file->identity();
        info.sample_bytes_read = static_cast<std::uintmax_t>(sample->size());
        result.ok = true;
        result.detail = kReachable;
    } catch (const std::exception& e) {
        result.detail = e.what();
        info.probe_error = result.detail;
    }
    return result;
}

// Runs this program again in its probe mode and translates the exit code into an answer. Failures
// to run the child are logged and returned as a detail text, so callers check `ok` rather than
// catch.
ChildProbeAnswer MediaSourceGuard::probe_child(const std::string& path,
                                               double timeout_seconds) const {
    const std::vector<std::string> command = {self_executable_, "--source-probe", path,
                                              format_probe_seconds(timeout_seconds)};
    ChildProbeAnswer answer;
    try {
        // The runner waits one second longer than the child's own limit, and at least 5 seconds,
        // so the child has time to report a timeout itself. A limit of 10 gives 11, a limit of 2
        // gives 5.
        const core::CompletedRun run =
            runner_.run(command, std::max(timeout_seconds + 1.0, 5.0), "network_source_probe");
        answer.exit_code = run.exit_code;
        switch (run.exit_code) {
            case SOURCE_PROBE_OK:
                answer.ok = true;
                answer.detail = kReachable;
                answer.identity = platform::identity_from_text(core::trimmed(run.out));
                return answer;
            case SOURCE_PROBE_MISSING:
                answer.detail = "Datei existiert nicht oder ist nicht erreichbar.";
                return answer;
            case SOURCE_PROBE_TOO_SLOW:
                answer.detail = "Zeitüberschreitung bei der Netzwerk-Quellenprüfung.";
                return answer;
            default:
                break;
        }
        // For any other exit code the child's error output serves as the detail, then its standard
        // output, then a fixed word, so the detail is not left empty.
        answer.detail = core::trimmed(run.err);
        if (answer.detail.empty()) answer.detail = core::trimmed(run.out);
        if (answer.detail.empty()) answer.detail = "unknown";
        return answer;
    } catch (const std::exception& e) {
        log_.log_exception_to_files("Fehler in der Netzwerk-Quellenprüfung per Hilfsprozess",
                                    std::current_exception());
        answer.detail = e.what();
        return answer;
    }
}

// Gives just the outcome and the text for a time limit chosen by the caller; the identity and exit
// code are dropped.
std::pair<bool, std::string> MediaSourceGuard::_probe_media_source_access_subprocess(
    const std::string& path, double timeout_seconds) const {
    ChildProbeAnswer answer = probe_child(path, timeout_seconds);
    return {answer.ok, std::move(answer.detail)};
}

// With `raise_on_error` false a failure is only logged, and the caller must look at `ok` in the
// returned record.
SourceAccess MediaSourceGuard::_ensure_media_source_access(const std::string& path,
                                                           const std::string& purpose,
                                                           bool raise_on_error) const {
    SourceAccess access = _probe_media_source_access(path);
    // Logged before the outcome is examined, so the description is on record for failures too.
    log_.debug_log(
        fmt::format("Quellenprüfung ({}) – {}", purpose, _format_source_info(access.info)));
    if (access.ok) {
        log_.debug_log(fmt::format("Quellenprüfung ({}) erfolgreich: {}", purpose, access.detail));
        return access;
    }
    const std::string line =
        fmt::format("Quellenprüfung ({}) fehlgeschlagen: {}", purpose, access.detail);
    log_.log(line);
    log_.log_subprocess_event("source", line);
    if (!raise_on_error) return access;
    if (access.info.networked()) {
        // The message for network sources is general; the specific detail is found in the log
        // lines written above.
        throw SourceAccessError(
            "Netzwerkquelle während der Prüfung nicht erreichbar oder instabil.");
    }
    throw SourceAccessError("Mediendatei nicht lesbar: " + access.detail);
}

}  // namespace mq::engine

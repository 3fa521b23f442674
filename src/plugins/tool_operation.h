#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mq::plugins {

// A failure of a tool operation, carrying the user-facing text that the installs put into
// their result and that the update error kinds classify.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the tool operations need from the tool manager: its operation log.
struct ToolLog {
    std::function<void(const std::string& line)> log;
    std::function<void(const std::string& context, const std::string& error)> log_exception;

    void operator()(const std::string& line) const {
        if (log) log(line);
    }
    void exception(const std::string& context, const std::string& error) const {
        if (log_exception)
            log_exception(context, error);
        else if (log)
            log(context + ": " + error);
    }
};

// One call of the install progress callback: kind "status" with an update status key, or
// kind "download" with the bytes received so far and the announced length (0 when none).
struct InstallProgressEvent {
    std::string kind;
    std::string status_key;
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};
// Runs on the installing thread; an exception from it ends the operation as a failure.
using InstallProgressCallback = std::function<void(const InstallProgressEvent&)>;

inline void report_status(const InstallProgressCallback& callback, const std::string& key) {
    if (callback) callback(InstallProgressEvent{"status", key, 0, 0});
}

// Result of every install; never thrown.
struct InstallResult {
    std::string status;  // "ok" or "error"
    bool verified = false;
    std::optional<std::string> installed_version;     // "ok" only
    std::optional<std::string> error;                 // "error" only
    std::optional<std::string> verification_details;  // FFmpeg, "ok"
    std::optional<std::string> asset_name;            // FFmpeg
    std::optional<std::string> asset_url;             // FFmpeg
    std::optional<std::string> backup_dir;            // FFmpeg: set when the backup folder exists
    std::string tools_dir;
    std::optional<std::string> root_dir;  // FFmpeg
    std::vector<std::string> log;

    bool ok() const { return status == "ok"; }
};

}  // namespace mq::plugins

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/module_manager.h"
#include "plugins/tool_downloads.h"
#include "plugins/tool_operation.h"

namespace mq::plugins {

struct FfmpegModuleEntry {
    std::string path;
    bool exists = false;
    std::optional<std::string> version;
    std::optional<std::string> first_line;  // first version line, a failure text, or nothing
    std::string source;                     // "plom", "kvex" or "unknown"
    std::string status;                     // "not_found", "incomplete" or "installed"
    std::string status_text;
};

// What is installed in the FFmpeg tool folder and from which publisher it came.
struct LocalModuleInventory {
    std::string root_dir;
    std::string tools_dir;
    std::string install_state;  // "missing", "partial" or "complete"
    std::string local_source;
    FfmpegModuleEntry ffmpeg;
    FfmpegModuleEntry ffprobe;
    bool has_any_modules = false;
};

// The publisher's current FFmpeg release as the release API names it.
struct FfmpegReleaseInfo {
    bool ok = false;
    std::string asset_name;
    std::string asset_url;
    std::optional<std::string> published_at;
    std::optional<std::string> release_name;
    std::optional<std::string> release_tag;
    std::string source;
    std::optional<std::string> error;
    std::string asset_digest;  // "sha256:<hex>" when the release names one
};

struct UpdateCheckResult {
    std::optional<LocalModuleInventory> local;  // empty when the check was refused
    std::optional<FfmpegReleaseInfo> remote;
    bool update_available = false;
    std::string status_text;
    bool download_required = false;
    std::string action = "none";  // "download", "update" or "none"
    bool remote_check_performed = false;
    std::vector<std::string> log;
    bool check_skipped = false;
    std::optional<std::string> remote_error;
    bool remote_version_compared = false;  // remote_version is meaningful only then
    std::optional<std::string> remote_version;
};

struct VersionLine {
    std::optional<std::string> version;
    std::optional<std::string> first_line;
};

// The FFmpeg operations of the tool manager: inventory, update check and install with backup,
// swap folder, validation run and rollback.
class FfmpegOperations {
public:
    explicit FfmpegOperations(ModuleManager& manager);

    std::filesystem::path get_binary_path(std::string_view name) const;
    std::filesystem::path get_ffmpeg_path() const { return get_binary_path("ffmpeg"); }
    std::filesystem::path get_ffprobe_path() const { return get_binary_path("ffprobe"); }
    std::filesystem::path get_ffplay_path() const { return get_binary_path("ffplay"); }

    VersionLine _read_version_line(const std::filesystem::path& executable);
    static std::string _detect_source(const std::optional<std::string>& version,
                                      const std::optional<std::string>& first_line);
    static bool _has_shared_dlls(const std::filesystem::path& folder);
    std::string _infer_local_install_state() const;
    LocalModuleInventory inspect_local_modules();
    FfmpegReleaseInfo _fetch_latest_release_info();
    UpdateCheckResult check_for_updates(bool remote_check = true);
    InstallResult perform_update(const InstallProgressCallback& progress = {});

    // A folder holding ffmpeg and ffprobe whose ffmpeg prints a version banner.
    bool folder_validates(const std::filesystem::path& folder);

private:
    ToolDownloads downloads() const;
    FfmpegModuleEntry inspect_entry(const std::string& tool, const std::string& state);
    void decide(UpdateCheckResult& result, const LocalModuleInventory& local,
                const FfmpegReleaseInfo& remote, bool remote_check);
    void install_into_tools_dir(const std::filesystem::path& bin_folder,
                                const FfmpegReleaseInfo& release,
                                const InstallProgressCallback& progress, InstallResult& result);

    ModuleManager& manager_;
};

// The second publisher's marker in its version banners.
inline constexpr std::string_view PLOM_DOMAIN_MARKER = "plom.builds";

}  // namespace mq::plugins

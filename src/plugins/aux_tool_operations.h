#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/module_manager.h"
#include "plugins/tool_downloads.h"
#include "plugins/tool_operation.h"

namespace mq::plugins {

// Whether a newer MediaInfo or Magika release than the installed one exists.
struct ToolUpdateStatus {
    std::optional<std::string> local_tag;
    std::optional<std::string> remote_tag;
    bool update_available = false;
    std::optional<std::string> error;
};

// The MediaInfo and Magika operations of the tool manager. Both installs stage the new tool
// beside its folder, validate it there and swap it in by rename, so a failed install leaves
// the working tool in place.
class AuxToolOperations {
public:
    explicit AuxToolOperations(ModuleManager& manager);

    std::filesystem::path get_mediainfo_tools_dir() const;
    std::filesystem::path get_mediainfo_path() const;
    std::filesystem::path get_magika_tools_dir() const;
    std::filesystem::path get_magika_path() const;

    std::optional<std::string> _read_mediainfo_version(const std::filesystem::path& executable);
    std::optional<std::string> _read_magika_version(const std::filesystem::path& executable);

    InstallResult perform_mediainfo_install(const InstallProgressCallback& progress = {});
    InstallResult perform_magika_install(const InstallProgressCallback& progress = {});

    // A folder whose MediaInfo ("mediainfo") or Magika ("magika") tool tells its version.
    bool folder_validates(std::string_view module, const std::filesystem::path& folder);

    ToolUpdateStatus check_mediainfo_update_status();
    ToolUpdateStatus check_magika_update_status();

    std::optional<Json> _resolve_magika_release(const Json& module_config);

    // Places the bundled runtime libraries beside magika; only Windows needs them, elsewhere
    // this reports itself as not applicable and copies nothing.
    int _copy_vc_runtime_dlls(const std::filesystem::path& target);
    int ensure_vc_runtime_for_magika();

private:
    struct InstallPlan;
    InstallResult install(InstallPlan& plan, const InstallProgressCallback& progress);
    ToolDownloads downloads() const;
    // Runs `command` (the executable first) and reads the version with `find`; a failed run is
    // logged under `failure`.
    std::optional<std::string> read_version(const engine::CommandLine& command, const char* purpose,
                                            const char* failure,
                                            std::optional<std::string> (*find)(const std::string&));

    ModuleManager& manager_;
};

// The runtime libraries magika needs on Windows, in copy order.
inline constexpr const char* _VC_RUNTIME_DLLS[] = {"vcruntime140.dll", "vcruntime140_1.dll",
                                                   "msvcp140.dll", "msvcp140_1.dll"};

// Copies the runtime libraries from `source` to `target`: a missing source file is skipped, a
// target file of equal size is kept. Returns how many were copied.
int copy_runtime_libraries(const std::filesystem::path& source, const std::filesystem::path& target,
                           const ToolLog& log);

// First match of a version in a tool's output, line by line: "v" + digits.digits for
// MediaInfo (returned without the v), digits.digits.digits for Magika.
std::optional<std::string> find_mediainfo_version(const std::string& output);
std::optional<std::string> find_magika_version(const std::string& output);

}  // namespace mq::plugins

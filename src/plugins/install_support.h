#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instance_lock.h"
#include "plugins/module_manager.h"

namespace mq::plugins {

// A fresh folder in the system's temporary folder, removed with everything in it when the
// object goes, whatever happened. It holds a lock while it lives, so that the start-up removal
// of folders that a killed install left behind (remove_install_temp_folders) passes it over.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    platform::InstanceLock lock_;
};

// Removes the install folders (INSTALL_TEMP_PREFIXES) in `temp_dir` that no living install
// holds. Never throws; returns the removed paths.
std::vector<std::string> remove_install_temp_folders(const std::filesystem::path& temp_dir);

// The last step of an install: the marker after every file (INSTALL_COMPLETE_MARKER). Throws
// when it cannot be written; the install then counts as failed.
void mark_install_complete(const std::filesystem::path& tool_folder);
bool install_complete(const std::filesystem::path& tool_folder);

// "2025-03-20T12:55:10Z"
std::string utc_timestamp();
// Local time as "%Y%m%d_%H%M%S".
std::string local_compact_timestamp();

// The first regular file of that name (letter case ignored) at any depth, shallowest first.
std::optional<std::filesystem::path> find_file_nocase(const std::filesystem::path& root,
                                                      std::string_view name);
// The first folder of exactly that name at any depth, shallowest first.
std::optional<std::filesystem::path> find_folder(const std::filesystem::path& root,
                                                 std::string_view name);

void copy_file_with_times(const std::filesystem::path& source, const std::filesystem::path& target);
void copy_folder_with_times(const std::filesystem::path& source,
                            const std::filesystem::path& target);

// Whether a folder holds a tool that runs: its required files are there and it tells its
// version.
using ToolFolderCheck = std::function<bool(const std::filesystem::path& folder)>;

enum class LeftoverSwap { none, removed, restored };

// An install interrupted after its tool folder was moved aside leaves the swap folder behind.
// A complete tool folder (its install finished and it validates) stays and the swap goes. A
// missing or empty tool folder, or an incomplete one (an install cut off while copying, even
// when what it copied already runs) while the swap validates, is replaced by the swap; a swap
// that cannot take its place is removed.
LeftoverSwap settle_leftover_swap(ModuleManager& manager, const std::filesystem::path& tool_folder,
                                  const std::filesystem::path& swap_folder,
                                  const ToolFolderCheck& validates);

// The "digest" of a release asset object, or empty.
std::string asset_digest(const Json& asset);

// Text of a JSON value that is a string, else nothing.
std::optional<std::string> optional_text(const Json& object, std::string_view key);

}  // namespace mq::plugins

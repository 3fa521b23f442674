#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/module_manager.h"

namespace mq::plugins {

// A fresh folder in the system's temporary folder, removed with everything in it when the
// object goes, whatever happened.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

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
// A tool folder that validates stays and the swap goes. Only a missing or empty tool folder,
// or one that fails validation while the swap validates, is replaced by the swap; a swap
// that cannot take its place is removed.
LeftoverSwap settle_leftover_swap(ModuleManager& manager, const std::filesystem::path& tool_folder,
                                  const std::filesystem::path& swap_folder,
                                  const ToolFolderCheck& validates);

// The "digest" of a release asset object, or empty.
std::string asset_digest(const Json& asset);

// Text of a JSON value that is a string, else nothing.
std::optional<std::string> optional_text(const Json& object, std::string_view key);

}  // namespace mq::plugins

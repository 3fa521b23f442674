#pragma once

#include <filesystem>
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

// An install interrupted after its tool folder was moved aside leaves the swap folder behind:
// it holds the last working tool, so it goes back into place before anything else happens.
void restore_leftover_swap(ModuleManager& manager, const std::filesystem::path& tool_folder,
                           const std::filesystem::path& swap_folder);

// A release document parsed as JSON after replacing bad UTF-8 bytes; throws on bad JSON.
Json parse_release_document(const std::string& body);

// The "digest" of a release asset object, or empty.
std::string asset_digest(const Json& asset);

// Text of a JSON value that is a string, else nothing.
std::optional<std::string> optional_text(const Json& object, std::string_view key);

}  // namespace mq::plugins

#pragma once

#include <filesystem>

#include "platform/result.h"

namespace mq::core {

// Makes `folder` (with missing parents) and proves that a file can be created, written and
// removed in it. The error names the folder and the cause. Never throws.
Status ensure_writable_folder(const std::filesystem::path& folder);

// The folders a start needs to write: the user data folder and its log folder. The first that
// cannot be made or written, with the cause.
Status ensure_startup_folders(const std::filesystem::path& user_data_dir);

// Removes the temporary files that writes killed half-way left (platform's naming, at least a
// minute old) in the user data folder, its inbox and the tool folders below `plugins_dir`.
// Run once a start holds the single-instance guard. Never fails.
void remove_leftover_temporaries_at_start(const std::filesystem::path& user_data_dir,
                                          const std::filesystem::path& plugins_dir);

}  // namespace mq::core

#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/result.h"

namespace mq::platform {

// Test hook called after the temporary file is complete and before it is renamed into place;
// an error stops the write there.
using BeforeRenameHook = std::function<Status(const std::filesystem::path& temporary,
                                              const std::filesystem::path& target)>;

// Replaces `target` with `content`: writes a temporary file in the same folder (missing parent
// folders are created), flushes it to disk and renames it over the target. A crash or failure
// at any point leaves either the old or the new file, never a torn one; the temporary file is
// removed on failure.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const BeforeRenameHook& before_rename = {});

namespace detail {
// Creates the target's folder and names a fresh temporary file beside the target (same folder,
// so the final rename never crosses file systems).
Result<std::filesystem::path> temporary_beside(const std::filesystem::path& target);
}  // namespace detail

}  // namespace mq::platform

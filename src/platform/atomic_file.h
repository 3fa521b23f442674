#pragma once

#include <chrono>
#include <cstddef>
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
// removed on failure. The new file keeps the permission bits of the file it replaces. When
// `target` is a link to a regular file (or to a missing file in an existing folder), the link's
// final target is replaced and the link stays; a link to anything else is itself replaced.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content,
                             const BeforeRenameHook& before_rename = {});

// Temporary files of the writers above are named TEMPORARY_PREFIX + 32 hex digits + ".tmp"
// (40 bytes whatever the target's name); the inbox uses "." + 32 hex digits + ".tmp". True for
// such a name, and for the "." + target name + "." + hex + ".tmp" of earlier versions.
inline constexpr std::string_view TEMPORARY_PREFIX = ".mq-";
bool is_own_temporary_name(std::string_view file_name);

// Removes the temporary files of our naming directly inside `folder` (not below it) that were
// last modified at least `min_age` before `now`: what a write killed half-way leaves. A younger
// one may belong to a write in progress and stays. Returns how many were removed; never fails.
std::size_t remove_leftover_temporaries(
    const std::filesystem::path& folder,
    std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now(),
    std::chrono::seconds min_age = std::chrono::seconds(60));

namespace detail {
// Creates the target's folder and names a fresh temporary file beside the target (same folder,
// so the final rename never crosses file systems).
Result<std::filesystem::path> temporary_beside(const std::filesystem::path& target);

// The path a write to `target` replaces: `target` itself, or the final target of a link chain
// when that is a regular file or a missing name in an existing folder.
std::filesystem::path write_destination(const std::filesystem::path& target);
}  // namespace detail

}  // namespace mq::platform

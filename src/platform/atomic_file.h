#pragma once

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace mq::platform {

// Writes `content` to a temporary file in the target's folder and renames it over the target,
// so a crash leaves either the old or the new file, never a torn one.
Status write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace mq::platform

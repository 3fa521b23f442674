#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/result.h"

namespace mq::platform {

// Error codes of read_regular_file: "missing" (no such file), "not_regular" (a folder, FIFO,
// device or socket), "too_large" (more than the cap), "io" (anything else).
inline constexpr const char* READ_MISSING = "missing";
inline constexpr const char* READ_NOT_REGULAR = "not_regular";
inline constexpr const char* READ_TOO_LARGE = "too_large";

// The whole content of a regular file of at most `max_bytes` bytes. The file is opened without
// blocking (a FIFO without a writer or a device never stalls the caller) and checked on the open
// handle, so a name swapped for a FIFO or a link to a device between a check and the read is
// refused too. A link to a regular file is followed. Never reads more than `max_bytes` + 1 bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace mq::platform

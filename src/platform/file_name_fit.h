#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace mq::platform {

// The longest file name that the file system of `folder` takes, in its own units (bytes here,
// UTF-16 units on Windows); 255 when it cannot be asked.
std::size_t file_name_limit(const std::filesystem::path& folder);

// Length of the UTF-8 name `name` in the units of `file_name_limit`.
std::size_t file_name_units(std::string_view name);

// `head` + `tail` as one file name of at most `limit` units: `head` is cut at a character
// boundary as far as needed, `tail` (the extension, or a suffix ending in it) stays whole. A
// name that fits, or a tail that alone does not, comes back unchanged.
std::string fit_file_name(std::string_view head, std::string_view tail, std::size_t limit);

}  // namespace mq::platform

#pragma once

// The file test of the Start action's validation, before the source test.

#include <optional>
#include <string>
#include <string_view>

namespace mq::engine {

// The text key that refuses `file` (UTF-8) as the file to check, nothing when it names a regular
// file: "title_file_not_found" when nothing is there, "title_path_is_folder" for a folder,
// "title_path_not_regular_file" for a FIFO, device or socket. It asks the file system, so it
// is for local paths only: a path on a network share is tested by the source probe child.
std::optional<std::string_view> local_input_file_problem(const std::string& file);

}  // namespace mq::engine

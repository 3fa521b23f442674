/*
 * Sorts a local path into accepted or one of three refusal keys.
 */
#include "engine/check_input.h"

#include <filesystem>

#include "platform/utf8_path.h"

namespace mq::engine {

std::optional<std::string_view> local_input_file_problem(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overload reports a failed query in ec, and such a path ends as
    // title_file_not_found.
    const fs::file_status status = fs::status(platform::path_from_utf8(file), ec);
    if (fs::is_regular_file(status)) return std::nullopt;
    if (fs::is_directory(status)) return "title_path_is_folder";
    if (!ec && fs::exists(status)) return "title_path_not_regular_file";
    return "title_file_not_found";
}

}  // namespace mq::engine

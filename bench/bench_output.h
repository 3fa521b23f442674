// What every bench mode shares at its edges: the file argument as an absolute path, and the one
// JSON result line.
#pragma once

#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/utf8_path.h"

inline std::string bench_input_path(const std::string& file) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(mq::platform::path_from_utf8(file), ec);
    return ec ? file : mq::platform::path_to_utf8(absolute.lexically_normal());
}

// A file name need not be UTF-8; its bytes come out as replacement characters instead of
// aborting the dump.
inline void print_bench_result(const nlohmann::ordered_json& out) {
    std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << std::endl;
}

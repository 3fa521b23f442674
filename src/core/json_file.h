#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/bounded_read.h"
#include "platform/result.h"

namespace mq::core {

// Size caps for the files the program reads from its own folders. Each is far above what the
// program writes, so only a broken or foreign file meets it.
inline constexpr std::size_t SETTINGS_FILE_MAX_BYTES = 4u << 20;
inline constexpr std::size_t LANGUAGE_FILE_MAX_BYTES = 4u << 20;
inline constexpr std::size_t TOOL_FILE_MAX_BYTES = 1u << 20;  // tool sources, tool metadata
inline constexpr std::size_t INSTANCES_FILE_MAX_BYTES = 1u << 20;
inline constexpr std::size_t INBOX_ENTRY_MAX_BYTES = 128u << 10;

// Deeper nesting than any file of ours has; a deeper document is refused before parsing, so it
// never reaches a recursive walk.
inline constexpr int MAX_JSON_DEPTH = 64;

// The error code of a document nested deeper than allowed, and of text that is no JSON.
inline constexpr const char* JSON_TOO_DEEP = "too_deep";
inline constexpr const char* JSON_INVALID = "json";

// True when no array or object in `text` is nested deeper than `max_depth` (brackets inside
// strings do not count). Linear, no recursion; meant to run before the parser.
bool json_depth_within(std::string_view text, int max_depth = MAX_JSON_DEPTH);

// Parses `text` after the depth check. Never throws.
Result<nlohmann::ordered_json> parse_json_text(std::string_view text, std::string_view origin,
                                               int max_depth = MAX_JSON_DEPTH);

// A JSON file read with platform::read_regular_file (no blocking open, regular files only, at
// most `max_bytes`) and parsed with the depth cap. The error codes are the reader's
// ("missing", "not_regular", "too_large", "io") and the two above. Never throws.
Result<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path,
                                              std::size_t max_bytes,
                                              int max_depth = MAX_JSON_DEPTH);

}  // namespace mq::core

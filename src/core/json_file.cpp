/*
 * Reads and parses JSON with limits on size and nesting, reporting failures as Result errors.
 * Control runs from the bounded file read to a linear depth scan and only then to the parser, and
 * the first failing stage ends the chain.
 */
#include "core/json_file.h"

#include "platform/utf8_path.h"

namespace mq::core {

bool json_depth_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                // With max_depth 2, "[[" passes and the third "[" in "[[[" fails.
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                // Stray closers stop at 0, otherwise they would allow later openers extra levels.
                // Bracket pairs are not matched here; that is left to the parser.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

Result<nlohmann::ordered_json> parse_json_text(std::string_view text, std::string_view origin,
                                               int max_depth) {
    if (!json_depth_within(text, max_depth)) {
        return make_error(JSON_TOO_DEEP, "'" + std::string(origin) + "' is nested deeper than " +
                                             std::to_string(max_depth) + " levels");
    }
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const std::exception& error) {
        return make_error(JSON_INVALID,
                          "'" + std::string(origin) + "' is no valid JSON: " + error.what());
    }
}

Result<nlohmann::ordered_json> read_json_file(const std::filesystem::path& path,
                                              std::size_t max_bytes, int max_depth) {
    auto text = platform::read_regular_file(path, max_bytes);
    if (!text.ok()) return text.error();
    return parse_json_text(*text, platform::path_to_utf8(path), max_depth);
}

}  // namespace mq::core

/*
 * Small string helpers that return new strings: one strips blanks from both ends, two fold ASCII
 * case byte by byte, and the last strips first and then lowers.
 */
#include "core/text_util.h"

namespace mq::core {

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    // Empty and all-blank input ends here, so the backward search below must find a character.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string trimmed_lower(std::string_view text) {
    return ascii_lower(trimmed(text));
}

}  // namespace mq::core

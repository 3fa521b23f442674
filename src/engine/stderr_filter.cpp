/*
 * Recognises harmless decoder messages by searching the lowered line for known fragments, and
 * handles the "last message repeated" lines that may follow them. The list filter drops a benign
 * line together with the echoes directly after it, while an echo of a kept line stays.
 */
#include "engine/stderr_filter.h"

#include <cctype>
#include <charconv>

#include "core/text_util.h"

namespace mq::engine {

std::optional<std::string_view> _classify_benign_stderr(std::string_view line) {
    const std::string lower = core::ascii_lower(line);
    for (const BenignFragment& b : _BENIGN_STDERR_FRAGMENTS) {
        // The first table entry that matches decides the class. Only the line is lowered, so a
        // fragment with capitals would never match.
        if (lower.find(b.fragment) != std::string::npos) return b.fragment;
    }
    return std::nullopt;
}

bool _is_benign_stderr(std::string_view line) {
    return _classify_benign_stderr(line).has_value();
}

std::string_view benign_label_key(std::string_view fragment) {
    for (const BenignFragment& b : _BENIGN_STDERR_FRAGMENTS) {
        if (b.fragment == fragment) return b.label_key;
    }
    return {};
}

bool is_repeat_echo(std::string_view line) {
    return core::trimmed_lower(line).starts_with("last message repeated");
}

std::optional<long long> repeat_echo_count(std::string_view line) {
    const std::string lower = core::ascii_lower(line);
    const auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // In "last message repeated 12 times" the blanks, the digits and "times" after "repeated" are
    // checked in turn, giving 12. If a part is missing, the search goes on at the next "repeated".
    for (std::size_t at = lower.find("repeated"); at != std::string::npos;
         at = lower.find("repeated", at + 1)) {
        std::size_t i = at + 8;
        const std::size_t blanks_start = i;
        while (i < lower.size() && is_blank(lower[i])) ++i;
        if (i == blanks_start) continue;
        const std::size_t digits_start = i;
        while (i < lower.size() && std::isdigit(static_cast<unsigned char>(lower[i]))) ++i;
        if (i == digits_start) continue;
        const std::size_t digits_end = i;
        while (i < lower.size() && is_blank(lower[i])) ++i;
        if (i == digits_end || lower.compare(i, 5, "times") != 0) continue;
        long long count = 0;
        const auto [ptr, ec] =
            std::from_chars(lower.data() + digits_start, lower.data() + digits_end, count);
        // A number too large for long long fails here and is treated like a missing one.
        if (ec == std::errc()) return count;
    }
    return std::nullopt;
}

std::vector<std::string> _filter_benign_stderr_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    bool after_benign = false;
    for (const std::string& line : lines) {
        if (_is_benign_stderr(line)) {
            after_benign = true;
            continue;
        }
        // `after_benign` stays set, so several echoes in a row are all dropped.
        if (after_benign && is_repeat_echo(line)) continue;
        after_benign = false;
        kept.push_back(line);
    }
    return kept;
}

}  // namespace mq::engine

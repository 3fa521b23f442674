/*
 * Turns arbitrary bytes into text fit for a log. log_text judges whole UTF-8 sequences through
 * valid_sequence_at and replaces only the bytes that belong to none. log_name works byte by byte,
 * escapes control characters and lets bytes from 0x80 up pass, so a name with invalid bytes still
 * needs log_text afterwards.
 */
#include "core/log_text.h"

#include <fmt/format.h>

namespace mq::core {
namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none (overlong
// forms, surrogates and values above U+10FFFF are invalid).
std::size_t valid_sequence_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Some leads narrow the range of the second byte: E0 followed by 80..9F would be an
        // overlong form, ED followed by A0..BF a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid; this check also keeps the reads
    // below inside the text.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string log_text(std::string_view text) {
    std::size_t at = 0;
    // Most lines are valid: scan first, copy only when something must change.
    while (at < text.size()) {
        const std::size_t length = valid_sequence_at(text, at);
        if (length == 0) break;
        at += length;
    }
    if (at == text.size()) return std::string(text);
    std::string out(text.substr(0, at));
    out.reserve(text.size());
    while (at < text.size()) {
        const std::size_t length = valid_sequence_at(text, at);
        if (length == 0) {
            out.push_back('?');
            ++at;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    return out;
}

std::string log_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        // The range test below needs the unsigned value: where char is signed, bytes from 0x80 up
        // would be negative and pass as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    out += fmt::format("\\x{:02x}", byte);
                } else {
                    out.push_back(c);
                }
        }
    }
    return out;
}

}  // namespace mq::core

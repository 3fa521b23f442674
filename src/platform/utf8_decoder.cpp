/*
 * Repairs UTF-8 that arrives in pieces, unifies line ends and cuts text into lines of bounded
 * length. Decoding checks a piece first and copies it only when something must be replaced or
 * joined with bytes held back earlier; one decoder therefore serves one stream, and finish() ends
 * it. The newline and line classes carry a flag across pieces instead: a CR that ends a piece
 * makes the next non-empty piece lose its leading LF. LineSplitter is fed, drained with next()
 * until that returns false, and asked for rest() after the last feed.
 */
#include "platform/utf8_decoder.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mq::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid prefix of `bytes`, checked eight ASCII bytes at a time.
std::size_t valid_prefix(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        if (length - i >= 8) {
            uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            // No top bit set in the word means eight ASCII bytes. Otherwise the steps below
            // advance by one character, and the next round tries a whole word again.
            if ((word & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        // U8_NEXT moves i past an ill-formed sequence too, so its beginning has to be kept for the
        // result.
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return static_cast<std::size_t>(start);
    }
    return bytes.size();
}

void append_decoded(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size());
    while (!bytes.empty()) {
        const std::size_t good = valid_prefix(bytes);
        out.append(bytes.substr(0, good));
        bytes.remove_prefix(good);
        if (bytes.empty()) break;
        // One ill-formed sequence: U8_NEXT tells how far it reaches.
        const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
        // U8_NEXT consumes at least one byte, so the outer loop always makes progress. The bytes
        // 61 FF 62 become "a", U+FFFD, "b".
        int32_t i = 0;
        UChar32 c;
        U8_NEXT(s, i, static_cast<int32_t>(bytes.size()), c);
        out.append(kReplacement);
        bytes.remove_prefix(static_cast<std::size_t>(i));
    }
}

// Length of a trailing piece that may still become a valid sequence with more bytes.
std::size_t incomplete_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
    // A lead byte is followed by at most three trail bytes, so looking further back is useless.
    // For E2 82 the loop finds E2 at back 2; it wants two trail bytes, so 2 is returned. For E2 82
    // AC it is found at back 3 and nothing is held.
    for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
        const auto b = static_cast<uint8_t>(bytes[n - back]);
        if (U8_IS_TRAIL(b)) continue;
        if (U8_IS_LEAD(b) && static_cast<std::size_t>(U8_COUNT_TRAIL_BYTES(b)) >= back) {
            return back;
        }
        return 0;
    }
    return 0;
}

}  // namespace

std::string_view Utf8Decoder::decode(std::string_view bytes, std::string& scratch) {
    if (pending_.empty()) {
        const std::size_t hold = incomplete_tail(bytes);
        const std::string_view body = bytes.substr(0, bytes.size() - hold);
        // pending_ is set here only on success; otherwise it stays empty and the general path
        // below works out the tail again.
        if (valid_prefix(body) == body.size()) {
            pending_.assign(bytes.substr(body.size()));
            return body;
        }
    }
    scratch.clear();
    std::string input;
    if (!pending_.empty()) {
        // The held bytes belong in front of the new ones. From here `bytes` views the local
        // `input`, so the result must be built in `scratch`.
        input = std::move(pending_);
        pending_.clear();
        input.append(bytes);
        bytes = input;
    }
    const std::size_t hold = incomplete_tail(bytes);
    append_decoded(bytes.substr(0, bytes.size() - hold), scratch);
    pending_.assign(bytes.substr(bytes.size() - hold));
    return scratch;
}

std::string Utf8Decoder::feed(std::string_view bytes) {
    std::string scratch;
    return std::string(decode(bytes, scratch));
}

std::string Utf8Decoder::finish() {
    std::string out;
    append_decoded(pending_, out);
    pending_.clear();
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    append_decoded(bytes, out);
    return out;
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out.push_back(text[i]);
            continue;
        }
        out.push_back('\n');
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    return out;
}

void NewlineNormalizer::append(std::string_view text, std::string& out) {
    if (skip_lf_ && !text.empty()) {
        if (text.front() == '\n') text.remove_prefix(1);
        skip_lf_ = false;
    }
    for (;;) {
        const std::size_t cr = text.find('\r');
        if (cr == std::string_view::npos) {
            out.append(text);
            return;
        }
        out.append(text.substr(0, cr));
        out.push_back('\n');
        if (cr + 1 == text.size()) {
            skip_lf_ = true;
            return;
        }
        text.remove_prefix(text[cr + 1] == '\n' ? cr + 2 : cr + 1);
    }
}

std::size_t utf8_cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    // Back over continuation bytes to the start of the character that crosses the limit.
    for (int back = 0; back < 3 && cut > 0; ++back) {
        // With the bytes 61 C3 A9 and limit 2, text[2] is a trail byte, so the cut moves to 1 and
        // the two-byte character stays whole.
        if (!U8_IS_TRAIL(static_cast<uint8_t>(text[cut]))) break;
        --cut;
    }
    // Still on a trail byte after the steps back: the text is not valid UTF-8 here, and the plain
    // limit is used.
    return U8_IS_TRAIL(static_cast<uint8_t>(text[cut])) ? limit : cut;
}

void LineSplitter::feed(std::string_view text) {
    if (skip_lf_ && !text.empty()) {
        if (text.front() == '\n') text.remove_prefix(1);
        skip_lf_ = false;
    }
    if (pos_ > 0) {
        // Consumed text is dropped here, not in next(), so one erase covers all lines taken since
        // the last feed. scanned_ shifts by the same amount to keep marking the same character.
        buffer_.erase(0, pos_);
        scanned_ -= pos_;
        pos_ = 0;
    }
    buffer_.append(text);
}

bool LineSplitter::next(std::string& line) {
    const std::size_t end = find_line_end(buffer_, scanned_);
    if (end == std::string::npos || end - pos_ > max_line_) {
        scanned_ = buffer_.size();
        if (buffer_.size() - pos_ <= max_line_) return false;
        const std::size_t take = utf8_cut(std::string_view(buffer_).substr(pos_), max_line_);
        line.assign(buffer_, pos_, take);
        pos_ += take;
        scanned_ = std::max(scanned_, pos_);
        // The line end found lies beyond this cut piece. Scanning must restart at pos_, or the
        // next call would miss that end.
        if (end != std::string::npos) scanned_ = pos_;
        return true;
    }
    line.assign(buffer_, pos_, end - pos_);
    pos_ = end + 1;
    if (buffer_[end] == '\r') {
        if (pos_ < buffer_.size()) {
            if (buffer_[pos_] == '\n') ++pos_;
        } else {
            skip_lf_ = true;
        }
    }
    scanned_ = pos_;
    return true;
}

bool LineSplitter::rest(std::string& line) {
    if (pos_ >= buffer_.size()) return false;
    line.assign(buffer_, pos_);
    buffer_.clear();
    pos_ = 0;
    scanned_ = 0;
    return true;
}

}  // namespace mq::platform

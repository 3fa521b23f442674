#include "platform/utf8_decoder.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace mq::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

void append_decoded(std::string_view bytes, std::string& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    out.reserve(out.size() + bytes.size());
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out.append(kReplacement);
        } else {
            out.append(bytes.substr(start, i - start));
        }
    }
}

// Length of a trailing piece that may still become a valid sequence with more bytes.
std::size_t incomplete_tail(std::string_view bytes) {
    const std::size_t n = bytes.size();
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

std::string Utf8Decoder::feed(std::string_view bytes) {
    std::string input;
    if (!pending_.empty()) {
        input = std::move(pending_);
        pending_.clear();
        input.append(bytes);
        bytes = input;
    }
    const std::size_t hold = incomplete_tail(bytes);
    std::string out;
    append_decoded(bytes.substr(0, bytes.size() - hold), out);
    pending_.assign(bytes.substr(bytes.size() - hold));
    return out;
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

void LineSplitter::feed(std::string_view text) {
    if (skip_lf_ && !text.empty()) {
        if (text.front() == '\n') text.remove_prefix(1);
        skip_lf_ = false;
    }
    if (pos_ > 0) {
        buffer_.erase(0, pos_);
        pos_ = 0;
    }
    buffer_.append(text);
}

bool LineSplitter::next(std::string& line) {
    const std::size_t end = buffer_.find_first_of("\r\n", pos_);
    if (end == std::string::npos) return false;
    line.assign(buffer_, pos_, end - pos_);
    pos_ = end + 1;
    if (buffer_[end] == '\r') {
        if (pos_ < buffer_.size()) {
            if (buffer_[pos_] == '\n') ++pos_;
        } else {
            skip_lf_ = true;
        }
    }
    return true;
}

bool LineSplitter::rest(std::string& line) {
    if (pos_ >= buffer_.size()) return false;
    line.assign(buffer_, pos_);
    buffer_.clear();
    pos_ = 0;
    return true;
}

}  // namespace mq::platform

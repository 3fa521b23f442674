#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace mq::platform {

// Turns a byte stream that arrives in pieces into valid UTF-8: every ill-formed sequence becomes
// U+FFFD, and a sequence cut at the end of a piece waits for the next piece.
class Utf8Decoder {
public:
    // The decoded text of `bytes`: a view of `bytes` itself when the piece is valid as it stands
    // (the common case, no copy), otherwise a view of `scratch`, which is overwritten.
    std::string_view decode(std::string_view bytes, std::string& scratch);
    std::string feed(std::string_view bytes);
    // What is still held back (a cut sequence at the end of the stream) as U+FFFD.
    std::string finish();

private:
    std::string pending_;
};

// One-shot decoding of a complete byte string.
std::string decode_utf8_lossy(std::string_view bytes);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

// The same for text that arrives in pieces, appended to `out`; a CR LF cut between two pieces
// still gives one LF.
class NewlineNormalizer {
public:
    void append(std::string_view text, std::string& out);

private:
    bool skip_lf_ = false;
};

// The longest line handed on in one piece; a longer one (a flood without line ends) comes in
// pieces of at most this size, cut between two characters, so a line never grows without bound.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Splits decoded text that arrives in pieces into lines ended by LF, CR LF or a lone CR, also
// when a CR LF pair is cut between two pieces. Pulls lines one at a time.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}
    void feed(std::string_view text);
    // The next complete line without its end, or false.
    bool next(std::string& line);
    // At the end of the stream: the unterminated rest, if any.
    bool rest(std::string& line);

private:
    std::string buffer_;
    std::size_t pos_ = 0;
    std::size_t scanned_ = 0;  // no line end in [pos_, scanned_)
    std::size_t max_line_;
    bool skip_lf_ = false;
};

// The same splitting, pushed: each line goes to `on_line` as a view that lives only during the
// call. Text is scanned once; a line that lies whole inside one piece is not copied.
class LineAssembler {
public:
    explicit LineAssembler(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}

    template <typename OnLine>
    void feed(std::string_view text, OnLine&& on_line);
    // At the end of the stream: the unterminated rest, if any.
    template <typename OnLine>
    void finish(OnLine&& on_line);

private:
    // Appends to the partial line; returns the pieces that reached the cap.
    template <typename OnLine>
    void hold(std::string_view piece, OnLine& on_line);

    std::string partial_;
    std::size_t max_line_;
    bool skip_lf_ = false;
};

// Position of the first CR or LF at or after `from`, npos when none.
inline std::size_t find_line_end(std::string_view text, std::size_t from = 0) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\r') return i;
    }
    return std::string_view::npos;
}

// Length of the longest prefix of `text` not longer than `limit` that ends between characters.
std::size_t utf8_cut(std::string_view text, std::size_t limit);

template <typename OnLine>
void LineAssembler::feed(std::string_view text, OnLine&& on_line) {
    if (skip_lf_ && !text.empty()) {
        if (text.front() == '\n') text.remove_prefix(1);
        skip_lf_ = false;
    }
    while (!text.empty()) {
        const std::size_t end = find_line_end(text);
        if (end == std::string_view::npos) {
            hold(text, on_line);
            return;
        }
        const std::string_view piece = text.substr(0, end);
        if (partial_.empty() && piece.size() <= max_line_) {
            on_line(piece);
        } else {
            hold(piece, on_line);
            on_line(std::string_view(partial_));
            partial_.clear();
        }
        std::size_t next = end + 1;
        if (text[end] == '\r') {
            if (next < text.size()) {
                if (text[next] == '\n') ++next;
            } else {
                skip_lf_ = true;
            }
        }
        text.remove_prefix(next);
    }
}

template <typename OnLine>
void LineAssembler::hold(std::string_view piece, OnLine& on_line) {
    while (partial_.size() + piece.size() > max_line_) {
        const std::size_t room = max_line_ - std::min(max_line_, partial_.size());
        std::size_t take = utf8_cut(piece, room);
        if (take == 0 && partial_.empty()) take = std::min(piece.size(), room);
        partial_.append(piece.substr(0, take));
        piece.remove_prefix(take);
        on_line(std::string_view(partial_));
        partial_.clear();
    }
    partial_.append(piece);
}

template <typename OnLine>
void LineAssembler::finish(OnLine&& on_line) {
    skip_lf_ = false;
    if (partial_.empty()) return;
    on_line(std::string_view(partial_));
    partial_.clear();
}

}  // namespace mq::platform

#pragma once

#include <string>
#include <string_view>

namespace mq::platform {

// Turns a byte stream that arrives in pieces into valid UTF-8: every ill-formed sequence becomes
// U+FFFD, and a sequence cut at the end of a piece waits for the next piece.
class Utf8Decoder {
public:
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

// Splits decoded text that arrives in pieces into lines ended by LF, CR LF or a lone CR, also
// when a CR LF pair is cut between two pieces.
class LineSplitter {
public:
    void feed(std::string_view text);
    // The next complete line without its end, or false.
    bool next(std::string& line);
    // At the end of the stream: the unterminated rest, if any.
    bool rest(std::string& line);

private:
    std::string buffer_;
    std::size_t pos_ = 0;
    bool skip_lf_ = false;
};

}  // namespace mq::platform

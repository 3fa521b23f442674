#include "platform/utf8_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace mq::platform {
namespace {

constexpr const char* kFffd = "\uFFFD";

TEST(Utf8Decoder, ReplacesIllFormedSequencesAcrossPieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::string expected;
    };
    const std::string euro = "\xE2\x82\xAC";
    const std::string f = kFffd;
    const Case cases[] = {
        {{"plain"}, "plain"},
        {{"\xE2", "\x82", "\xAC"}, euro},  // cut twice, still one character
        {{"a\xF0\x9F", "\x98\x80z"}, "a\U0001F600z"},
        {{"\xFF\xFEx"}, f + f + "x"},
        {{"\xC0\xAF"}, f + f},          // overlong
        {{"\xED\xA0\x80"}, f + f + f},  // surrogate
        {{"\xE2\x82", "x"}, f + "x"},   // cut sequence that never completes
        {{"ok\xE2\x82"}, "ok" + f},     // cut at the end of the stream
    };
    for (const auto& c : cases) {
        Utf8Decoder decoder;
        std::string out;
        for (const auto& piece : c.pieces) out += decoder.feed(piece);
        out += decoder.finish();
        EXPECT_EQ(out, c.expected);
    }
}

TEST(LineSplitter, SplitsOnEveryLineEndEvenWhenCut) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
        {{"a\r", "\nb"}, {"a", "b"}},  // CR LF cut between pieces
        {{"a\r", "b\n"}, {"a", "b"}},
        {{"\n\n"}, {"", ""}},
        {{"frame=1\rframe=2\r", "\n"}, {"frame=1", "frame=2"}},
    };
    for (const auto& c : cases) {
        LineSplitter splitter;
        std::vector<std::string> lines;
        std::string line;
        for (const auto& piece : c.pieces) {
            splitter.feed(piece);
            while (splitter.next(line)) lines.push_back(line);
        }
        if (splitter.rest(line)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(Utf8Decoder, NormalizesNewlines) {
    EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
}

}  // namespace
}  // namespace mq::platform

/*
 * Checks decoding, line splitting and newline conversion on text that arrives in arbitrary pieces.
 * Each case feeds its pieces in order to fresh objects, which must remember a half-read character
 * or a trailing CR from one piece to the next. The decoder and both splitters also need a closing
 * call at the end, which hands out what is still held back.
 */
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
    // One U+FFFD stands for a cut but so far valid sequence, such as E2 82. Bytes that cannot
    // continue a sequence count singly: A0 may not follow ED, so ED A0 80 gives three.
    const Case cases[] = {
        {{"plain"}, "plain"},
        {{"\xE2", "\x82", "\xAC"}, euro},  // cut twice, still one character
        {{"a\xF0\x9F", "\x98\x80z"}, "a\U0001F600z"},
        {{"\xFF\xFEx"}, f + f + "x"},
        {{"\xC0\xAF"}, f + f},          // overlong
        {{"\xED\xA0\x80"}, f + f + f},  // surrogate
        {{"\xE2\x82", "x"}, f + "x"},   // cut sequence that never completes
        {{"ok\xE2\x82"}, "ok" + f},     // cut at the end of the stream
        {{"0123456789abcdef\xFFxyz0123456789"}, "0123456789abcdef" + f + "xyz0123456789"},
    };
    for (const auto& c : cases) {
        Utf8Decoder decoder;
        std::string out, scratch;
        for (const auto& piece : c.pieces) out += decoder.decode(piece, scratch);
        // Only the end of the stream shows that a held-back sequence will never be completed.
        out += decoder.finish();
        EXPECT_EQ(out, c.expected);
    }
}

// Both splitters, pulled and pushed, on the same pieces; a cap of 4 bytes shows where a long
// line is cut (never inside a character).
TEST(LineSplitter, SplitsOnEveryLineEndEvenWhenCutAndCapsLongLines) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
        std::size_t cap = kMaxLineBytes;
    };
    const std::string euro = "\xE2\x82\xAC";
    // With a cap of 4, abc and the three-byte euro sign would make 6 bytes, so the line is cut
    // after 3; the euro sign and d then fill the next 4. A line of exactly 4 bytes followed by its
    // newline must not leave an empty line behind.
    const Case cases[] = {
        {{"a\nb\r\nc\rd"}, {"a", "b", "c", "d"}},
        {{"a\r", "\nb"}, {"a", "b"}},  // CR LF cut between pieces
        {{"a\r", "b\n"}, {"a", "b"}},
        {{"\n\n"}, {"", ""}},
        {{"frame=1\rframe=2\r", "\n"}, {"frame=1", "frame=2"}},
        {{"ab", "cd", "ef\ng"}, {"abcd", "ef", "g"}, 4},
        {{"abcdefghij\n"}, {"abcd", "efgh", "ij"}, 4},
        {{"abc" + euro + "d\n"}, {"abc", euro + "d"}, 4},
        {{"abcd", "\n"}, {"abcd"}, 4},
    };
    for (const auto& c : cases) {
        LineSplitter splitter(c.cap);
        LineAssembler assembler(c.cap);
        std::vector<std::string> pulled, pushed;
        const auto push = [&](std::string_view line) { pushed.emplace_back(line); };
        std::string line;
        for (const auto& piece : c.pieces) {
            splitter.feed(piece);
            while (splitter.next(line)) pulled.push_back(line);
            assembler.feed(piece, push);
        }
        // The last line may lack a line end, so next does not return it and it has to be fetched
        // separately.
        if (splitter.rest(line)) pulled.push_back(line);
        assembler.finish(push);
        EXPECT_EQ(pulled, c.lines);
        EXPECT_EQ(pushed, c.lines);
    }
}

TEST(Utf8Decoder, NormalizesNewlines) {
    EXPECT_EQ(normalize_newlines("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
    NewlineNormalizer pieces;
    std::string out;
    // The same text as above, cut twice between CR and LF; neither cut may produce an additional
    // newline.
    for (std::string_view piece : {"a\r", "\nb\r", "c\n\r", "\n"}) pieces.append(piece, out);
    EXPECT_EQ(out, "a\nb\nc\n\n");
}

}  // namespace
}  // namespace mq::platform

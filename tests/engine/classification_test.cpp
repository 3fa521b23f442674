// The benign-stderr filter, the classification of decoder output, the exit-code report line and
// the explanation texts; the stream evaluation against the evaluation of the whole list.

#include "engine/classification.h"

#include <gtest/gtest.h>

#include <random>

#include "core/constants.h"
#include "core/texts.h"
#include "engine/stderr_evaluation.h"
#include "engine/stderr_filter.h"
#include "engine_test_support.h"

namespace mq::engine {
namespace {

using Lines = std::vector<std::string>;
// Its texts come out as their key in square brackets, for example "[report_return_code_clean]", so
// the expectations in this file name keys and do not depend on the wording of a language file.
const TextContext T = test::key_texts("de");

// The filter gives back the lines that stay, in their order. An echo such as "Last message
// repeated 2 times" shares the fate of the line it repeats: dropped after a benign line, even
// through several echoes in a row, kept after an error, and kept when nothing stands before it.
TEST(BenignFilter, Table) {
    struct Case {
        const char* name;
        Lines in;
        Lines out;
    };
    // Benign lines match by phrase, whatever the case: "non monotonically increasing dts" is
    // dropped, while the similar "non-monotonic dts" is a finding and must stay. In the fifth case
    // five lines go in and two come out, for the last echo belongs to the h264 error.
    const std::vector<Case> cases = {
        {"empty stays empty", {}, {}},
        {"only benign and echoes",
         {"Application provided invalid, non monotonically increasing dts to muxer",
          "Last message repeated 4 times", "[libx264] using cpu capabilities: MMX2 SSE2"},
         {}},
        {"upper case is benign", {"NON MONOTONICALLY INCREASING DTS in stream 0"}, {}},
        {"hyphenated demuxer finding stays", {"non-monotonic dts"}, {"non-monotonic dts"}},
        {"benign, echoes, error, echo",
         {"deprecated pixel format used, make sure you did set range correctly",
          "    Last message repeated 1 times", "Last message repeated 2 times",
          "[h264] error while decoding MB 3 4", "Last message repeated 9 times"},
         {"[h264] error while decoding MB 3 4", "Last message repeated 9 times"}},
        {"echo without benign line stays",
         {"Last message repeated 3 times"},
         {"Last message repeated 3 times"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_filter_benign_stderr_lines(c.in), c.out) << c.name;
    }
    EXPECT_EQ(_classify_benign_stderr("VBV buffer size not set, using default"),
              std::optional<std::string_view>("vbv buffer size not set"));
    EXPECT_FALSE(_is_benign_stderr("corrupt frame"));
    EXPECT_EQ(repeat_echo_count("Last message repeated 12 times"), 12);
    EXPECT_EQ(repeat_echo_count("Last message repeated times"), std::nullopt);
}

// Every case takes three ways: to the classification, to the status of that classification, and to
// the status read back from the label alone. The results have to agree, whichever form a caller
// holds.
TEST(Classification, Table) {
    struct Case {
        std::optional<int> rc;
        Lines lines;
        Classification expected;
        std::string_view status;
    };
    using C = Classification;
    const std::string_view OK = core::STATUS_OK, WARN = core::STATUS_WARN, ERR = core::STATUS_ERROR;
    // The words around a match matter: "not found" alone would put a missing decoder, a missing
    // moov atom and a missing encoder in one class, yet they are a decoder limit, a file error and
    // a command error. Where a line holds words that point two ways, as "corrupt" and "network" do
    // in the fifth case, the file error wins. Without lines, an exit code of 1 or none at all is a
    // notice.
    const std::vector<Case> cases = {
        {0, {}, C::clean_check, OK},
        {0, {"something odd happened"}, C::ffmpeg_notice, WARN},
        {1, {}, C::ffmpeg_notice, WARN},
        {std::nullopt, {}, C::ffmpeg_notice, WARN},
        {1, {"corrupt packet on network share"}, C::file_stream_error, ERR},
        {1, {"Decoder NOT FOUND for stream"}, C::decoder_limit, WARN},
        {1, {"moov atom not found"}, C::file_stream_error, ERR},
        {1, {"x: No such file or directory"}, C::path_tool_error, ERR},
        {1, {"Encoder not found"}, C::tool_command_error, ERR},
        {1, {"Input/output error"}, C::network_unstable, ERR},
        {1, {"Connection timeout"}, C::timeout, WARN},
        // The earliest group wins across lines, not the first line.
        {1,
         {"Permission denied", "Invalid data found when processing input"},
         C::file_stream_error,
         ERR},
        {1, {"patches welcome", "truncated"}, C::decoder_limit, WARN},
    };
    for (const Case& c : cases) {
        const C got = classify_ffmpeg_key(c.rc, c.lines);
        EXPECT_EQ(got, c.expected) << (c.lines.empty() ? "<none>" : c.lines.front());
        // An absent exit code compares unequal to 0, so a tool that gave none is not a success.
        const bool success = c.rc == 0 && c.lines.empty();
        EXPECT_EQ(stage_status_for(success, got), c.status);
        const std::string label = classify_ffmpeg_result(T, c.rc, c.lines);
        EXPECT_EQ(label, "[classification_" + std::string(classification_key(c.expected)) + "]");
        EXPECT_EQ(stage_status_for_label(T, success, label), c.status);
    }
    EXPECT_EQ(stage_status_for(false, C::process_terminated), WARN);
    // A decoder stage that lost its source takes the source message, as an error.
    const std::string lost = "Quelle während der Prüfung nicht mehr lesbar. Detail: x";
    // The source message is returned word for word, although exit code 0 without lines would
    // otherwise be a clean check.
    EXPECT_EQ(classify_ffmpeg_result(T, 0, {}, lost), lost);
    EXPECT_EQ(stage_status_for_label(T, false, lost), ERR);
}

// The demuxers' and decoders' own words for damaged input, as ffmpeg prints them with the
// "[name @ address]" prefix of the component (5.x, newer tags, Windows addresses) or without.
TEST(Classification, InputDataComplaintsAreFileErrors) {
    const std::vector<std::string> lines = {
        "[matroska,webm @ 0x55d0c8a0e100] File ended prematurely",
        "[matroska,webm @ 0x5578a69b0100] Invalid track number 2017",
        "[matroska,webm @ 0x55e45f6b1100] 0x00 at pos 0 (0x0) invalid as first byte of an EBML "
        "number",
        "[matroska,webm @ 0x5621a] Element at 0x2bd ending at 0x4c3 exceeds containing master "
        "element ending at 0x2c4",
        "[mp3float @ 0x55721f8d4380] Header missing",
        "[mjpeg @ 0x556aa136d3c0] error count: 65",
        "[hevc @ 0x56359831e600] The cu_qp_delta 1094995529 is outside the valid range [-32, 31].",
        "[hevc @ 0x56359831e600] CABAC_MAX_BIN : 7",
        "[prores @ 0x5604cb00a7c0] invalid frame header",
        "[mpegts @ 0x563a0e982100] max resync size reached, could not find sync byte",
        "[mpeg4 @ 0x557e10e0e180] Error at MB: 115",
        "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55fe84b3a100] stream 0, offset 0x30: partial file",
        // A codec context without its decoder yet, while the input is probed.
        "[NULL @ 0x562148a7ee40] zero_bit out of range: 1, but must be in [0,0].",
        "[h264 @ 000001d2c8b3f040] no frame!",
        "[in#0/matroska,webm @ 0x5581d2251180] Invalid track number 104",
        "[aist#0:1/ac3 @ 0x55aa] frame sync error",
        "[dec:h264 @ 0x55aa] no frame!",
        "[mpegts @ 0x55aa] [h264 @ 0x55bb] sps_id 32 out of range",
        // Without a prefix: the words of the input's units and their damage.
        "Invalid frame dimensions 0x0.",
        "Input buffer exhausted before END element found",
        "/media/clip.ts: corrupt input packet in stream 0",
        "Could not find ref with POC 21",
        "error dc",
        "decode_frame() failed",
        // The decode fragments of the diagnostic run.
        "ac-tex damaged at 14 9",
        "Invalid mb type in P-frame at 14 5",
        "invalid cbp -1 at 2 14",
        "left block unavailable for requested intra mode",
        "mb incr damaged",
        "cabac decode of qscale diff failed at 4 2",
        "Error decoding the audio block",
        "big_value too big",
        "expacc 28 is out-of-range",
        "channel element 3.5 is not allocated",
        "Number of bands (35) exceeds limit (30)",
        "Error processing packet in decoder",
        "Error submitting packet to decoder: Invalid argument",
    };
    for (const std::string& line : lines) {
        // Exit code 0 here and 1 below: the line itself decides the class, so a tool that
        // complains about damage but ends normally is still caught.
        EXPECT_EQ(classify_ffmpeg_key(0, {line}), Classification::file_stream_error) << line;
        // The stream evaluation of a decoder stage decides the same.
        const auto e = evaluate_stderr_lines({line});
        EXPECT_EQ(classify_from_groups(1, e.has_meaningful(), e.first_group),
                  Classification::file_stream_error)
            << line;
    }
}

// Lines of our own output, filters, options and the tool itself stay notices; the words of a
// group still claim a prefixed line before the damage rule does.
TEST(Classification, LinesFromElsewhereKeepTheirClass) {
    using C = Classification;
    // The component in the prefix decides for words that mean damage elsewhere: "invalid frame
    // header" from prores is a file error above, "invalid frame" from a filter graph's input is a
    // notice here. The h264 line shows the reverse: the prefix is a decoder's, but "out of range"
    // concerns the option 'threads', so it may not count as damage.
    const std::vector<std::pair<std::string, C>> cases = {
        {"[null @ 0x55d0] Too many packets buffered for output stream 0:1.", C::ffmpeg_notice},
        {"[out#0/null @ 0x55] Nothing was written into output file, because at least one of its "
         "streams received no packets.",
         C::ffmpeg_notice},
        {"[vost#0:0/wrapped_avframe @ 0x55] Error submitting a packet to the muxer",
         C::ffmpeg_notice},
        {"[wrapped_avframe @ 0x55] invalid packet", C::ffmpeg_notice},
        {"[Parsed_scale_0 @ 0x55] Failed to configure output pad", C::ffmpeg_notice},
        {"[graph 0 input from stream 0:0 @ 0x55] Changing video frame properties on the fly is "
         "not supported by all filters.",
         C::ffmpeg_notice},
        {"[graph_1_in_0_1 @ 0x55] invalid frame", C::ffmpeg_notice},
        {"[swscaler @ 0x55] Warning: data is not aligned! This can lead to a speed loss",
         C::ffmpeg_notice},
        {"[AVIOContext @ 0x55] Statistics: 196608 bytes read, 0 seeks", C::ffmpeg_notice},
        {"[file @ 0x55] invalid header", C::ffmpeg_notice},
        {"Error while filtering frame: Invalid argument", C::ffmpeg_notice},
        {"Error while processing the decoded data for stream #0:0", C::ffmpeg_notice},
        {"Conversion failed!", C::ffmpeg_notice},
        // Our own options.
        {"Unrecognized option 'xerror'.", C::ffmpeg_notice},
        {"Failed to set value '30s' for option 't': Invalid argument", C::ffmpeg_notice},
        {"Missing argument for option 'threads'.", C::ffmpeg_notice},
        {"Invalid stream specifier: v?x.", C::ffmpeg_notice},
        {"[h264 @ 0x55] Value 99999.000000 for parameter 'threads' out of range [0 - 1024]",
         C::ffmpeg_notice},
        // Words of a group decide first.
        {"[aac @ 0x55] Too large remapped id is not implemented. Update your FFmpeg version to "
         "the newest one from Git. If the problem still occurs, it means that your file has a "
         "feature which has not been implemented.",
         C::decoder_limit},
        {"[in#0/matroska,webm @ 0x55] Error during demuxing: Input/output error",
         C::network_unstable},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55] Referenced QT chapter track not found",
         C::path_tool_error},
    };
    for (const auto& [line, expected] : cases) {
        EXPECT_EQ(classify_ffmpeg_key(1, {line}), expected) << line;
    }
}

// A source that went away on Linux: a lost network mount, a removed device.
TEST(Classification, LinuxSourceLossIsAnUnstableSource) {
    for (const char* line : {"/mnt/share/film.mkv: Transport endpoint is not connected",
                             "[in#0/matroska,webm @ 0x55] Error during demuxing: Stale file handle",
                             "/media/usb/film.mp4: No such device",
                             "/media/usb/film.mp4: No such device or address"}) {
        // The neighbouring text "No such file or directory" is a path error in the table above, so
        // "No such device" has to be told apart from it by more than its first words.
        const Classification got = classify_ffmpeg_key(1, {line});
        EXPECT_EQ(got, Classification::network_unstable) << line;
        EXPECT_EQ(stage_status_for(false, got), core::STATUS_ERROR);
    }
}

TEST(Classification, ExitCodeReportLines) {
    // 255 and -1 both mean aborted, so -1 has to be told from a negative code such as -11, which
    // stands for a signal. Code 1 is a file error, and a positive code without a meaning of its
    // own, such as 2, is unexpected.
    const std::vector<std::pair<std::optional<int>, std::string>> cases = {
        {std::nullopt, "not_started"},
        {1, "file_error"},
        {255, "aborted"},
        {-1, "aborted"},
        {-11, "signal"},
        {2, "unexpected"},
    };
    for (const auto& [rc, key] : cases) {
        EXPECT_EQ(_interpret_ffmpeg_returncode(T, rc, true), "[report_return_code_" + key + "]");
    }
    EXPECT_EQ(_interpret_ffmpeg_returncode(T, 0, false), "[report_return_code_clean]");
    EXPECT_EQ(_interpret_ffmpeg_returncode(T, 0, true), "[report_return_code_with_stderr]");
}

// A label is plain text in the language that was active when it was made. Here it is made in
// German and explained after a switch to English: the lookup has to recognise the German label and
// still give the English texts.
TEST(Classification, TextsFollowTheActiveLanguage) {
    core::Texts texts(
        core::build_active_strings({std::filesystem::path(MQ_SOURCE_DIR) / "languages"}));
    texts.set_language("de");
    const std::string german = classification_label(text_context(texts), Classification::timeout);
    texts.set_language("en");
    const TextContext en = text_context(texts);
    const auto shown = _classification_texts(en, texts.strings(), german);
    EXPECT_EQ(shown.befund, texts.tr("classification_timeout_befund"));
    EXPECT_EQ(shown.empfehlung, texts.tr("classification_timeout_empfehlung"));
    EXPECT_EQ(shown.tooltip, texts.tr("classification_timeout_tooltip"));
    // Without this check the lines above would also pass if both languages held the same text, and
    // the switch would prove nothing.
    EXPECT_NE(shown.befund, texts.tr_in("de", "classification_timeout_befund"));

    const auto other = _classification_texts(en, texts.strings(), "Quelle verloren");
    EXPECT_EQ(other.befund, "Quelle verloren");
    EXPECT_EQ(other.empfehlung, "");
    EXPECT_EQ(other.tooltip, "Quelle verloren");
    EXPECT_EQ(_classification_texts(en, texts.strings(), "").befund, "");
}

// Ten benign lines and an echo of five: 15 counted, three examples, nothing meaningful.
TEST(StderrStream, EchoesAddToTheBenignCount) {
    std::vector<std::string> protocol;
    StderrStream stream([&](const std::string& line) { protocol.push_back(line); });
    for (int i = 0; i < 10; ++i)
        stream.add_line("Non monotonically increasing dts " + std::to_string(i));
    stream.add_line("Last message repeated 5 times");
    stream.add_line("   ");
    const auto e = stream.snapshot();
    ASSERT_EQ(e.benign.size(), 1u);
    EXPECT_EQ(e.benign[0].count, 15);
    EXPECT_EQ(e.benign[0].examples.size(), 3u);
    EXPECT_EQ(e.meaningful_count, 0);
    // The ten lines and the echo make 11: here the echo is one line, while it adds five to the
    // benign count, 10 + 5 = 15. The line of blanks is not counted.
    EXPECT_EQ(e.total_lines, 11);
    EXPECT_TRUE(protocol.empty());
}

// The stream keeps the first lines and counters only, and decides as the whole list does.
TEST(StderrStream, EqualsEvaluatingTheWholeList) {
    // The mix holds benign lines, an echo that may follow any of the others, errors of several
    // groups and plain notices, so a random order exercises the echo rule and the earliest-group
    // rule together.
    const Lines vocabulary = {"frame decoded",
                              "using cpu capabilities: SSE2",
                              "Last message repeated 3 times",
                              "error while decoding",
                              "deprecated pixel format used",
                              "decoder not found",
                              "Input/output error",
                              "timeout reached",
                              "random notice",
                              "missing reference pic",
                              ""};
    // The fixed seed gives the same 200 lists on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Lines lines;
        const int n = static_cast<int>(rng() % 130);
        for (int i = 0; i < n; ++i) lines.push_back(vocabulary[rng() % vocabulary.size()]);
        // The stream leaves out empty lines itself, whereas the filter takes the list as given;
        // they are removed here so that both sides see the same lines and the totals can be
        // compared.
        Lines non_empty;
        for (const auto& l : lines)
            if (!l.empty()) non_empty.push_back(l);

        std::size_t logged = 0;
        StderrStream stream([&](const std::string&) { ++logged; });
        for (const auto& l : lines) stream.add_line(l);
        const auto e = stream.snapshot();

        const Lines meaningful = _filter_benign_stderr_lines(non_empty);
        EXPECT_EQ(e.meaningful_count, static_cast<long long>(meaningful.size()));
        const Lines head(
            meaningful.begin(),
            meaningful.begin() + std::min(meaningful.size(), StderrStream::MAX_KEPT_LINES));
        EXPECT_EQ(e.first_meaningful, head);
        for (std::optional<int> rc : {std::optional<int>(0), std::optional<int>(1)}) {
            // The group must be tracked across the whole stream: a line past the kept ones can
            // belong to an earlier group and so change the class, and the right-hand side sees the
            // full list.
            EXPECT_EQ(classify_from_groups(rc, e.has_meaningful(), e.first_group),
                      classify_ffmpeg_key(rc, meaningful));
        }
        // The callback stops at MAX_PROTOCOL_LINES and the rest is merely counted. With a limit of
        // L and L + 7 meaningful lines, L are logged and the overflow is 7.
        EXPECT_EQ(logged, std::min(meaningful.size(), StderrStream::MAX_PROTOCOL_LINES));
        EXPECT_EQ(stream.protocol_overflow(), static_cast<long long>(meaningful.size() - logged));
        EXPECT_EQ(e.total_lines, static_cast<long long>(non_empty.size()));
    }
}

}  // namespace
}  // namespace mq::engine

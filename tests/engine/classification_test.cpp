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
const TextContext T = test::key_texts("de");

TEST(BenignFilter, Table) {
    struct Case {
        const char* name;
        Lines in;
        Lines out;
    };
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

TEST(Classification, Table) {
    struct Case {
        std::optional<int> rc;
        Lines lines;
        Classification expected;
        std::string_view status;
    };
    using C = Classification;
    const std::string_view OK = core::STATUS_OK, WARN = core::STATUS_WARN, ERR = core::STATUS_ERROR;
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
        const bool success = c.rc == 0 && c.lines.empty();
        EXPECT_EQ(stage_status_for(success, got), c.status);
        const std::string label = classify_ffmpeg_result(T, c.rc, c.lines);
        EXPECT_EQ(label, "[classification_" + std::string(classification_key(c.expected)) + "]");
        EXPECT_EQ(stage_status_for_label(T, success, label), c.status);
    }
    EXPECT_EQ(stage_status_for(false, C::process_terminated), WARN);
    // A decoder stage that lost its source takes the source message, as an error.
    const std::string lost = "Quelle während der Prüfung nicht mehr lesbar. Detail: x";
    EXPECT_EQ(classify_ffmpeg_result(T, 0, {}, lost), lost);
    EXPECT_EQ(stage_status_for_label(T, false, lost), ERR);
}

TEST(Classification, ExitCodeReportLines) {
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
    EXPECT_EQ(e.total_lines, 11);
    EXPECT_TRUE(protocol.empty());
}

// The stream keeps the first lines and counters only, and decides as the whole list does.
TEST(StderrStream, EqualsEvaluatingTheWholeList) {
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
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        Lines lines;
        const int n = static_cast<int>(rng() % 130);
        for (int i = 0; i < n; ++i) lines.push_back(vocabulary[rng() % vocabulary.size()]);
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
            EXPECT_EQ(classify_from_groups(rc, e.has_meaningful(), e.first_group),
                      classify_ffmpeg_key(rc, meaningful));
        }
        EXPECT_EQ(logged, std::min(meaningful.size(), StderrStream::MAX_PROTOCOL_LINES));
        EXPECT_EQ(stream.protocol_overflow(), static_cast<long long>(meaningful.size() - logged));
        EXPECT_EQ(e.total_lines, static_cast<long long>(non_empty.size()));
    }
}

}  // namespace
}  // namespace mq::engine

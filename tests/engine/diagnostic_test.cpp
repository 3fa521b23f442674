/*
 * Drives the diagnostic run at three depths: detectors on lines and packet lists made by hand,
 * report and summary texts on reports filled in by hand, and the traffic light and the run itself
 * with real tools or shell scripts in their place. Media files come from one DiagMedia folder per
 * test process, where a clip is made on first use and found again by its name. A recording host
 * collects what a run posts and logs, and the expectations read that record. The tests that stop a
 * run keep it on a second thread and wait until its tool is alive before they ask for the stop.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "check_test_support.h"
#include "core/active_process.h"
#include "core/constants.h"
#include "engine/check_run.h"
#include "engine/diagnostic_run.h"
#include "engine/diagnostic_tests.h"
#include "engine_test_support.h"
#include "support/child_process.h"

namespace mq::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Order and repetitions are kept, so comparing the result checks the sequence of the findings and
// that no type appears twice.
std::vector<std::string> types_of(const std::vector<DiagnosticAnomaly>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.type);
    return out;
}

// Builds a packet as ffprobe's JSON has it, with the stamps as text. A stamp that is not given
// leaves its key out altogether, which is how the tests below express a packet without a decode
// stamp. The flags "K_" mark a keyframe, "__" a packet that is none.
json packet(std::optional<std::string> dts, std::optional<std::string> pts = std::nullopt,
            const std::string& flags = "__") {
    json p = {{"type", "packet"}, {"flags", flags}};
    if (dts) p["dts_time"] = *dts;
    if (pts) p["pts_time"] = *pts;
    return p;
}

// The first packet alone gets first_flags. By default it is a keyframe, so lists longer than 30
// packets do not pick up the no_keyframes finding beside the one under test; passing "__" brings
// that finding out.
json dts_packets(const std::vector<double>& times, const std::string& first_flags = "K_") {
    json list = json::array();
    for (std::size_t i = 0; i < times.size(); ++i)
        list.push_back(
            packet(fmt::format("{:.6f}", times[i]), std::nullopt, i ? "__" : first_flags));
    return list;
}

TEST(DiagnosticDetectors, StreamCopyLines) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> types;
    };
    // A line gives at most one finding, from the first rule that fits: the second case speaks of
    // invalid data and of a non-monotonic DTS and yields invalid_data alone. Across lines a type
    // is reported once, at the place of its first line, so three lines with two DTS complaints
    // around "truncated" give two findings.
    const std::vector<Case> cases = {
        {{"[mov @ 0x1] moov atom not found"}, {"moov_missing"}},
        {{"x: Invalid data found when processing input and non-monotonic DTS"}, {"invalid_data"}},
        {{"Packet TRUNCATED at 12"}, {"truncated"}},
        {{"premature end of file"}, {"truncated"}},
        {{"Invalid NAL unit size (57074983 > 4510)."}, {"invalid_nal"}},
        {{"non-existing PPS 0 referenced"}, {"invalid_nal"}},
        {{"Application provided invalid, non monotonically increasing dts"}, {}},
        {{"non-monotonous DTS in output stream", "truncated", "non-monotonic dts again"},
         {"dts_non_monotonic", "truncated"}},
        {{"corrupt input packet in stream 1"}, {"invalid_data"}},
        // Lines no rule knows: a file error by the decoder's kind, anything else an irregularity.
        {{"[mpegts @ 0x1] Packet corrupt (stream = 0, dts = 1234)."}, {"invalid_data"}},
        {{"[h264 @ 0x1] corrupted macroblock 3 4 (total_coeff=-1)"}, {"video_decode_damage"}},
        {{"[mp3float @ 0x1] Error while decoding the frame"}, {"audio_decode_error"}},
        {{"Output file #0 does not contain any stream"}, {"decoder_processing_error"}},
        {{"/m/gone.mp4: No such file or directory", "[mpegts @ 0x2] Packet corrupt",
          "Error reading input: Input/output error", "[mpegts @ 0x4] Packet corrupt again"},
         {"decoder_processing_error", "invalid_data"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(types_of(_detect_streamcopy_anomalies(c.lines)), c.types) << c.lines[0];
    }
    // Whether a failed stream copy said what was wrong: a rule or a file error counts, a line
    // about a missing file or a lost share does not.
    EXPECT_TRUE(streamcopy_lines_recognised({"x", "non-monotonous DTS in output stream 0:1"}));
    EXPECT_TRUE(streamcopy_lines_recognised({"[mpegts @ 0x1] Packet corrupt"}));
    EXPECT_FALSE(streamcopy_lines_recognised({"/m/gone.mp4: No such file or directory"}));
    EXPECT_FALSE(streamcopy_lines_recognised({"Error opening input: Input/output error"}));
    EXPECT_FALSE(streamcopy_lines_recognised({}));
    // Having a finding and being recognised are two questions: in the table above the same line
    // about an output without streams yields decoder_processing_error, yet it does not say what is
    // wrong with the input, so it is not recognised.
    EXPECT_FALSE(decode_lines_recognised({"Output file #0 does not contain any stream"}));
    EXPECT_TRUE(decode_lines_recognised({"Error submitting packet to decoder: Invalid data"}));
    EXPECT_TRUE(container_defect({"[matroska,webm @ 0x1] File ended prematurely at pos. 99"}));
    // The line has 20 + 300 = 320 characters and the evidence is cut to 240, which keeps a runaway
    // tool message out of the report.
    const auto found =
        _detect_streamcopy_anomalies({"moov atom not found " + std::string(300, 'x')});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].evidence.size(), 240u);
    EXPECT_EQ(found[0].severity, "defekt");
    EXPECT_EQ(found[0].classification_link, "classification_file_stream_error");
}

TEST(DiagnosticDetectors, DecodeLines) {
    // Similar words get their type from the component that spoke: "corrupt" is video damage from
    // hevc or vp9, an audio error from pcm_s16le, and "malformed" from the mov demuxer is
    // invalid_data. A decoder line without a known fragment falls back to a general type, as the
    // two "cabac decode" lines show: the one about qscale is video damage, the other a processing
    // error.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[h264 @ 0x1] Error while decoding MB 7 9, bytestream -5", "video_decode_damage"},
        {"[h264 @ 0x1] concealing 120 DC, 120 AC, 120 MV errors", "video_decode_damage"},
        {"[h264] cabac decode of qscale diff failed at 3 4", "video_decode_damage"},
        {"[h264] cabac decode of something", "decoder_processing_error"},
        {"[mp3float @ 0x1] big_values too big", "audio_decode_error"},
        {"[mp3float @ 0x1] big_value too big", "audio_decode_error"},
        {"[aac @ 0x1] channel element 3.3 is not allocated", "audio_decode_error"},
        {"[ac3] expacc 125 is out-of-range", "audio_decode_error"},
        {"[aac] Number of bands (43) exceeds limit (40).", "audio_decode_error"},
        {"Error submitting packet to decoder: Invalid data", "decoder_processing_error"},
        {"Error processing packet in decoder", "decoder_processing_error"},
        {"[hevc @ 0x1] Error while decoding the slice header: corrupt", "video_decode_damage"},
        {"[vp9 @ 0x1] Corrupt frame size", "video_decode_damage"},
        {"[aac @ 0x1] Unexpected end of the element", "audio_decode_error"},
        {"[pcm_s16le @ 0x1] corrupt block", "audio_decode_error"},
        {"[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] malformed atom", "invalid_data"},
        {"[null @ 0x1] Application provided invalid, non monotonically increasing dts", ""},
    };
    for (const auto& [line, type] : cases) {
        const auto found = _detect_decode_anomalies({line});
        EXPECT_EQ(found.empty() ? "" : found[0].type, type) << line;
    }
    // Fifty lines that differ in their block number are one finding, with the first line as its
    // evidence. Upper case must not keep the rule from matching.
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back(fmt::format("ERROR WHILE DECODING MB {} 1", i));
    const auto found = _detect_decode_anomalies(fifty);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].evidence, "ERROR WHILE DECODING MB 0 1");
}

TEST(DiagnosticDetectors, PacketTimeline) {
    // The step from 0.08 back to 0.04 gives the delta of -0.040 s. The evidence and the list of
    // jumps name the stamp after the jump, not the one before it; the DVD pattern below is looked
    // for in such a list.
    auto back = _detect_ffprobe_anomalies(dts_packets({0.0, 0.04, 0.08, 0.04}));
    ASSERT_EQ(types_of(back.anomalies), std::vector<std::string>{"dts_non_monotonic"});
    EXPECT_EQ(back.anomalies[0].evidence, "1x — erste bei dts=0.040 s (delta=-0.040 s)");
    EXPECT_EQ(back.jump_timestamps, std::vector<double>{0.04});

    // Differences of 0.04 s: the threshold is the floor of 0.5 s; 0.6 is a gap, 0.5 is not.
    std::vector<double> t;
    // The twenty stamps end at 19 x 0.04 = 0.76, so the gap ends at 0.76 + 0.6 = 1.36, the stamp
    // in the evidence. Four times the usual difference would be 0.16 s, which the floor of 0.5 s
    // overrides; a difference of exactly 0.5 s is still accepted.
    for (int i = 0; i < 20; ++i) t.push_back(i * 0.04);
    auto gap = t;
    gap.push_back(t.back() + 0.6);
    const auto g = _detect_ffprobe_anomalies(dts_packets(gap));
    ASSERT_EQ(types_of(g.anomalies), std::vector<std::string>{"dts_gap"});
    EXPECT_EQ(g.anomalies[0].evidence, "1x Lücken > 0.50 s — erste bei dts=1.360 s (delta=0.60 s)");
    auto edge = t;
    edge.push_back(t.back() + 0.5);
    EXPECT_TRUE(_detect_ffprobe_anomalies(dts_packets(edge)).anomalies.empty());

    // The median is the upper middle element: forward differences 1, 1, 3, 3 give 3, so a jump of
    // 10 stays below 4 x 3 = 12.
    EXPECT_TRUE(_detect_ffprobe_anomalies(dts_packets({0, 1, 2, 5, 8, 18})).anomalies.empty());

    // No keyframe: 31 packets are a finding, 30 are not.
    std::vector<double> many;
    for (int i = 0; i < 31; ++i) many.push_back(i * 0.04);
    const auto none = _detect_ffprobe_anomalies(dts_packets(many, "__"));
    ASSERT_EQ(types_of(none.anomalies), std::vector<std::string>{"no_keyframes"});
    EXPECT_EQ(none.anomalies[0].evidence, "keine Keyframes in 31 Paketen");
    many.pop_back();
    EXPECT_TRUE(_detect_ffprobe_anomalies(dts_packets(many, "__")).anomalies.empty());

    // No packets at all is not the same as packets without a keyframe: an empty list gives no
    // finding.
    EXPECT_TRUE(_detect_ffprobe_anomalies(json::array()).anomalies.empty());
}

TEST(DiagnosticDetectors, DecodeStampsLeadAndPresentationStampsStandInOnlyWithoutThem) {
    // As a Matroska file with B-frames: the first packets carry only presentation stamps, which
    // run ahead of the decode stamps of the packets after them.
    json mixed = json::array();
    // If presentation stamps were mixed in, the step from 0.240 to the first decode stamp 0.000
    // would look like a jump back in an intact file.
    mixed.push_back(packet(std::nullopt, "0.080", "K_"));
    mixed.push_back(packet(std::nullopt, "0.240"));
    for (int i = 0; i < 40; ++i) mixed.push_back(packet(fmt::format("{:.3f}", i * 0.04)));
    EXPECT_TRUE(_detect_ffprobe_anomalies(mixed).anomalies.empty());

    // Only presentation stamps, keyframe among them: they stand in; a jump back is found.
    json pts_only = json::array();
    // Packet 20 carries 0.75 instead of 0.80. Its predecessor is at 19 x 0.04 = 0.76, so this is a
    // step back of 0.01 s, and the finding shows that a small one is enough.
    for (int i = 0; i < 40; ++i)
        pts_only.push_back(packet(std::nullopt, fmt::format("{:.3f}", i == 20 ? 0.75 : i * 0.04),
                                  i == 0 ? "K_" : "__"));
    EXPECT_EQ(types_of(_detect_ffprobe_anomalies(pts_only).anomalies),
              std::vector<std::string>{"dts_non_monotonic"});

    // The only keyframe has no decode stamp: it still counts, so a long GOP is no finding.
    json long_gop = json::array();
    // With 40 packets the list is past the limit of 30, so it would be reported as having no
    // keyframe if packets without a decode stamp were dropped before the keyframes are looked for.
    long_gop.push_back(packet(std::nullopt, "0.000", "K_"));
    for (int i = 1; i < 40; ++i) long_gop.push_back(packet(fmt::format("{:.3f}", i * 0.04)));
    EXPECT_TRUE(_detect_ffprobe_anomalies(long_gop).anomalies.empty());

    // Stamps that do not read as numbers are skipped.
    json odd = dts_packets({0.0, 0.04, 0.08});
    // "nan" is the awkward one, because common number parsers accept it and comparisons with it
    // are false. Once both stamps are skipped, 0.08 is followed by 0.12, an ordinary step.
    odd.push_back(packet("N/A"));
    odd.push_back(packet("nan"));
    odd.push_back(packet("0.12"));
    EXPECT_TRUE(_detect_ffprobe_anomalies(odd).anomalies.empty());
}

// The pattern needs at least three stamps with distances near 30 s; their order does not matter,
// as the shuffled list shows. Distances of 28 s still pass and 27.9 s do not, and a 35 s distance
// after one of 30 s breaks the pattern.
TEST(DiagnosticDetectors, DvdCellPatternAndFilter) {
    EXPECT_TRUE(_is_dvd_cell_boundary_pattern({10, 40, 70, 100}));
    EXPECT_TRUE(_is_dvd_cell_boundary_pattern({100, 10, 70, 40}));
    EXPECT_FALSE(_is_dvd_cell_boundary_pattern({10, 40, 75}));
    EXPECT_FALSE(_is_dvd_cell_boundary_pattern({10, 40}));
    EXPECT_TRUE(_is_dvd_cell_boundary_pattern({0, 28, 56}));
    EXPECT_FALSE(_is_dvd_cell_boundary_pattern({0, 27.9, 55.8}));

    const std::vector<DiagnosticAnomaly> found = {
        {"dts_non_monotonic", "auffaelligkeit", "stderr", "classification_file_stream_error"},
        {"invalid_nal", "defekt", "x", "classification_file_stream_error"},
        {"dts_gap", "auffaelligkeit", "gap", "classification_file_stream_error"}};
    // When the jumps fit the pattern, both DTS findings are replaced by one hint at the end of the
    // list, whose evidence counts the four stamps. The defect invalid_nal has nothing to do with
    // cell boundaries and has to survive.
    const auto filtered = _apply_dvd_cell_boundary_filter(found, {10, 40, 70, 100});
    EXPECT_EQ(types_of(filtered), (std::vector<std::string>{"invalid_nal", "dvd_cell_boundary"}));
    EXPECT_EQ(filtered[1].severity, "hinweis");
    EXPECT_EQ(filtered[1].evidence,
              "4 regelmäßige Zeitstempel-Sprünge in ~30 s-Abständen — typisch für "
              "DVD-Cell-Boundaries");
    // Distances of 30 and 35 s are no pattern, so the findings come back unchanged.
    EXPECT_EQ(types_of(_apply_dvd_cell_boundary_filter(found, {10, 40, 75})), types_of(found));
}

TEST(DiagnosticDetectors, MergeOrderAndSeverity) {
    // The stream copy's DTS finding keeps its first place and takes the timeline's evidence.
    const auto eval = evaluate_anomalies({"non-monotonic dts in stream 0", "Invalid NAL unit"},
                                         dts_packets({0.0, 0.04, 0.08, 0.04}),
                                         {"Error submitting packet to decoder"}, "/nonexistent");
    // The order is stream copy, packet timeline, decode. Both the stream copy and the timeline
    // report dts_non_monotonic, and they are merged into one entry so that one fault is not listed
    // twice.
    EXPECT_EQ(
        types_of(eval.anomalies),
        (std::vector<std::string>{"dts_non_monotonic", "invalid_nal", "decoder_processing_error"}));
    EXPECT_EQ(eval.anomalies[0].evidence, "1x — erste bei dts=0.040 s (delta=-0.040 s)");
    EXPECT_EQ(eval.overall_severity, "defekt");

    // Builds a list that carries nothing but severities. The strongest one wins wherever it
    // stands; a code that is not known, like an empty list, comes out as the weakest, "hinweis".
    const auto sev = [](std::vector<std::string> codes) {
        std::vector<DiagnosticAnomaly> list;
        for (auto& c : codes) list.push_back({"t", c, "", ""});
        return _aggregate_overall_severity(list);
    };
    EXPECT_EQ(sev({}), "hinweis");
    EXPECT_EQ(sev({"hinweis", "auffaelligkeit"}), "auffaelligkeit");
    EXPECT_EQ(sev({"auffaelligkeit", "defekt", "hinweis"}), "defekt");
    EXPECT_EQ(sev({"other"}), "hinweis");
    EXPECT_EQ(ampel_for_severity("auffaelligkeit"), "gelb");
    EXPECT_EQ(ampel_for_severity("x"), "gruen");
    EXPECT_EQ(_severity_orb("defekt"), "\U0001F534");
    EXPECT_EQ(_severity_orb("x"), "\u26AB");

    // The question here is whether the container itself is unreadable; a damaged NAL unit lies
    // inside a stream and leaves the container intact.
    EXPECT_TRUE(container_defect({"x: Invalid data found when processing input"}));
    EXPECT_FALSE(container_defect({"Invalid NAL unit size"}));
}

TEST(DiagnosticDetectors, DeepProbeOutput) {
    // Asked for packets and frames together, ffprobe writes one mixed list. The parser sorts it by
    // "type", here into two packets and one frame, so the detectors can work on the packets alone.
    const auto mixed = parse_deep_probe_output(
        R"({"packets_and_frames":[{"type":"packet","dts_time":"0.0"},{"type":"frame"},)"
        R"({"type":"packet","dts_time":"0.04"}]})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ((*mixed)["packets"].size(), 2u);
    EXPECT_EQ((*mixed)["frames"].size(), 1u);
    EXPECT_EQ(parse_deep_probe_output("")->at("packets").size(), 0u);
    // JSON that breaks off, as from a killed prober, and JSON whose top level is no object give no
    // result. A caller can so tell unreadable output from a file with no packets.
    EXPECT_FALSE(parse_deep_probe_output("{\"packets\": ["));
    EXPECT_FALSE(parse_deep_probe_output("[1, 2]"));
}

// ---- the run's texts -----------------------------------------------------------------------

DiagnosticReport report_with(std::vector<std::string> types, std::string severity) {
    // The severity is passed in and not worked out from the types, so a test can pair a type with
    // a severity of its choice, such as dts_gap with "defekt".
    DiagnosticReport r;
    for (auto& t : types) r.anomalies.push_back({t, "auffaelligkeit", "", ""});
    r.overall_severity = std::move(severity);
    return r;
}

TEST(DiagnosticTexts, CauseAttribution) {
    const TextContext t = test::key_texts();
    struct Case {
        std::vector<std::string> types;
        std::string severity;
        std::optional<std::string> cause;
    };
    // A cause is named when it explains the verdict: DTS findings among themselves give the DTS
    // cause, and a DVD cell boundary gives its own even beside a decoder error. One finding of
    // another kind next to a DTS gap, or the severity "defekt", leaves the cause open.
    const std::vector<Case> cases = {
        {{"dts_gap", "dts_non_monotonic"}, "auffaelligkeit", "[diag_cause_dts_anomaly]"},
        {{"dts_gap", "container_fmp4_no_index"}, "auffaelligkeit", std::nullopt},
        {{"decoder_processing_error", "dvd_cell_boundary"},
         "auffaelligkeit",
         "[diag_cause_dvd_cell_boundary]"},
        {{"dts_gap"}, "defekt", std::nullopt},
        {{}, "hinweis", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = report_with(c.types, c.severity);
        EXPECT_EQ(_diagnostic_severity_cause(t, &r), c.cause);
    }
    const auto r = report_with({"dts_gap"}, "auffaelligkeit");
    EXPECT_EQ(diagnostic_severity_label(t, r), "[diag_severity_with_cause]");
    EXPECT_EQ(diagnostic_severity_label(t, report_with({}, "hinweis")), "[severity_hinweis]");
}

TEST(DiagnosticTexts, RenameRecommendation) {
    // These texts give the key followed by its parameters, as in "key format=PDF", so the test can
    // check the values put into a message without its wording.
    const TextContext t{[](const std::string& key, const core::TextParams& p) {
                            std::string out = key;
                            for (const auto& [k, v] : p) out += " " + k + "=" + v;
                            return out;
                        },
                        "de"};
    // Fills in the part of a Magika result that the recommendation reads: the label at
    // result.value.output.label and the score at result.value.score.
    const auto with = [&](const std::string& label, double score) {
        PrecheckResult p;
        p.magika_raw = json{
            {"path", "/x"},
            {"result",
             {{"status", "ok"}, {"value", {{"output", {{"label", label}}}, {"score", score}}}}}};
        return _build_magika_format_mismatch_recommendation(t, &p);
    };
    const auto pdf = with("pdf", 0.97);
    ASSERT_TRUE(pdf);
    EXPECT_NE(pdf->find("format=PDF"), std::string::npos) << *pdf;
    EXPECT_NE(pdf->find("confidence=0.97"), std::string::npos) << *pdf;
    EXPECT_NE(pdf->find("ext=pdf"), std::string::npos) << *pdf;
    // The extension is not simply the label: "7zip" has to become "7z", or the advice would
    // propose a file name that no program expects.
    EXPECT_NE(with("7zip", 0.95)->find("ext=7z"), std::string::npos);
    // The threshold of 0.90 is inclusive. A label that is a video format gives no advice even at
    // 0.99, since the content then fits what is being checked, and without a precheck there is
    // nothing to base advice on.
    EXPECT_TRUE(with("pdf", 0.90));
    EXPECT_FALSE(with("pdf", 0.89));
    EXPECT_FALSE(with("mp4", 0.99));
    EXPECT_FALSE(_build_magika_format_mismatch_recommendation(t, nullptr));
}

TEST(DiagnosticTexts, ReportBlockAndSummary) {
    const TextContext t = test::key_texts();
    DiagnosticReport clean;
    clean.streamcopy_exit_code = 0;
    clean.ffprobe_packets_count = 750;
    clean.ffprobe_frames_count = 750;
    clean.decode_exit_code = 0;
    EXPECT_EQ(
        diagnostic_report_block(t, clean, std::nullopt, 2.5),
        (std::vector<std::string>{"[diag_report_section_header]", "[diag_summary_streamcopy_exit]",
                                  "[diag_summary_streamcopy_lines]",
                                  "[diag_summary_ffprobe_counts]", "[diag_summary_decode_lines]",
                                  "[diag_summary_overall]", "[diag_summary_no_anomalies]",
                                  "[map_quality_duration]", "[diag_report_closing_hint]"}));

    // Not started, no prober, decode skipped: the block keeps to the header and the verdict,
    // which is that the run is incomplete.
    DiagnosticReport failed;
    failed.incomplete_tests = {{"streamcopy", "not_started"}};
    const auto block = diagnostic_report_block(t, failed, std::nullopt, std::nullopt);
    EXPECT_EQ(block, (std::vector<std::string>{
                         "[diag_report_section_header]", "[diag_summary_overall]",
                         "[diag_summary_no_anomalies]", "[diag_report_closing_hint]"}));
    // A defect found by an incomplete run stays the verdict; what did not complete follows.
    DiagnosticReport damaged_slow;
    damaged_slow.incomplete_tests = {{"decode", "timed_out"}};
    damaged_slow.anomalies = {{"invalid_data", "defekt", "x", ""}};
    damaged_slow.overall_severity = "defekt";
    const auto damaged_block = diagnostic_report_block(t, damaged_slow, std::nullopt, std::nullopt);
    ASSERT_GE(damaged_block.size(), 3u);
    EXPECT_EQ(damaged_block[2], "[diag_incomplete_timeout]");

    // Summary: "—" for a missing exit code; five first lines and the count of the rest.
    const TextContext params{[](const std::string& key, const core::TextParams& p) {
                                 std::string out = key;
                                 for (const auto& [k, v] : p) out += " " + k + "=" + v;
                                 return out;
                             },
                             "de"};
    // Seven lines are shown as "a" to "e" plus a line that counts the other two. The report is the
    // one from above whose stream copy did not start, so it has no exit code.
    failed.streamcopy_stderr_lines = {"a", "b", "c", "d", "e", "f", "g"};
    failed.anomalies = {{"dts_gap", "auffaelligkeit", "", ""}};
    const auto summary = diagnostic_summary_lines(params, failed, std::nullopt);
    EXPECT_EQ(summary[0], "diag_summary_streamcopy_exit exit_code=\u2014");
    // The overall line of an incomplete run is never green: red when a tool failed or the input
    // could not be read, yellow when the run only ran out of time.
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    EXPECT_TRUE(has(summary,
                    "diag_summary_overall orb=\U0001F534 severity=diag_incomplete "
                    "tests=diag_test_streamcopy (diag_outcome_not_started)"));
    DiagnosticReport slow;
    slow.incomplete_tests = {{"ffprobe_deep", "timed_out"}};
    EXPECT_TRUE(has(diagnostic_summary_lines(params, slow, std::nullopt),
                    "diag_summary_overall orb=\U0001F7E1 severity=diag_incomplete_timeout "
                    "tests=diag_test_ffprobe_deep"));
    EXPECT_EQ(diagnostic_run_status(slow), core::STATUS_WARN);
    // The gaps are added to the same report one by one, and the worst one decides: a time-out and
    // a stop leave the status at a warning, an unreadable input turns it into an error.
    slow.incomplete_tests.push_back({"decode", "stopped"});
    EXPECT_EQ(diagnostic_run_status(slow), core::STATUS_WARN);
    slow.incomplete_tests.push_back({"streamcopy", "unreadable_input"});
    EXPECT_EQ(diagnostic_run_status(slow), core::STATUS_ERROR);
    // A defect is red even when the run timed out, and a time-out lifts anything weaker to yellow.
    // A stop is red here although diagnostic_run_status above treats it as a warning, so the two
    // functions cannot stand in for each other.
    EXPECT_EQ(ampel_for_run("hinweis", RunGaps::timed_out), "gelb");
    EXPECT_EQ(ampel_for_run("auffaelligkeit", RunGaps::timed_out), "gelb");
    EXPECT_EQ(ampel_for_run("defekt", RunGaps::timed_out), "rot");
    EXPECT_EQ(ampel_for_run("hinweis", RunGaps::stopped), "rot");
    EXPECT_EQ(ampel_for_run("hinweis", RunGaps::failed), "rot");
    EXPECT_EQ(ampel_for_run("hinweis", RunGaps::none), "gruen");
    const auto more = std::find(summary.begin(), summary.end(), "diag_summary_more_lines count=2");
    ASSERT_NE(more, summary.end());
    EXPECT_EQ(*(more - 1), "e");
    EXPECT_NE(std::find(summary.begin(), summary.end(), "\U0001F7E1 anomaly_dts_gap_befund"),
              summary.end());
    EXPECT_NE(std::find(summary.begin(), summary.end(), "   → anomaly_dts_gap_empfehlung"),
              summary.end());
    // Exactly five lines fit, so there must be no line that announces zero more.
    failed.streamcopy_stderr_lines.resize(5);
    const auto five = diagnostic_summary_lines(params, failed, std::nullopt);
    EXPECT_EQ(std::count_if(five.begin(), five.end(),
                            [](const auto& l) { return l.starts_with("diag_summary_more_lines"); }),
              0);
}

TEST(DiagnosticTexts, FollowUpSplitsAtTheLastTotalResultLine) {
    const std::string marker = "Gesamtergebnis:";
    // The first "Gesamtergebnis:" stays in the head, because a report may hold the words earlier
    // in its text. The line that splits begins the tail, so a block put between head and tail
    // lands right before the total result. Without the marker the whole text is head.
    const auto split =
        split_report_at_total("A\nGesamtergebnis: x\nB\nGesamtergebnis: OK\nC", marker);
    EXPECT_EQ(split.head, (std::vector<std::string>{"A", "Gesamtergebnis: x", "B"}));
    EXPECT_EQ(split.tail, (std::vector<std::string>{"Gesamtergebnis: OK", "C"}));
    const auto none = split_report_at_total("A\nB", marker);
    EXPECT_EQ(none.head.size(), 2u);
    EXPECT_TRUE(none.tail.empty());
    EXPECT_TRUE(split_report_at_total("", marker).head.empty());

    // The marker is the part of the translated template before its placeholder, with the blanks
    // around it removed. It therefore follows the language of the report and needs no constant of
    // its own.
    const TextContext t{[](const std::string&, const core::TextParams&) {
                            return std::string("  Gesamtergebnis: {value}");
                        },
                        "de"};
    EXPECT_EQ(total_result_marker(t), "Gesamtergebnis:");
}

// ---- real tools ------------------------------------------------------------------------------

struct NoPrecheck : CheckPrecheck {
    std::shared_ptr<const PrecheckResult> cached_for(const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<const PrecheckResult> run_precheck(const std::string&, const std::string&,
                                                       long long) override {
        return nullptr;
    }
    json build_map_analysis(const PrecheckResult&, const std::string&) override { return {}; }
};

class DiagMedia {
public:
    static DiagMedia& get() {
        static DiagMedia m;
        return m;
    }
    bool ok() const { return !ffmpeg.empty() && !ffprobe.empty(); }
    // Encodes a synthetic picture and tone with the given codec options, unless a file of that
    // name exists. The name is the whole key: a second call with the same name but another length
    // or codec gets the first file, so tests use names of their own.
    std::string make(const std::string& name, int seconds, std::vector<std::string> codec) {
        const auto path = dir.path() / name;
        if (!fs::exists(path)) {
            CommandLine cmd{
                ffmpeg,  "-v",
                "error", "-y",
                "-f",    "lavfi",
                "-i",    "testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds),
                "-f",    "lavfi",
                "-i",    "sine=duration=" + std::to_string(seconds)};
            // ffmpeg applies options to the file that follows them, so the codec options have to
            // come after both inputs and before the output path.
            cmd.insert(cmd.end(), codec.begin(), codec.end());
            cmd.push_back(path.string());
            const auto out = test::run_plain(cmd);
            // A fatal assertion cannot be used in a function that returns a value, so a failed
            // encoding is recorded here and the path is returned all the same.
            EXPECT_TRUE(out && out->exit_code == 0) << name;
        }
        return path.string();
    }
    std::string h264(const std::string& name, int seconds, std::vector<std::string> extra = {}) {
        std::vector<std::string> codec = {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
        codec.insert(codec.end(), extra.begin(), extra.end());
        return make(name, seconds, codec);
    }
    // Writes a damaged copy and leaves the source as it is. The bounds are fractions of the file
    // size: with 0.4 and 0.45, a file of 1,000,000 bytes has the bytes 400,000 to 449,999
    // overwritten and keeps its length. With truncate set, the copy ends at the upper bound and
    // the lower one has no effect.
    std::string damaged(const std::string& source, const std::string& name, double from, double to,
                        bool truncate) {
        const auto path = dir.path() / name;
        std::ifstream in(source, std::ios::binary);
        // The extra parentheses around the first iterator keep the line from being read as the
        // declaration of a function.
        std::string data((std::istreambuf_iterator<char>(in)), {});
        const auto a = static_cast<std::size_t>(data.size() * from);
        const auto b = static_cast<std::size_t>(data.size() * to);
        if (truncate) {
            data.resize(b);
        } else {
            // The fixed seed writes the same bytes each time, so the damage does not vary from run
            // to run for a given source.
            std::mt19937 rng(11);
            for (std::size_t i = a; i < b; ++i) data[i] = static_cast<char>(rng());
        }
        std::ofstream(path, std::ios::binary) << data;
        return path.string();
    }
    std::string script(const std::string& name, const std::string& body) {
        const auto path = dir.path() / name;
        // The stream is a temporary that closes at the end of the statement. That matters because
        // a script still open for writing may be refused when it is started.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    std::string ffmpeg = test::find_tool("ffmpeg");
    std::string ffprobe = test::find_tool("ffprobe");
    test::ScratchDir dir;
};

// FAIL() returns from the test at once, so the lines after the macro run only when both tools were
// found. For the same reason it belongs in a test body and not in a helper that returns a value.
#define DIAG_MEDIA_OR_SKIP() \
    if (!DiagMedia::get().ok()) FAIL() << "ffmpeg or ffprobe missing"

TEST(DiagnosticAmpelRealTools, IntactFilesAreGreenWithoutFindings) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    // The clips repeat the detector cases with real files: B-frames in Matroska, and a keyframe
    // distance of up to 1000 frames where the clip has 6 x 25 = 150.
    const std::vector<std::string> files = {
        m.h264("intact.mp4", 6),
        m.h264("bframes.mkv", 6, {"-bf", "3"}),
        m.h264("longgop.mkv", 6, {"-g", "1000", "-bf", "3"}),
        m.make("clip.ts", 6, {"-c:v", "mpeg2video", "-c:a", "mp2"}),
    };
    test::RecordingHost host;
    DiagnosticAmpel ampel(host);
    for (const auto& file : files) {
        const auto r = ampel.evaluate(file, m.ffmpeg, m.ffprobe);
        EXPECT_EQ(r.level, "gruen") << file;
        // The message reads the first finding, which is possible because gtest evaluates it only
        // when the check fails, that is, when the list is not empty.
        EXPECT_TRUE(r.anomalies.empty())
            << file << ": " << r.anomalies[0].type << " " << r.anomalies[0].evidence;
        EXPECT_TRUE(r.incomplete.empty()) << file;
    }
}

TEST(DiagnosticAmpelRealTools, DamageInTheFirstSecondsIsADefect) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::string intact = m.h264("source.mp4", 10);
    test::RecordingHost host;
    DiagnosticAmpel ampel(host);

    // The overwritten stretch is 5 % of a file in which sound and picture are interleaved, so it
    // has to show up as damage in both streams.
    const auto overwritten =
        ampel.evaluate(m.damaged(intact, "overwritten.mp4", 0.4, 0.45, false), m.ffmpeg, m.ffprobe);
    EXPECT_EQ(overwritten.level, "rot");
    EXPECT_EQ(overwritten.severity, "defekt");
    const auto types = types_of(overwritten.anomalies);
    EXPECT_NE(std::find(types.begin(), types.end(), "invalid_nal"), types.end());
    EXPECT_NE(std::find(types.begin(), types.end(), "audio_decode_error"), types.end());

    // The index sits at the end: cut off, the stream copy fails and the decode test is skipped.
    const auto cut =
        ampel.evaluate(m.damaged(intact, "cut.mp4", 0, 0.5, true), m.ffmpeg, m.ffprobe);
    EXPECT_EQ(cut.level, "rot");
    EXPECT_EQ(types_of(cut.anomalies), (std::vector<std::string>{"moov_missing", "invalid_data"}));
    // The host has recorded both evaluations, so a single start of the decode test proves that it
    // was skipped for the file that was cut.
    int decode_starts = 0;
    for (const auto& line : host.subprocess())
        if (line.find("START Diagnose-Decode") != std::string::npos) ++decode_starts;
    EXPECT_EQ(decode_starts, 1);  // only for the overwritten file
}

// Damage inside the first 30 s across containers and codecs: cut short or overwritten with
// random bytes, the diagnostic is never green.
TEST(DiagnosticAmpelRealTools, EarlyDamageIsNeverGreen) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::vector<std::pair<std::string, std::vector<std::string>>> sources = {
        {"h264.mkv", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}},
        {"mpeg2.ts", {"-c:v", "mpeg2video", "-c:a", "mp2"}},
        {"xvid.avi", {"-c:v", "mpeg4", "-vtag", "xvid", "-c:a", "libmp3lame"}},
        {"mjpeg.mov", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}},
        {"vp9.webm",
         {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}},
    };
    test::RecordingHost host;
    DiagnosticAmpel ampel(host);
    for (const auto& [name, codec] : sources) {
        const std::string intact = m.make("src_" + name, 6, codec);
        // The intact clip has to be green first; otherwise a missing green on its damaged copies
        // would say nothing about the damage.
        EXPECT_EQ(ampel.evaluate(intact, m.ffmpeg, m.ffprobe).level, "gruen") << name;
        for (const bool cut : {true, false}) {
            // A cut copy keeps the first third of the file, a random one has the stretch from 30
            // to 35 % overwritten.
            const std::string file = m.damaged(intact, (cut ? "cut_" : "random_") + name,
                                               cut ? 0.0 : 0.3, cut ? 0.33 : 0.35, cut);
            const auto r = ampel.evaluate(file, m.ffmpeg, m.ffprobe);
            EXPECT_NE(r.level, "gruen") << file;
            // A colour other than green needs a reason that can be shown: a finding or a test that
            // did not complete.
            EXPECT_FALSE(r.anomalies.empty() && r.incomplete.empty()) << file;
        }
    }
}

TEST(DiagnosticAmpelRealTools, TestsThatDoNotCompleteAreNeverGreen) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::string file = m.h264("short.mp4", 2);
    test::RecordingHost host;
    DiagnosticAmpel ampel(host);
    const auto missing = ampel.evaluate(file, (m.dir.path() / "no-ffmpeg").string(), m.ffprobe);
    EXPECT_EQ(missing.level, "rot");
    ASSERT_FALSE(missing.incomplete.empty());
    EXPECT_EQ(missing.incomplete[0].test, "streamcopy");
    EXPECT_EQ(missing.incomplete[0].outcome, "not_started");
    EXPECT_EQ(ampel._diagnose_ampel(file, "", m.ffprobe), "rot");
    EXPECT_FALSE(host.exceptions().empty());

    // The script breaks off its JSON but exits with 0, so the exit code alone would pass it as a
    // good run; only parsing reveals the gap.
    const auto bad_json = m.script("bad-ffprobe", "echo '{\"packets\": ['; exit 0");
    const auto unreadable = ampel.evaluate(file, m.ffmpeg, bad_json);
    EXPECT_EQ(unreadable.level, "rot");
    ASSERT_EQ(unreadable.incomplete.size(), 1u);
    EXPECT_EQ(unreadable.incomplete[0].outcome, "unreadable_output");

    // The shell sends the signal to itself, so the process really ends by a signal, which is kept
    // apart from a non-zero exit code.
    const auto crash = m.script("crash-ffmpeg", "kill -s SEGV $$");
    const auto signalled = ampel.evaluate(file, crash, m.ffprobe);
    EXPECT_EQ(signalled.level, "rot");
    ASSERT_FALSE(signalled.incomplete.empty());
    EXPECT_EQ(signalled.incomplete[0].outcome, "signalled");

    // A tool that exits non-zero without saying what is wrong could not read the input.
    const auto exit1 = m.script("exit1-ffmpeg", "exit 1");
    // Both tests that use ffmpeg carry the gap, while the deep probe runs with the real ffprobe
    // and has none.
    const auto silent = ampel.evaluate(file, exit1, m.ffprobe);
    EXPECT_EQ(silent.level, "rot");
    EXPECT_EQ(silent.incomplete, (std::vector<DiagnosticTestGap>{{"streamcopy", "unreadable_input"},
                                                                 {"decode", "unreadable_input"}}));

    // A hanging test is killed after its wait: the run is incomplete, not a defect.
    DiagnosticAmpel quick(host, DiagnosticTiming{.wait_override = 300ms});
    // With exec the sleep takes the place of the shell, so the kill hits the process that hangs
    // and leaves no child behind that would run on for ten minutes.
    const auto hang = m.script("hang-ffmpeg", "exec sleep 600");
    const auto begin = Clock::now();
    const auto timed = quick.evaluate(file, hang, std::nullopt);
    EXPECT_LT(Clock::now() - begin, 10s);
    EXPECT_EQ(timed.level, "gelb");
    EXPECT_EQ(timed.severity, "hinweis");
    // Without a prober there are two tests, stream copy and decode, and both run into the wait of
    // 300 ms.
    ASSERT_EQ(timed.incomplete.size(), 2u);
    EXPECT_EQ(timed.incomplete[0].outcome, "timed_out");
}

// A missing file, a file without streams, an empty file and text under a video name: the tools
// cannot read them, and the traffic light is red whatever the tools say about it.
TEST(DiagnosticAmpelRealTools, InputsThatCannotBeReadAreRed) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::string intact = m.h264("readable.mp4", 2);
    const auto write = [&](const std::string& name, const std::string& data) {
        std::ofstream(m.dir.path() / name, std::ios::binary) << data;
        return (m.dir.path() / name).string();
    };
    // ffmpeg's metadata format under a video name: a file it opens that has no stream at all.
    const auto meta = test::run_plain({m.ffmpeg, "-v", "error", "-y", "-i", intact, "-f",
                                       "ffmetadata", (m.dir.path() / "nostreams.mkv").string()});
    ASSERT_TRUE(meta && meta->exit_code == 0);
    struct Case {
        std::string file;
        std::vector<DiagnosticTestGap> incomplete;
    };
    // The gaps depend on which tool can still make something of the file: the one without streams
    // is no problem for ffprobe, while for the empty file and the letter the deep probe is the one
    // that leaves a gap. The light has to be red in all four cases.
    const std::vector<Case> cases = {
        {(m.dir.path() / "missing.mp4").string(),
         {{"streamcopy", "unreadable_input"},
          {"ffprobe_deep", "unreadable_input"},
          {"decode", "unreadable_input"}}},
        {(m.dir.path() / "nostreams.mkv").string(),
         {{"streamcopy", "unreadable_input"}, {"decode", "unreadable_input"}}},
        {write("empty.mp4", ""), {{"ffprobe_deep", "unreadable_input"}}},
        {write("letter.mkv", "Dear reader,\nthis is no video.\n"),
         {{"ffprobe_deep", "unreadable_input"}}},
    };
    test::RecordingHost host;
    DiagnosticAmpel ampel(host);
    for (const Case& c : cases) {
        const auto r = ampel.evaluate(c.file, m.ffmpeg, m.ffprobe);
        EXPECT_EQ(r.level, "rot") << c.file;
        EXPECT_EQ(r.incomplete, c.incomplete) << c.file;
        EXPECT_EQ(ampel._diagnose_ampel(c.file, m.ffmpeg, m.ffprobe), "rot") << c.file;
    }
}

// A deep probe that runs past its wait (a slower machine) leaves the run incomplete: yellow,
// never the defect's red; the card shows the warning with its own words. The probe's command
// carries the CPU mode's thread count.
TEST(DiagnosticAmpelRealTools, ASlowDeepProbeIsAWarningNotADefect) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::string file = m.h264("slowprobe.mp4", 2);
    const auto args = m.dir.path() / "slow-ffprobe.args";
    // The script notes its arguments before it hangs, so they can be read after it has been
    // killed.
    const auto slow =
        m.script("slow-ffprobe", "echo \"$@\" > '" + args.string() + "'; exec sleep 600");
    // The wait applies to the real ffmpeg tests as well, so it must be long enough for them to
    // finish on a clip of 2 s; a shorter one would add gaps to the single one expected.
    const DiagnosticTiming timing{.wait_override = 4s};

    test::RecordingHost host;
    DiagnosticAmpel ampel(host, timing);
    const auto r = ampel.evaluate(file, m.ffmpeg, slow);
    EXPECT_EQ(r.level, "gelb");
    EXPECT_EQ(r.incomplete, (std::vector<DiagnosticTestGap>{{"ffprobe_deep", "timed_out"}}));

    core::ActiveProcess active;
    DiagnosticReportSlot last;
    NoPrecheck precheck;
    // The context refers to objects of this test, which are declared before the run so that they
    // outlive it.
    DiagnosticRun run(DiagnosticRunContext{test::unowned(host), test::key_texts(), active,
                                           test::unowned(last), test::unowned(precheck), timing});
    std::vector<std::string> lines;
    const CpuModeConfig cpu{core::CpuMode::balanced, 3, "normal"};
    run._run_diagnostic_subphase(file, m.ffmpeg, slow, lines, cpu);
    const auto stages = host.posted<msg::Stage>();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back().status, core::STATUS_WARN);
    const auto* detail = std::get_if<msg::StageResultDetail>(&stages.back().detail);
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->classification, "[diag_incomplete_timeout]");
    EXPECT_TRUE(detail->severity_key.empty());
    // Both runs above wrote this file, the second over the first. What is left is the command of
    // the run that was given the CPU mode with three threads.
    std::ifstream in(args);
    std::string received;
    std::getline(in, received);
    EXPECT_TRUE(received.starts_with("-threads 3 -v error -print_format json -show_packets"))
        << received;
}

// Needs a user that may not raise priorities.
TEST(DiagnosticTestsPriority, ARefusedPriorityIsSaidInTheProtocolOncePerTest) {
    // Still being root in the child means the rights could not be dropped; the test is then
    // skipped, since the refusal it waits for would not come.
    if (::geteuid() == 0 && std::getenv("MQ_PRIORITY_CHILD")) GTEST_SKIP() << "could not drop root";
    if (mq::test::rerun_without_priority_rights("DiagnosticTestsPriority.*")) return;
    test::RecordingHost host;
    core::ActiveProcess slot;
    DiagnosticTests tests(host, slot);
    const CpuModeConfig high{core::CpuMode::high, 2, "high"};
    // /bin/true takes whatever arguments it gets and exits with 0, so the test command itself
    // succeeds and the refused priority is the thing left to report. Two tests run, hence two
    // lines in the protocol.
    const auto copy = tests.run_streamcopy_test("/bin/true", "/m/clip.mp4", 30, 60, high);
    EXPECT_EQ(copy.exit_code, 0);
    tests.run_ffprobe_deep("/bin/true", "/m/clip.mp4", 30, 90, high);
    const auto protocol = host.protocol();
    EXPECT_EQ(
        std::count_if(protocol.begin(), protocol.end(),
                      [](const std::string& line) {
                          return line.starts_with("CPU-Priorität konnte nicht gesetzt werden: ");
                      }),
        2);
}

// ---- stops ------------------------------------------------------------------------------------

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return done();
}

TEST(DiagnosticRunStop, StopDuringTheStreamCopyEndsTheRunWithoutFurtherTests) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::string file = m.h264("stop.mp4", 2);
    const auto hang = m.script("hang-copy", "exec sleep 600");
    test::RecordingHost host;
    core::ActiveProcess active;
    DiagnosticReportSlot last;
    NoPrecheck precheck;
    DiagnosticRun run(DiagnosticRunContext{test::unowned(host), test::key_texts(), active,
                                           test::unowned(last), test::unowned(precheck)});

    std::vector<std::string> lines;
    std::thread worker([&] { run._run_diagnostic_subphase(file, hang, m.ffprobe, lines, {}); });
    ASSERT_TRUE(wait_until([&] { return active.active_alive(); }, 5s));
    const auto stopped_at = Clock::now();
    // The flag has to be set before the tool is ended. The other way round, the worker could see
    // the tool go, take it for an ordinary end and start the next test.
    active.stop_requested = true;  // the stop request on the GUI thread
    active.terminate_process(0.25);
    ASSERT_TRUE(wait_until([&] { return !host.posted<msg::DiagnosticDone>().empty(); }, 5s));
    worker.join();
    EXPECT_LT(Clock::now() - stopped_at, 3s);

    for (const auto& line : host.subprocess()) {
        EXPECT_EQ(line.find("START Diagnose-ffprobe"), std::string::npos);
        EXPECT_EQ(line.find("START Diagnose-Decode"), std::string::npos);
    }
    const auto report = last.get();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->stopped());
    // The stream copy that was stopped and the two tests that were not begun all count as
    // incomplete, so the report cannot pass for a finished one.
    EXPECT_EQ(report->incomplete_tests.size(), 3u);
    const auto stages = host.posted<msg::Stage>();
    ASSERT_EQ(stages.size(), 2u);
    // Stopped: incomplete, shown in the warning colour, not as a verdict on the file.
    EXPECT_EQ(stages.back().status, core::STATUS_WARN);
    // A stopped run still writes its block, and writes it once. The lines belong to the worker and
    // may be read here because it has been joined.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[diag_report_section_header]"), 1);
    EXPECT_EQ(host.posted<msg::ProgressDiagnostic>().size(), 2u);
}

// Two slots hold one process each: the check's decoder and the traffic light's script. Stopping
// one must neither end the process in the other nor set its stop flag, and the test tries it in
// both directions.
TEST(DiagnosticRunStop, TheCheckAndTheTrafficLightStopOnlyTheirOwnTool) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::string file = m.h264("slots.mp4", 2);
    const auto hang = m.script("hang-slots", "exec sleep 600");
    test::RecordingHost host;
    DiagnosticAmpel ampel(host);
    core::ActiveProcess check;  // the check's slot with its decoder
    auto started = platform::Process::start({"sleep", "600"});
    ASSERT_TRUE(started.ok());
    std::shared_ptr<platform::Process> decoder(std::move(started.value()));
    check.set_active_process(decoder);

    std::string level;
    std::thread worker([&] { level = ampel._diagnose_ampel(file, hang, std::nullopt); });
    ASSERT_TRUE(wait_until([&] { return ampel.slot().active_alive(); }, 5s));

    // The check's stop ends its decoder; the traffic light's test goes on.
    check.stop_requested = true;
    check.terminate_process(0.25);
    // Waiting for 0 ms is a mere query: a value means the process has ended, none that it is still
    // running.
    EXPECT_TRUE(decoder->wait_for(0ms).has_value());
    // A stop that wrongly reached the other slot would need a moment to take effect; checking at
    // once could miss it.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(ampel.slot().active_alive());
    EXPECT_FALSE(ampel.slot().stop_requested.load());

    // And the other way round.
    check.stop_requested = false;
    auto second = platform::Process::start({"sleep", "600"});
    ASSERT_TRUE(second.ok());
    std::shared_ptr<platform::Process> decoder2(std::move(second.value()));
    check.set_active_process(decoder2);
    ampel.stop();
    // The worker writes the level, so it is read only after the join. A stopped traffic light is
    // red.
    worker.join();
    EXPECT_EQ(level, "rot");
    EXPECT_FALSE(decoder2->wait_for(0ms).has_value());
    EXPECT_EQ(check.get_active_process(), decoder2);
    // The second decoder is still asleep at this point and is ended here so that it does not
    // outlive the test.
    check.terminate_process(0.25);
}

TEST(DiagnosticRunFollowUp, BlockStandsBeforeTheTotalResultAndDoneComesLast) {
    DIAG_MEDIA_OR_SKIP();
    auto& m = DiagMedia::get();
    const std::string file = m.h264("followup.mp4", 2);
    test::RecordingHost host;
    core::ActiveProcess active;
    DiagnosticReportSlot last;
    NoPrecheck precheck;
    ReportText report;
    // The total line is written as its key in brackets because the run looks for the marker in its
    // own texts, and those are the key texts here.
    report.set("A\nB\n[report_total_result]\nC");
    DiagnosticRun run(DiagnosticRunContext{test::unowned(host), test::key_texts(), active,
                                           test::unowned(last), test::unowned(precheck)});
    run._run_diagnostic_followup(file, m.ffmpeg, m.ffprobe, std::nullopt, report);
    const std::string text = report.get();
    // The block goes in directly after "B", and a blank line separates its closing hint from the
    // total result. What stood after the total keeps its place.
    EXPECT_TRUE(text.starts_with("A\nB\n[diag_report_section_header]\n")) << text;
    EXPECT_TRUE(text.ends_with("[diag_report_closing_hint]\n\n[report_total_result]\nC")) << text;
    ASSERT_FALSE(host.messages().empty());
    // Done has to be the last message, so that whoever waits for it has already received the
    // stages and the result.
    EXPECT_TRUE(std::holds_alternative<msg::DiagFollowupDone>(host.messages().back()));
    const auto stages = host.posted<msg::Stage>();
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages.back().status, "ok");
    const auto& detail = std::get<msg::StageResultDetail>(stages.back().detail);
    // A clean run ends with the weakest severity, together with the status "ok"; it does not leave
    // the severity open as the run that timed out does.
    EXPECT_EQ(detail.severity_key, "hinweis");
    EXPECT_TRUE(host.has_event("DIAGNOSTIC END"));
}

}  // namespace
}  // namespace mq::engine

/*
 * Checks how ffprobe-style stream JSON becomes the short facts shown to a user, from resolution
 * and aspect ratio to quality grade, container, bit rate, level and pixel format. Tables pair an
 * input with its expected result, so a new boundary usually means a new row. The container test
 * writes real files, because that label depends on leading bytes as well as on the file name. The
 * measuring test swaps the external tool for a scripted runner, which lets it choose output, exit
 * code, time-out and exceptions freely.
 */
#include "engine/stream_facts.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine_test_support.h"

namespace mq::engine {
namespace {

// Expected strings such as "[no_data]" are text keys in brackets, so these tests fix which text is
// chosen and not its wording. Results without brackets, such as "Full HD", are compared as literal
// text. The "de" context goes with the decimal comma in "2,40:1".
const TextContext T = test::key_texts("de");

TEST(StreamFacts, ResolutionClassesAndLabels) {
    // Width and height arrive as raw JSON, so numeric strings count as numbers: "1920" by "1080.0"
    // is Full HD. A zero or null height gives no class instead of a guess from the width. The rows
    // 2720x1520 and 2704x1440 lie on opposite sides of the border between 2.7K and 2K.
    const std::vector<std::tuple<json, json, std::optional<std::string>>> classes = {
        {7680, 4320, "8K"},
        {3840, 2160, "4K UHD"},
        {2560, 1440, "2K"},
        {2720, 1520, "2.7K"},
        {2704, 1440, "2K"},
        {1920, 1080, "Full HD"},
        {1280, 720, "HD"},
        {720, 576, "SD"},
        {1920, 0, std::nullopt},
        {1920, nullptr, std::nullopt},
        {"1920", "1080.0", "Full HD"},
    };
    for (const auto& [w, h, cls] : classes) {
        EXPECT_EQ(_resolution_class(w, h), cls) << w << "x" << h;
    }
    // Portrait video is classed like landscape: 2160 by 3840 is still 4K UHD. Unlike the function
    // above, this one returns display text, so a missing width becomes the no-data key and not an
    // empty optional.
    EXPECT_EQ(_map_class(576, 720, T), "[class_sd_or_smaller]");
    EXPECT_EQ(_map_class(2160, 3840, T), "4K UHD");
    EXPECT_EQ(_map_class(nullptr, 3840, T), "[no_data]");

    // Heights close to 1080 snap to it, because coded heights are often padded: 1072 and 1088,
    // both 8 lines away, read "1080p", while 1089 keeps its own number.
    const std::vector<std::pair<json, std::string>> labels = {
        {1072, "1080p"}, {1088, "1080p"}, {1089, "1089p"},       {1520, "1520p"},
        {2160, "2160p"}, {240, "240p"},   {nullptr, "[no_data]"}};
    for (const auto& [h, label] : labels) EXPECT_EQ(_resolution_label(h, T), label) << h;
}

TEST(StreamFacts, AspectRatio) {
    const auto info = [](json s) { return _aspect_info(s, T); };
    // A display ratio of "0:1" carries no information, so the ratio comes from the pixel size:
    // 1920 / 800 = 2.40, which lands in the Cinemascope group.
    auto scope = info({{"display_aspect_ratio", "0:1"}, {"width", 1920}, {"height", 800}});
    EXPECT_EQ(scope.ratio, "2,40:1");
    EXPECT_EQ(scope.symbol, "▬");
    EXPECT_EQ(scope.label, "▬ Cinemascope");
    // The label is a group and not the nearest named ratio: 23:10 is 2.30, numerically closer to
    // 2.40 than to 1.78, and still reads 16:9. The ratio field keeps the computed value, as the
    // 16:9 case shows with 1,78.
    EXPECT_EQ(info({{"display_aspect_ratio", "23:10"}}).label, "▭ 16:9");
    EXPECT_EQ(info({{"display_aspect_ratio", "3:2"}}).label, "▢ 4:3");
    EXPECT_EQ(info({{"display_aspect_ratio", "16:9"}}).ratio, "1,78:1");
    // A zero denominator must not be divided by; the pixel size takes over again, 640 / 480 =
    // 1.33. With neither source usable, as in the next case, ratio and label show no data and the
    // symbol is empty.
    EXPECT_EQ(info({{"display_aspect_ratio", "4:0"}, {"width", 640}, {"height", 480}}).ratio,
              "1,33:1");
    const auto none = info({{"display_aspect_ratio", "N/A"}});
    EXPECT_EQ(none.ratio, "[no_data]");
    EXPECT_EQ(none.symbol, "");
    EXPECT_EQ(none.label, "[no_data]");
}

TEST(StreamFacts, VideoQuality) {
    struct Case {
        std::string codec;
        std::optional<long long> kbps;
        std::string icon;
        std::string key;
    };
    // Limits are inclusive at the bottom and differ by codec: AVC turns from sufficient to ok
    // exactly at 4000 kbit/s. Professional and uncompressed codecs are graded without looking at
    // the rate, so DNXHD passes at 10. For MPEG1VIDEO both a missing rate and 60000 give the
    // historic grade, while 2000 is graded normally. AVC without a rate falls to the neutral "no
    // rule" grade, not to critical.
    const std::vector<Case> cases = {
        {"AVC", 3999, "🟡", "quality_sufficient"},
        {"AVC", 4000, "🟢", "quality_ok"},
        {"AVC", 1999, "🔴", "quality_critical"},
        {"HEVC", 999, "🔴", "quality_critical"},
        {"VP9", 1500, "🟡", "quality_sufficient"},
        {"AV1", 700, "🟠", "quality_low"},
        {"MPEG4", 3500, "🟡", "quality_sufficient"},
        {"MPEG1VIDEO", 60000, "🟡", "quality_historic_sd"},
        {"MPEG1VIDEO", std::nullopt, "🟡", "quality_historic_sd"},
        {"MPEG1VIDEO", 2000, "🟢", "quality_ok"},
        {"MPEG2VIDEO", std::nullopt, "🟡", "quality_sd_no_bitrate"},
        {"MPEG2VIDEO", 2499, "🔴", "quality_critical"},
        {"PRORES", std::nullopt, "🟢", "quality_professional"},
        {"DNXHD", 10, "🟢", "quality_professional"},
        {"RAWVIDEO", std::nullopt, "🟢", "quality_uncompressed"},
        {"AVC", std::nullopt, "⚪", "quality_no_rule"},
        {"THEORA", 9000, "⚪", "quality_no_rule"},
        {"[no_data]", 9000, "⚪", "quality_no_rule"},
    };
    for (const auto& c : cases) {
        const auto [icon, text] = _video_quality(c.codec, c.kbps, T);
        // The -1 only stands in for a missing rate in the failure message; the function itself
        // receives the empty optional.
        EXPECT_EQ(icon, c.icon) << c.codec << " " << c.kbps.value_or(-1);
        EXPECT_EQ(text, c.icon + " [" + c.key + "]") << c.codec;
    }
}

TEST(StreamFacts, AudioQuality) {
    // Lossless formats keep their high grade with no rate or with 1 kbit/s, and AMR-NB stays
    // critical even at 999, so for these the codec alone decides. For AAC the rate decides: 127 is
    // critical, 191 low and 256 ok. A rated codec without a rate, such as MP3 here, gets the same
    // neutral text as a codec without a rule.
    const std::vector<std::tuple<std::string, std::optional<long long>, std::string>> cases = {
        {"AAC", 191, "🟠 [quality_low]"},
        {"AAC", 256, "🟢 [quality_ok]"},
        {"AAC", 127, "🔴 [quality_critical]"},
        {"E-AC3", 640, "🟢 [quality_ok]"},
        {"AC3", 256, "🟡 [quality_sufficient]"},
        {"OPUS", 96, "🟠 [quality_low]"},
        {"VORBIS", 160, "🟡 [quality_sufficient]"},
        {"FLAC", std::nullopt, "🟢 [quality_high_value]"},
        {"DTS-HD MA", 1, "🟢 [quality_high_value]"},
        {"AMR-NB", 999, "🔴 [quality_critical]"},
        {"MP3", std::nullopt, "⚪ [quality_no_rule]"},
        {"TTA", 900, "⚪ [quality_no_rule]"},
    };
    for (const auto& [codec, kbps, text] : cases) {
        EXPECT_EQ(_audio_quality(codec, kbps, T), text) << codec;
    }
}

TEST(StreamFacts, RelevantVideoStreams) {
    // Embedded cover art is reported as a video stream too; the attached_pic flag and the 0/0
    // frame rate tell it apart from the film.
    const json cover = {{"codec_type", "video"},
                        {"width", 600},
                        {"height", 600},
                        {"avg_frame_rate", "0/0"},
                        {"disposition", {{"attached_pic", 1}}}};
    const json film = {{"codec_type", "video"},
                       {"width", 1920},
                       {"height", 1080},
                       {"avg_frame_rate", "25/1"},
                       {"index", 1}};
    const json still = {{"codec_type", "video"},
                        {"width", 640},
                        {"height", 480},
                        {"avg_frame_rate", "0/0"},
                        {"nb_frames", "1"}};
    // The same single-frame stream counts as video once it has a duration, so a 0/0 frame rate and
    // one frame are not enough to reject it.
    json still_with_duration = still;
    still_with_duration["duration"] = "12.0";
    EXPECT_FALSE(_is_relevant_video_stream(cover));
    EXPECT_FALSE(_is_relevant_video_stream(still));
    EXPECT_TRUE(_is_relevant_video_stream(still_with_duration));
    EXPECT_FALSE(_is_relevant_video_stream({{"codec_type", "video"}, {"width", 0}, {"height", 5}}));
    EXPECT_FALSE(_is_relevant_video_stream({{"codec_type", "audio"}}));

    // The film wins although the cover comes first in the array. When a cover is all there is, it
    // is still returned as primary, while audio alone gives an empty value. The list of relevant
    // streams has no such fallback: it drops both cover and still.
    EXPECT_EQ(_primary_video_stream(json::array({cover, film}))["index"], 1);
    EXPECT_EQ(_primary_video_stream(json::array({cover}))["disposition"]["attached_pic"], 1);
    EXPECT_EQ(_relevant_video_streams(json::array({cover, film, still})).size(), 1u);
    EXPECT_TRUE(_primary_video_stream(json::array({{{"codec_type", "audio"}}})).empty());
    EXPECT_TRUE(_relevant_video_streams(nullptr).empty());
}

TEST(StreamFacts, ContainerLabelFromFirstBytes) {
    test::TempDir dir;
    // The explicit length 4 is needed because the literal starts with zero bytes; built from a
    // plain C string, the prefix would be empty. The result is 16 bytes: size, box type, brand and
    // four zero bytes.
    const auto ftyp = [](const std::string& brand) {
        return std::string("\0\0\0\x18", 4) + "ftyp" + brand + std::string(4, '\0');
    };
    // One probe result serves both the .mkv and the .webm row. The format name lists both and the
    // leading bytes are identical, so only the extension can separate them.
    const json mkv_raw = {{"format", {{"format_name", "matroska,webm"}}}};
    const json ts = std::string("G@\0\x10", 4) + std::string(12, '\0');
    // Here the sync byte "G" (0x47) sits behind a 4-byte prefix, whereas `ts` above has it at
    // offset 0.
    const std::string bdav = std::string(4, '\0') + "G@" + std::string(10, '\0');
    // Recognised bytes come first and the extension then refines the label: the same transport
    // stream is M2TS as .MTS, in upper case too, and MPEG-TS as .ts. With unknown bytes the
    // upper-cased extension is used, then the probe's format name, then no data.
    const std::vector<std::tuple<std::string, std::string, json, std::string>> cases = {
        {"a.mp4", ftyp("isom"), nullptr, "MP4-Container"},
        {"a.mp4", ftyp("iso8"), nullptr, "MP4-Container"},
        {"a.mov", ftyp("qt  "), nullptr, "QuickTime-Container (MOV)"},
        {"old.mov", std::string("\0\0\0\x08", 4) + "wide" + std::string(8, '\0'), nullptr,
         "QuickTime-Container (MOV)"},
        {"a.3gp", ftyp("3gp5"), nullptr, "MP4/MOV-Container (ISO BMFF)"},
        {"a.mkv", "\x1A\x45\xDF\xA3" + std::string(12, '\0'), mkv_raw, "Matroska-Container (MKV)"},
        {"a.webm", "\x1A\x45\xDF\xA3" + std::string(12, '\0'), mkv_raw, "WebM-Container"},
        {"a.m2ts", bdav, nullptr, "M2TS-Container"},
        {"a.MTS", ts, nullptr, "M2TS-Container"},
        {"a.ts", ts, nullptr, "MPEG-TS-Container"},
        {"a.avi", std::string("RIFF\0\0\0\0AVI LIST", 16), nullptr, "AVI-Container"},
        {"a.mpg", std::string("\0\0\x01\xBA", 4) + std::string(12, '\0'), nullptr,
         "MPEG-Programmstrom"},
        {"a.wmv", "\x30\x26\xB2\x75" + std::string(12, '\0'), nullptr,
         "Windows Media-Container (WMV/ASF)"},
        {"a.flv", "FLV\x01" + std::string(12, '\0'), nullptr, "Flash-Video-Container (FLV)"},
        {"clip.xyz", "unknown bytes...", nullptr, "XYZ-Container"},
        {"noext", "unknown bytes...", {{"format", {{"format_name", "rawvideo"}}}}, "rawvideo"},
        {"noext2", "unknown bytes...", nullptr, "[no_data]"},
    };
    for (const auto& [name, head, raw, label] : cases) {
        EXPECT_EQ(_container_label(dir.write(name, head), raw, T), label) << name;
    }
}

TEST(StreamFacts, BitRates) {
    // Small numbers are taken as kbit/s already, so "640" stays 640, while larger ones are bit/s
    // and are divided by 1000. Halves round to the even neighbour: 1.5 and 2.5 both give 2, and
    // 3.5 gives 4. Plain rounding up of halves would break the 2500 row.
    const std::vector<std::pair<json, std::optional<long long>>> values = {
        {"5000000", 5000},     {"640", 640},           {"1500", 2}, {"2500", 2}, {"3500", 4},
        {"N/A", std::nullopt}, {nullptr, std::nullopt}};
    for (const auto& [v, kbps] : values) EXPECT_EQ(_parse_bitrate_kbps(v), kbps) << v;

    // The stream's own bit_rate wins over the BPS tag. The tag is used only without it, and an
    // unusable "N/A" in BPS does not stop the search from reaching a language variant such as
    // BPS-eng.
    EXPECT_EQ(_stream_bitrate_kbps({{"bit_rate", "128000"}, {"tags", {{"BPS", "1"}}}}), 128);
    EXPECT_EQ(_stream_bitrate_kbps({{"tags", {{"BPS-eng", "256000"}, {"BPS", "N/A"}}}}), 256);
    EXPECT_EQ(_stream_bitrate_kbps({{"tags", {{"title", "x"}, {"BPS-deu", "192000"}}}}), 192);
    EXPECT_EQ(_stream_bitrate_kbps({{"tags", {{"title", "x"}}}}), std::nullopt);
}

// A runner that hands each request to `reply`.
class ScriptedRunner final : public ToolRunner {
public:
    using Reply = std::function<Result<ToolOutput>(const ToolRequest&)>;
    explicit ScriptedRunner(Reply reply) : reply_(std::move(reply)) {}
    // This method is const, so whatever a test wants to record lives outside the runner and is
    // captured by reference, like `calls` below.
    Result<ToolOutput> run(const ToolRequest& request) const override { return reply_(request); }

private:
    Reply reply_;
};

TEST(StreamFacts, MeasuringPassAddsPacketSizes) {
    std::vector<ToolRequest> calls;
    // The canned output mixes line endings, a word and a blank line. Only 1000, 2000 and 1000 may
    // count, so a stray line neither ends the sum nor spoils it.
    const ScriptedRunner fake([&](const ToolRequest& request) -> Result<ToolOutput> {
        calls.push_back(request);
        return ToolOutput{0, "1000\r\n2000\nnoise\n\n1000\n", "", false};
    });
    // 4000 bytes over 10 s: 3.2 kbit/s, rounded to 3.
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a.mkv", "a:1", 10.0, "/t/ffprobe", fake), 3);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command,
              ffprobe_packet_sizes_command("/t/ffprobe", "/m/a.mkv", "a:1", std::nullopt));
    EXPECT_EQ(calls[0].timeout, std::chrono::seconds(120));
    EXPECT_EQ(calls[0].purpose, "ffprobe");
    // A two-hour file is measured over its first 60 seconds.
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a.mkv", "v:0", 7200.0, "/t/ffprobe", fake), 1);
    // The divisor has to shrink together with the range read: 4000 bytes over 60 seconds is about
    // 0.53 kbit/s, rounded to 1. Dividing by the full 7200 seconds would give 0.
    EXPECT_EQ(calls[1].command[5], "-read_intervals");
    EXPECT_EQ(calls[1].command[6], "%+60");

    // The output is captured by value twice, so the returned runner owns its copy and stays valid
    // after the argument is gone.
    const auto reply = [](Result<ToolOutput> out) {
        return ScriptedRunner([out](const ToolRequest&) { return out; });
    };
    // The time-out and exit-code rows carry a valid size on purpose: partial output must not be
    // used as a measurement. In the last row a zero size does not count as data.
    const std::vector<std::pair<const char*, Result<ToolOutput>>> failures = {
        {"not started", make_error("start_failed", "no such file")},
        {"timed out", ToolOutput{-1, "500\n", "", true}},
        {"exit code", ToolOutput{1, "500\n", "", false}},
        {"no sizes", ToolOutput{0, "x\n0\n", "", false}},
    };
    for (const auto& [name, output] : failures) {
        EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a", "v:0", 10.0, "/p", reply(output)),
                  std::nullopt)
            << name;
    }
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a", "v:0", 0.0, "/p", fake), std::nullopt);
    // Output or durations from a damaged file: no overflow.
    const std::string huge(2000, '9');
    // The sum itself must be guarded, not just each number: one line of eighteen nines fits in 64
    // bits, but ten of them already exceed the signed limit of about 9.2e18.
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "999999999999999999\n";
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a", "v:0", 10.0, "/p",
                                             reply(ToolOutput{0, huge + "\n" + many, "", false})),
              std::nullopt);
    // The duration is positive and so passes a plain zero check, yet 32000 bits / 1e-300 s is far
    // beyond what the integer result can hold.
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a", "v:0", 1e-300, "/p", fake), std::nullopt);
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a", "v:0", std::nullopt, "/p", fake),
              std::nullopt);
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a", "v:0", 10.0, "", fake), std::nullopt);
    // An exception from the runner has to end as "no value" too, so that one failed measurement
    // does not reach the caller as an error.
    const ScriptedRunner throwing(
        [](const ToolRequest&) -> Result<ToolOutput> { throw std::runtime_error("time-out"); });
    EXPECT_EQ(_calculate_stream_bitrate_kbps("/m/a", "v:0", 10.0, "/p", throwing), std::nullopt);
}

TEST(StreamFacts, SingleFacts) {
    // Zero in bits_per_sample means "not set", so the raw sample field is asked next and the
    // sample format name last. "fltp" has no digits to read, hence no data.
    EXPECT_EQ(_extract_bit_depth({{"bits_per_sample", 0}, {"bits_per_raw_sample", "24"}}, T),
              "24 bit");
    EXPECT_EQ(_extract_bit_depth({{"sample_fmt", "s32p"}}, T), "32 bit");
    EXPECT_EQ(_extract_bit_depth({{"sample_fmt", "s16"}}, T), "16 bit");
    EXPECT_EQ(_extract_bit_depth({{"sample_fmt", "fltp"}}, T), "[no_data]");

    // The divisor depends on the codec: HEVC levels are divided by 30 (150 gives 5, 93 gives 3.1)
    // and H.264 levels by 10 (41 gives 4.1). Zero and negative values mean unknown and leave the
    // profile alone. Without a profile there is no text at all, even if the level is good.
    const std::vector<std::pair<json, std::string>> levels = {
        {{{"codec_name", "hevc"}, {"profile", "Main 10"}, {"level", 150}}, "Main 10 @ L5"},
        {{{"codec_name", "hevc"}, {"profile", "Main"}, {"level", 93}}, "Main @ L3.1"},
        {{{"codec_name", "h264"}, {"profile", "High"}, {"level", 41}}, "High @ L4.1"},
        {{{"codec_name", "h264"}, {"profile", "High"}, {"level", "41"}}, "High @ L4.1"},
        {{{"codec_name", "h264"}, {"profile", "High"}, {"level", 40.0}}, "High @ L4"},
        {{{"codec_name", "h264"}, {"profile", "Main"}, {"level", 0}}, "Main"},
        {{{"codec_name", "h264"}, {"profile", "Main"}, {"level", -99}}, "Main"},
        // A level that is not a whole number gives no level (never "L0.4").
        {{{"codec_name", "h264"}, {"profile", "High"}, {"level", "4.1"}}, "High"},
        {{{"codec_name", "h264"}, {"profile", "High"}, {"level", 4.1}}, "High"},
        {{{"codec_name", "h264"}, {"profile", "High"}, {"level", "L4"}}, "High"},
        {{{"codec_name", "h264"}, {"profile", "High"}, {"level", nullptr}}, "High"},
        {{{"codec_name", "h264"}, {"level", 41}}, "[no_data]"},
    };
    for (const auto& [stream, text] : levels) {
        EXPECT_EQ(_nm_video_profile_level(stream, T), text) << stream.dump();
    }

    EXPECT_EQ(_nm_frame_rate({{"avg_frame_rate", "24000/1001"}}, T), "23,976 fps");
    // Only an empty average rate falls back to r_frame_rate. A reported "0/0" does not, as the
    // next case shows: it yields no data although 25/1 is at hand.
    EXPECT_EQ(_nm_frame_rate({{"avg_frame_rate", ""}, {"r_frame_rate", "25/1"}}, T), "25,000 fps");
    EXPECT_EQ(_nm_frame_rate({{"avg_frame_rate", "0/0"}, {"r_frame_rate", "25/1"}}, T),
              "[no_data]");
    EXPECT_EQ(_nm_frame_rate({{"avg_frame_rate", "30/0"}}, T), "[no_data]");
    EXPECT_EQ(_nm_frame_rate({{"avg_frame_rate", "29.97"}}, T), "29,970 fps");

    EXPECT_EQ(_nm_scan_type({{"field_order", "progressive"}}, T), "progressiv");
    EXPECT_EQ(_nm_scan_type({{"field_order", "tt"}}, T), "interlaced");
    EXPECT_EQ(_nm_scan_type({{"field_order", "unknown"}}, T), "[no_data]");

    // The older yuvj names imply full range by themselves, so no color_range is needed. For other
    // names the range is added only when the stream states it.
    EXPECT_EQ(_format_pixel_format({{"pix_fmt", "yuvj420p"}}, T), "yuvj420p · Full Range");
    EXPECT_EQ(_format_pixel_format({{"pix_fmt", "yuv420p"}, {"color_range", "tv"}}, T),
              "yuv420p · TV/Limited");
    EXPECT_EQ(_format_pixel_format({{"pix_fmt", "yuv420p"}}, T), "yuv420p");
    EXPECT_EQ(_format_pixel_format(json::object(), T), "[no_data]");
}

}  // namespace
}  // namespace mq::engine

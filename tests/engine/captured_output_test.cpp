// Tool output that local tools cannot produce (HDR, Dolby Vision, Atmos, DTS-HD, DTS:X),
// written in the shapes ffprobe and mediainfo print.

#include <gtest/gtest.h>

#include <fstream>

#include "engine/info_map.h"
#include "engine/media_labels.h"
#include "engine/normalized_media_data.h"
#include "engine/stream_facts.h"
#include "engine_test_support.h"

namespace mq::engine {
namespace {

// Texts that give back their key in brackets, such as "[quality_ok]", while "de" sets the number
// style: 23,976 with a comma.
const TextContext T = test::key_texts("de");

// A fixture that cannot be opened gives the parser an empty stream; parse throws, so the test
// fails there and not at a later comparison.
json fixture(const std::string& name) {
    std::ifstream in(std::string(MQ_FIXTURES_DIR) + "/media/" + name);
    return json::parse(in);
}

struct Captured {
    json raw, mi, map;
    NormalizedMediaData nm;
};

// Walks the road of a precheck without running the tools: the two captured outputs are normalised,
// put into a PrecheckResult beside the raw data, and turned into the info map. The raw outputs
// stay in the returned value so that a test can also call single helpers on them.
Captured load(const std::string& stem, const std::filesystem::path& file) {
    Captured c;
    c.raw = fixture(stem + ".ffprobe.json");
    c.mi = fixture(stem + ".mediainfo.json");
    c.nm = build_normalized_media_data(c.raw, c.mi);
    PrecheckResult r;
    r.ok = true;
    r.raw = c.raw;
    r.mediainfo_raw = c.mi;
    r.normalized = c.nm;
    r.duration = _safe_float(c.raw["format"]["duration"]);
    r.compat_hints = _detect_compat_hints(file, c.raw["streams"], c.raw["format"]);
    c.map = _build_precheck_info_map(file, &r, T);
    return c;
}

const std::string kEbml = "\x1A\x45\xDF\xA3" + std::string(12, '\0');
// The explicit length 4 is needed because the literal starts with a zero byte: without it the
// first part would be empty. 4 + 8 + 4 gives 16 bytes.
const std::string kFtyp = std::string("\0\0\0\x18", 4) + "ftypmp42" + std::string(4, '\0');

TEST(CapturedOutput, Hdr10WithAtmos) {
    test::TempDir dir;
    const Captured c = load("hdr10_atmos", dir.write("film.mkv", kEbml));
    EXPECT_EQ(c.nm.hdr_format.value, "HDR10");
    EXPECT_EQ(c.nm.bit_depth.value, 10);
    EXPECT_EQ(c.nm.bit_depth.source, "mediainfo");
    EXPECT_EQ(c.nm.transfer_characteristics.value, "SMPTE ST 2084 (PQ)");
    EXPECT_TRUE(c.nm.transfer_characteristics.conflict);
    EXPECT_EQ(c.nm.video_bitrate_kbps.value, 45123);
    EXPECT_EQ(c.nm.video_bitrate_kbps.source, "mediainfo");
    EXPECT_EQ(c.nm.audio_tracks[0].codec.source, "both");
    EXPECT_EQ(c.map["Video"], "HEVC | 3840x2160");
    EXPECT_EQ(c.map["Audio"], "E-AC3 (Atmos) | 6 [channels] (5.1)");
    EXPECT_EQ(c.map["Dauer"], "02:00:00");
    // 1 GB counts as 1024 MB here: 40054,32 / 1024 is about 39,116, shown as 39,12.
    EXPECT_EQ(c.map["Dateigrösse"], "40054,32 MB | 39,12 GB");
    EXPECT_EQ(test::badge_labels(c.map["_feature_badges"]), "4K UHD,HDR10*,ATMOS*");
    EXPECT_EQ(test::badge_labels(c.map["_meta_badges"]), "3840×2160,16:9");

    // From here on the helpers get the ffprobe stream alone, without the mediainfo data.
    const json video = c.raw["streams"][0];
    EXPECT_EQ(_stream_bitrate_kbps(video), 45123);
    EXPECT_EQ(_nm_video_profile_level(video, T), "Main 10 @ L5.1");
    EXPECT_EQ(_format_pixel_format(video, T), "yuv420p10le · TV/Limited");
    EXPECT_EQ(_nm_frame_rate(video, T), "23,976 fps");
    EXPECT_EQ(_video_quality("HEVC", 45123, T).first, "🟢");
    EXPECT_EQ(_audio_quality(_normalize_audio_codec(c.raw["streams"][1], T),
                             _stream_bitrate_kbps(c.raw["streams"][1]), T),
              "🟢 [quality_ok]");
}

TEST(CapturedOutput, DolbyVisionWithTrueHdAtmos) {
    test::TempDir dir;
    const Captured c = load("dolby_vision", dir.write("film.mp4", kFtyp));
    EXPECT_EQ(c.nm.hdr_format.value, "Dolby Vision dvhe.08");
    EXPECT_EQ(c.nm.audio_tracks[0].codec.value, "TrueHD");
    EXPECT_EQ(c.nm.audio_tracks[0].codec.source, "both");
    // The normaliser is handed the two captured outputs and not the file, so this value does not
    // depend on the bytes written to film.mp4.
    EXPECT_EQ(c.nm.moov_position.value, "start");
    EXPECT_EQ(c.map["Audio"], "TrueHD (Atmos) | 8 [channels] (7.1)");
    EXPECT_EQ(test::badge_labels(c.map["_feature_badges"]), "2K,DOLBY VISION*,ATMOS*");
    EXPECT_EQ(test::badge_labels(c.map["_meta_badges"]), "3840×1608,Cinemascope");
    EXPECT_EQ(c.map["_card_tooltip"], "[compat_hint_prefix]: [compat_hint_hevc]");
    // 3840 / 1608 is about 2,388, rounded to two places.
    EXPECT_EQ(_aspect_info(c.raw["streams"][0], T).ratio, "2,39:1");
    // No bit rate is given, so the codec name alone has to lead to the rating.
    EXPECT_EQ(_audio_quality("TrueHD", std::nullopt, T), "🟢 [quality_high_value]");
}

TEST(CapturedOutput, DtsHdMasterAudioWithDtsX) {
    test::TempDir dir;
    const Captured c = load("dtshd_dtsx", dir.write("film.mkv", kEbml));
    ASSERT_EQ(c.nm.audio_tracks.size(), 2u);
    const AudioTrack& main = c.nm.audio_tracks[0];
    // The two readings of this codec differ: one stays in value, the other is kept in alt_value,
    // and conflict is set.
    EXPECT_EQ(main.codec.value, "DTS");
    EXPECT_TRUE(main.codec.conflict);
    EXPECT_EQ(main.codec.alt_value, "DTS-HD MA");
    EXPECT_EQ(main.bit_depth.source, "both");
    EXPECT_EQ(main.bitrate_kbps.value, 5100);
    EXPECT_EQ(c.nm.subtitle_tracks[0].format_kind.value, "image");
    EXPECT_EQ(c.nm.subtitle_tracks[0].forced.source, "both");
    EXPECT_EQ(c.nm.hdr_format.value, "SDR");
    EXPECT_EQ(c.map["Audio"], "DTS (DTS:X) | 8 [channels] (7.1)");
    EXPECT_EQ(test::badge_labels(c.map["_feature_badges"]), "FULL HD,DTS:X*,AD*");
    EXPECT_EQ(_extract_bit_depth(c.raw["streams"][1], T), "24 bit");
    EXPECT_EQ(_stream_bitrate_kbps(c.raw["streams"][0]), 24000);
    // The main index counts within the array passed in, not within the file's streams: 0 is the
    // stream at index 1, which gets "(Haupt)".
    EXPECT_EQ(_format_audio_tracks_with_main(
                  json::array({c.raw["streams"][1], c.raw["streams"][2]}), 0, T),
              "2 — Deutsch (Haupt), DEU");
}

}  // namespace
}  // namespace mq::engine

/*
 * Checks the detection of fragmented MP4 files without an index, the compatibility hints built on
 * it, and the map of display texts made from a precheck result. The MP4 inputs are put together
 * byte by byte from small box builders, so each case controls its sizes and durations exactly. The
 * map tests fill a PrecheckResult by hand and use texts that show their keys, which makes the
 * expected strings independent of translations. Files are written to a TempDir because the
 * functions under test take a path.
 */
#include "engine/info_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine_test_support.h"

namespace mq::engine {
namespace {

// The language matters as well as the texts: "de" makes the German audio track the main one in the
// maps below.
const TextContext T = test::key_texts("de");

// Writes the lowest byte last and drops anything above 32 bits. For 1000 (0x3E8) the loop stores
// E8 at index 3 and 03 at index 2, giving 00 00 03 E8.
std::string be32(uint64_t v) {
    std::string s(4, '\0');
    for (int i = 3; i >= 0; --i, v >>= 8) s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
    return s;
}

std::string be64(uint64_t v) {
    return be32(v >> 32) + be32(v & 0xFFFFFFFF);
}

// The size field counts its own 8-byte header, so 64 bytes of payload give a size of 72. The type
// must be four characters long or the payload shifts.
std::string box(const std::string& type, const std::string& payload) {
    return be32(payload.size() + 8) + type + payload;
}

// Version 1 has 64-bit times and duration where version 0 has 32-bit ones, so 16 rather than 8
// bytes come before the time scale. With 1000 units per second, a duration of 5000 is 5 s. The
// whole box is 108 bytes in version 0 and 120 in version 1.
std::string mvhd(int version, uint64_t duration) {
    std::string p(1, static_cast<char>(version));
    p += std::string(3, '\0');
    if (version == 1) {
        p += std::string(16, '\0') + be32(1000) + be64(duration);
    } else {
        p += std::string(8, '\0') + be32(1000) + be32(static_cast<uint32_t>(duration));
    }
    p += std::string(80, '\0');
    return box("mvhd", p);
}

// Starts nearly every test file and takes 24 bytes: 8 of header and 16 of payload.
const std::string kFtyp = box("ftyp", "isom" + be32(512) + "isomiso2");

TEST(Fmp4Index, TopLevelBoxWalk) {
    test::TempDir dir;
    const std::string moov0 = box("moov", mvhd(0, 0));
    const std::string moof = box("moof", std::string(24, '\0'));
    const std::string mdat = box("mdat", std::string(64, 'x'));
    struct Case {
        std::string name;
        std::string bytes;
        bool flagged;
    };
    // "live" is the pattern to flag: a moov with zero duration, a moof, and neither sidx nor mfra.
    // Most other rows change one part of it. In "v1_duration" the value 2^33 has only zeros in its
    // low 32 bits, so reading just those would look like no duration. In "large_ok" the size 24
    // covers 8 bytes of header, 8 of 64-bit size and 8 of payload. In "large_huge_wraps" the box
    // starts at 24 + 116 = 140, and adding its size in 64 bits would wrap round to 124.
    const std::vector<Case> cases = {
        {"live", kFtyp + moov0 + moof + mdat + moof + mdat, true},
        {"with_mfra", kFtyp + moov0 + moof + mdat + box("mfra", std::string(8, '\0')), false},
        {"with_sidx", kFtyp + moov0 + box("sidx", std::string(12, '\0')) + moof + mdat, false},
        {"regular", kFtyp + box("moov", mvhd(0, 5000)) + mdat, false},
        {"regular_no_duration_no_moof", kFtyp + moov0 + mdat, false},
        {"v1_duration", kFtyp + box("moov", mvhd(1, 1ull << 33)) + moof + mdat, false},
        {"v1_zero", kFtyp + box("moov", mvhd(1, 0)) + moof + mdat, true},
        {"v0_duration", kFtyp + box("moov", mvhd(0, 5000)) + moof + mdat, false},
        {"tiny", "abc", false},
        {"empty", "", false},
        // Size 0: the box runs to the end, nothing after it is looked at.
        {"size0", kFtyp + moov0 + be32(0) + "free" + moof, false},
        // A size below its header stops the walk before the fragment.
        {"bad_size", kFtyp + moov0 + be32(4) + "free" + moof + mdat, false},
        // 64-bit sizes: a fitting one is followed, one past the end stops the walk.
        {"large_ok", kFtyp + moov0 + be32(1) + "free" + be64(24) + std::string(8, '\0') + moof,
         true},
        {"large_past_end", kFtyp + moov0 + be32(1) + "free" + be64(~0ull) + moof, false},
        {"large_huge_wraps",
         kFtyp + moov0 + be32(1) + "free" + be64(0xFFFFFFFFFFFFFFF0ull) + moof + mdat, false},
        {"size_past_end", kFtyp + moov0 + be32(0x7FFFFFF0) + "free" + moof, false},
        {"truncated_large_header", kFtyp + moov0 + be32(1) + "free", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_detect_fmp4_no_index(dir.write(c.name + ".mp4", c.bytes)), c.flagged) << c.name;
    }
    // A file that cannot be opened counts as not flagged and raises no error.
    EXPECT_FALSE(_detect_fmp4_no_index(dir.path() / "missing.mp4"));
    // "mfra" anywhere in the last 4 KiB counts, even outside a box.
    const std::string padded = kFtyp + moov0 + moof + box("mdat", std::string(5000, 'x'));
    // The four letters are the last bytes of the file, after the mdat box, so they fall within the
    // tail and clear the flag.
    EXPECT_TRUE(_detect_fmp4_no_index(dir.write("far.mp4", padded + "mfra")) == false);
    // Here 5000 bytes follow the letters, more than the 4096 of the tail, so they go unseen and
    // the moof before them keeps the flag on.
    EXPECT_TRUE(_detect_fmp4_no_index(
        dir.write("near.mp4", kFtyp + moov0 + moof + "mfra" + std::string(5000, 'x'))));
}

TEST(Fmp4Index, CompatHints) {
    test::TempDir dir;
    // An empty moof of just 8 header bytes is enough, since only its presence counts.
    const auto live = dir.write("live.mp4", kFtyp + box("moov", mvhd(0, 0)) + box("moof", ""));
    const json hevc = json::array({{{"codec_type", "video"},
                                    {"codec_name", "hevc"},
                                    {"width", 64},
                                    {"height", 64},
                                    {"avg_frame_rate", "25/1"}}});
    const json mp4 = {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"}};
    EXPECT_EQ(_detect_compat_hints(live, hevc, mp4).dump(),
              R"({"hevc":true,"fmp4_no_index":true})");
    // Same file, but the container name is not an MP4 one, so the box pattern alone does not raise
    // the hint.
    EXPECT_EQ(_detect_compat_hints(live, json::array(), {{"format_name", "matroska,webm"}}).dump(),
              "{}");
    // Null streams and format together with an absent file give an empty object, not an error.
    EXPECT_EQ(_detect_compat_hints(dir.path() / "none.mp4", nullptr, nullptr).dump(), "{}");
}

TEST(InfoMap, FormatSeconds) {
    // Halves round to the even second: 2.5 gives 2, 3.5 gives 4 and 40.5 gives 40. Hours grow past
    // two digits, and negative input reads as zero.
    const std::vector<std::pair<double, std::string>> cases = {
        {3723, "01:02:03"},    {3599.5, "01:00:00"}, {2.5, "00:00:02"}, {3.5, "00:00:04"},
        {360000, "100:00:00"}, {0, "00:00:00"},      {-4, "00:00:00"},  {40.5, "00:00:40"}};
    for (const auto& [s, text] : cases) EXPECT_EQ(_format_seconds(s), text) << s;
    // A broken duration neither overflows nor throws: it reads as a huge or empty time.
    for (const double absurd : {1e300, std::numeric_limits<double>::infinity(),
                                std::numeric_limits<double>::quiet_NaN(), -1e300}) {
        const std::string text = _format_seconds(absurd);
        // Counts from the end because the number of hour digits varies: six characters back is the
        // first colon both in "00:00:00" and in "100:00:00".
        EXPECT_EQ(text.substr(text.size() - 6, 1), ":") << absurd;
        EXPECT_NE(text.front(), '-') << absurd;
    }
}

TEST(InfoMap, NoResultOrNoProberData) {
    EXPECT_EQ(_build_precheck_info_map("/x.mp4", nullptr, T), json::object());
    PrecheckResult failed;
    failed.info_map = {{"Container", "[no_video_file_short]"}, {"_type_integrity_level", "fehler"}};
    // Without prober data the result's own info_map comes back unchanged, so the error texts
    // stored there reach the display.
    EXPECT_EQ(_build_precheck_info_map("/x.mp4", &failed, T), failed.info_map);
}

TEST(InfoMap, FullMapFromAResult) {
    test::TempDir dir;
    // These four bytes are the signature that Matroska files start with, so the content agrees
    // with the .mkv ending.
    const auto file = dir.write("film.mkv", "\x1A\x45\xDF\xA3" + std::string(12, '\0'));
    PrecheckResult r;
    r.ok = true;
    // Half a second again rounds to even: 5026 s is 3600 + 23 × 60 + 46, shown as 01:23:46.
    r.duration = 5025.5;
    // The first video stream is an attached cover picture and must neither supply the video line
    // nor be counted. The English track is first and marked default, so the German line expected
    // below can only come from the interface language.
    r.raw = json::parse(R"j({
      "streams": [
        {"codec_type": "video", "codec_name": "mjpeg", "width": 600, "height": 600,
         "disposition": {"attached_pic": 1}},
        {"codec_type": "video", "codec_name": "hevc", "width": 3840, "height": 1600,
         "avg_frame_rate": "24/1"},
        {"codec_type": "audio", "codec_name": "eac3", "channels": 6, "channel_layout": "5.1(side)",
         "tags": {"language": "eng"}, "disposition": {"default": 1}},
        {"codec_type": "audio", "codec_name": "aac", "profile": "LC", "channels": 2,
         "channel_layout": "stereo", "tags": {"language": "ger", "title": "Deutsch (AD)"}},
        {"codec_type": "subtitle", "codec_name": "subrip"}
      ],
      "format": {"format_name": "matroska,webm", "size": "1610612736"}})j");
    // Audio tracks here pair with the prober's audio streams by position, so the JOC feature
    // belongs to the English track alone.
    r.mediainfo_raw = json::parse(R"({"media": {"track": [
        {"@type": "General"},
        {"@type": "Audio", "Format": "E-AC-3", "Format_AdditionalFeatures": "JOC"},
        {"@type": "Audio", "Format": "AAC"}]}})");
    r.type_integrity_extended = TypeIntegrityExtended{"plausibel", "mkv", 0.99, "ebml"};
    r.normalized = NormalizedMediaData{};
    r.normalized->hdr_format.value = "HDR10";
    // Set by hand, not detected: the file written above has no MP4 boxes.
    r.compat_hints = json{{"hevc", true}, {"fmp4_no_index", true}};

    const json m = _build_precheck_info_map(file, &r, T);
    EXPECT_EQ(m["Container"], "matroska,webm");
    EXPECT_EQ(m["Dauer"], "01:23:46");
    EXPECT_EQ(m["Video"], "HEVC | 3840x1600");
    // German interface: the German track is the main one, without Atmos marker.
    EXPECT_EQ(m["Audio"], "AAC LC | 2 [channels] (Stereo)");
    EXPECT_EQ(m["Streams"],
              "1 [video_count_label], 2 [audio_count_label], 1 [subtitle_count_label]");
    // The size comes from the prober data, not from the 16 bytes on disk: 1610612736 / 1024² =
    // 1536 MB and / 1024³ = 1.5 GB, with a decimal comma.
    EXPECT_EQ(m["Dateigrösse"], "1536,00 MB | 1,50 GB");
    EXPECT_EQ(m["Typintegrität"], "🟢 [type_integrity_konform]");
    EXPECT_EQ(m["_type_integrity_score"], 100);
    EXPECT_EQ(m["_type_integrity_level"], "konform");
    EXPECT_EQ(m["Magika"],
              "🟢 [magika_level_plausibel] – mkv ([magika_confidence_label] 0,99)");
    EXPECT_EQ(m["_magika_level"], "plausibel");
    // The height decides the size badge: 1600 lines give 2K although the width is 3840. STEREO
    // belongs to the German main track, and AD comes from its title.
    EXPECT_EQ(m["_feature_badges"].dump(),
              R"([{"label":"2K","premium":false},{"label":"HDR10","premium":true},)"
              R"({"label":"STEREO","premium":false},{"label":"AD","premium":true}])");
    EXPECT_EQ(m["_meta_badges"].dump(),
              R"([{"label":"3840×1600","premium":false},{"label":"Cinemascope","premium":false}])");
    // The fragment hint is listed before the HEVC one, whatever their order in compat_hints.
    EXPECT_EQ(
        m["_card_tooltip"],
        "[compat_hint_prefix]: [compat_hint_fmp4]\n\n[compat_hint_prefix]: [compat_hint_hevc]");
    EXPECT_EQ(m["_card_detail_short"], "[compat_hint_prefix]: [compat_card_fmp4_short]");
    EXPECT_EQ(m["_compat_orb_warn"], true);
    EXPECT_FALSE(m.contains("Quelle"));
    // The keys keep their fixed order.
    std::vector<std::string> keys;
    // Iteration follows the stored order, so comparing the whole list also catches an added, lost
    // or moved key.
    for (const auto& [key, value] : m.items()) keys.push_back(key);
    const std::vector<std::string> expected_keys = {"Container",
                                                    "Dauer",
                                                    "Video",
                                                    "Audio",
                                                    "Streams",
                                                    "Dateigrösse",
                                                    "Typintegrität",
                                                    "_type_integrity_score",
                                                    "_type_integrity_level",
                                                    "Magika",
                                                    "_magika_level",
                                                    "_feature_badges",
                                                    "_meta_badges",
                                                    "_card_tooltip",
                                                    "_card_detail_short",
                                                    "_compat_orb_warn"};
    EXPECT_EQ(keys, expected_keys);

    // English interface: the English track leads and carries the Atmos marker of its reader track.
    const json en = _build_precheck_info_map(file, &r, test::key_texts("en"));
    EXPECT_EQ(en["Audio"], "E-AC3 (Atmos) | 6 [channels] (5.1)");
    // Index 2 is the sound badge after 2K and HDR10, where the German map has STEREO.
    EXPECT_EQ(en["_feature_badges"][2]["label"], "ATMOS");
}

TEST(InfoMap, SparseResult) {
    test::TempDir dir;
    const auto file = dir.write("x.mp4", "tiny");
    PrecheckResult r;
    // The stream has no width or height, which shows as "?x?". A negative size reads as unknown,
    // with no fallback to the 4 bytes on disk.
    r.raw = json{{"streams", json::array({{{"codec_type", "video"}, {"codec_name", "h264"}}})},
                 {"format", {{"size", "-1"}}}};
    // An inactive check leaves both Magika keys out of the map instead of showing an empty entry.
    r.type_integrity_extended =
        TypeIntegrityExtended{"nicht_aktiv", std::nullopt, 0.0, std::nullopt};
    r.compat_hints = json{{"hevc", true}};
    const json m = _build_precheck_info_map(file, &r, T);
    EXPECT_EQ(m["Container"], "[unknown]");
    EXPECT_EQ(m["Dauer"], "[unknown]");
    EXPECT_EQ(m["Video"], "AVC | ?x?");
    EXPECT_EQ(m["Audio"], "[no_audio_stream_detected]");
    EXPECT_EQ(m["Dateigrösse"], "[unknown]");
    EXPECT_EQ(m["_type_integrity_level"], "kein_signal");
    EXPECT_FALSE(m.contains("Magika"));
    EXPECT_EQ(m["_feature_badges"], json::array());
    EXPECT_EQ(m["_meta_badges"], json::array());
    EXPECT_EQ(m["_card_tooltip"], "[compat_hint_prefix]: [compat_hint_hevc]");
    // With only the HEVC hint there is a tooltip but no short detail and no warning mark; those
    // two appeared above, where the fragment hint was set as well.
    EXPECT_FALSE(m.contains("_card_detail_short"));
    EXPECT_FALSE(m.contains("_compat_orb_warn"));

    // An empty stream list gets a text of its own, unlike a video stream with unknown size.
    r.raw = json{{"streams", json::array()}, {"format", json::object()}};
    EXPECT_EQ(_build_precheck_info_map(file, &r, T)["Video"], "[no_video_stream_detected]");
}

}  // namespace
}  // namespace mq::engine

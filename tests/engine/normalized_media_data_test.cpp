/*
 * Checks how the JSON of ffprobe and of MediaInfo is merged into one record whose fields carry a
 * value, its source, a conflict flag and the losing value. Two small builders wrap stream and
 * track lists in the shape each tool prints, and the tests vary one side or the other to see which
 * value wins. Disagreeing fields are counted, and that count decides the confidence of the whole
 * record. Either side may be null.
 */
#include "engine/normalized_media_data.h"

#include <gtest/gtest.h>

namespace mq::engine {
namespace {

// Without a format argument the container and duration fields get nothing from ffprobe, so a test
// about streams need not fill them.
json probe(json streams, json format = json::object()) {
    return {{"streams", std::move(streams)}, {"format", std::move(format)}};
}

// Callers pass json::array(...) explicitly, because nlohmann::json turns a plain brace list of
// string-keyed pairs into an object. The kind of a track comes from its own "@type" entry.
json reader(json tracks) {
    return {{"media", {{"track", std::move(tracks)}}}};
}

// Shared by several tests, so a test that needs other values changes a copy. Sizes and level are
// numbers while the bit rate is text, so the merge has to read both forms.
const json kVideo = {{"codec_type", "video"},
                     {"codec_name", "h264"},
                     {"width", 1920},
                     {"height", 1080},
                     {"level", 41},
                     {"profile", "High"},
                     {"avg_frame_rate", "24000/1001"},
                     {"bit_rate", "5000000"},
                     {"color_primaries", "bt709"}};

TEST(NormalizedMediaData, ProberAloneAndNothingAtAll) {
    const auto d =
        build_normalized_media_data(probe(json::array({kVideo}), {{"duration", "90.2"}}), nullptr);
    EXPECT_TRUE(d.has_ffprobe);
    EXPECT_FALSE(d.has_mediainfo);
    EXPECT_EQ(d.conflict_count, 0);
    // ffprobe's "h264" is renamed to "AVC", the name MediaInfo uses, so that the two sides can be
    // compared as equal.
    EXPECT_EQ(d.video_codec.value, "AVC");
    EXPECT_EQ(d.video_codec.source, "ffprobe");
    EXPECT_EQ(d.width.value, 1920);
    // 24000/1001 is 23.97602..., which is rounded to three decimals. The comparison is exact, so
    // other rounding fails here.
    EXPECT_EQ(d.frame_rate.value, 23.976);
    EXPECT_EQ(d.video_bitrate_kbps.value, 5000);
    EXPECT_EQ(d.duration_seconds.value, 90.2);
    EXPECT_EQ(d.color_primaries.source, "ffprobe");

    const auto none = build_normalized_media_data(nullptr, nullptr);
    EXPECT_FALSE(none.has_ffprobe);
    // Confidence measures disagreement, not completeness: without data there is no conflict, hence
    // "high".
    EXPECT_EQ(none.confidence, "high");
    EXPECT_FALSE(none.container_format.is_known());
    EXPECT_EQ(none.container_format.source, "none");
    EXPECT_TRUE(none.audio_tracks.empty());
}

// Brackets the tolerances without fixing their exact limits. Durations 0.4 s apart agree and 0.8 s
// apart conflict; 5000 against 5200 kbps (4 %) agrees and 5300 (6 %) conflicts. In the last row
// "10,4" has a decimal comma and must still count as a number, since the expected source is
// "both".
TEST(NormalizedMediaData, ToleranceOfDurationsAndBitRates) {
    struct Case {
        std::string ff_duration, mi_duration;
        std::string ff_bitrate, mi_bitrate;
        bool duration_conflict, bitrate_conflict;
    };
    const std::vector<Case> cases = {
        {"90.2", "90.6", "5000000", "5200000", false, false},
        {"90.2", "91.0", "5000000", "5300000", true, true},
        {"10", "10,4", "0", "0", false, false},
    };
    for (const auto& c : cases) {
        json v = kVideo;
        v["bit_rate"] = c.ff_bitrate;
        const auto d = build_normalized_media_data(
            probe(json::array({v}), {{"duration", c.ff_duration}}),
            reader(json::array({{{"@type", "General"}, {"Duration", c.mi_duration}},
                                {{"@type", "Video"}, {"BitRate", c.mi_bitrate}}})));
        EXPECT_EQ(d.duration_seconds.conflict, c.duration_conflict) << c.mi_duration;
        // Agreement is recorded as "both". On a conflict ffprobe's duration wins, and MediaInfo's
        // stays readable in alt_value.
        EXPECT_EQ(d.duration_seconds.source, c.duration_conflict ? "ffprobe" : "both");
        EXPECT_EQ(d.video_bitrate_kbps.conflict, c.bitrate_conflict) << c.mi_bitrate;
        if (c.duration_conflict) {
            EXPECT_EQ(d.duration_seconds.value, 90.2);
            EXPECT_EQ(d.duration_seconds.alt_value, 91.0);
        }
    }
}

// 2500 bit/s is 2.5 kbps and becomes 2, while 3500 is 3.5 and becomes 4; rounding halves up would
// give 3 for the first. The small value "640" is not divided but taken as kbps already, as
// dividing would leave 1.
TEST(NormalizedMediaData, BitRatesRoundHalvesToEven) {
    const std::vector<std::pair<std::string, long long>> cases = {
        {"2500", 2}, {"3500", 4}, {"640", 640}, {"1500", 2}, {"5000000", 5000}};
    for (const auto& [bits, kbps] : cases) {
        json a = {{"codec_type", "audio"}, {"codec_name", "aac"}, {"bit_rate", bits}};
        const auto d = build_normalized_media_data(probe(json::array({a})), nullptr);
        ASSERT_EQ(d.audio_tracks.size(), 1u);
        EXPECT_EQ(d.audio_tracks[0].bitrate_kbps.value, kbps) << bits;
        // MediaInfo's helper runs through the same table as the ffprobe path. If the two rounded
        // differently, equal bit rates could come out as different numbers.
        EXPECT_EQ(_nm_mi_bitrate_kbps({{"BitRate", bits}}), kbps) << bits;
    }
    EXPECT_EQ(_nm_mi_bitrate_kbps(nullptr), std::nullopt);
    // The second argument names the key to read, here the maximum instead of the plain BitRate.
    EXPECT_EQ(_nm_mi_bitrate_kbps({{"BitRate_Maximum", "341000"}}, "BitRate_Maximum"), 341);
}

TEST(NormalizedMediaData, ReaderNormalisationAndConflicts) {
    const json mi = reader(json::array({{{"@type", "General"},
                                         {"Format", "MPEG-4"},
                                         {"CodecID", "isom"},
                                         {"IsStreamable", "No"},
                                         {"Encoded_Application", "Lavf59"}},
                                        {{"@type", "Video"},
                                         {"Format", "AVC"},
                                         {"Format_Profile", "High@L4.1"},
                                         {"Format_Level", "4.1"},
                                         {"colour_primaries", "BT.709"},
                                         {"transfer_characteristics", "PQ"},
                                         {"HDR_Format", "SMPTE ST 2086"},
                                         {"ScanType", "Interlaced"},
                                         {"ScanOrder", "tff"},
                                         {"FrameRate_Mode", "vfr"},
                                         {"FrameRate", "23.976"},
                                         {"Width", "1920"},
                                         {"Height", "1080"},
                                         {"Encoded_Library", "x264 - core 164"}}}));
    const auto d = build_normalized_media_data(
        probe(json::array({kVideo}), {{"format_name", "mov,mp4,m4a,3gp,3g2,mj2"},
                                      {"format_long_name", "QuickTime / MOV"}}),
        mi);
    EXPECT_EQ(d.container_format.source, "both");
    EXPECT_EQ(d.video_profile.source, "both");
    EXPECT_TRUE(d.video_level.conflict);
    EXPECT_EQ(d.video_level.value, 41);
    EXPECT_EQ(d.video_level.alt_value, 4);
    // Primaries are compared as spelled, so "bt709" against "BT.709" is a conflict. Here
    // MediaInfo's value wins and ffprobe's goes to alt_value, the reverse of what happens with
    // durations and level.
    EXPECT_TRUE(d.color_primaries.conflict);
    EXPECT_EQ(d.color_primaries.value, "BT.709");
    EXPECT_EQ(d.color_primaries.source, "mediainfo");
    EXPECT_EQ(d.color_primaries.alt_value, "bt709");
    // The short "PQ" is written out to the name of the standard.
    EXPECT_EQ(d.transfer_characteristics.value, "SMPTE ST 2084 (PQ)");
    EXPECT_EQ(d.hdr_format.value, "HDR10");
    // Joined from two MediaInfo fields, ScanType and ScanOrder, with the order put in capitals.
    EXPECT_EQ(d.scan_type.value, "Interlaced TFF");
    EXPECT_EQ(d.frame_rate_mode.value, "VFR");
    EXPECT_EQ(d.frame_rate.source, "both");
    // Derived from IsStreamable: "No" is taken to mean that the MP4 index (moov) lies behind the
    // media data.
    EXPECT_EQ(d.moov_position.value, "end");
    EXPECT_EQ(d.writing_application.value, "Lavf59");
    EXPECT_EQ(d.encoded_library.value, "x264 - core 164");
    EXPECT_TRUE(d.container_brand.conflict);
    EXPECT_EQ(d.has_mediainfo, true);
    // level, primaries and brand disagree.
    EXPECT_EQ(d.conflict_count, 3);
    // Three conflicts give "medium". Other tests fix zero as "high" and five as "low".
    EXPECT_EQ(d.confidence, "medium");
}

// Dolby Vision takes precedence over the ST 2086 named in the same text, and its profile is
// appended when there is one. "SDR" needs some colour information such as BT.709; a track that
// says nothing about colour stays null, so unknown is not mistaken for SDR.
TEST(NormalizedMediaData, HdrFormatsFromTheReader) {
    const std::vector<std::pair<json, json>> cases = {
        {{{"HDR_Format", "Dolby Vision / SMPTE ST 2086"}, {"HDR_Format_Profile", "dvhe.08.06"}},
         "Dolby Vision dvhe.08.06"},
        {{{"HDR_Format", "Dolby Vision"}}, "Dolby Vision"},
        {{{"HDR_Format", "SMPTE ST 2094 App 4"}}, "HDR10+"},
        {{{"transfer_characteristics", "HLG"}}, "HLG"},
        {{{"colour_primaries", "BT.709"}}, "SDR"},
        {{{"Format", "AVC"}}, nullptr},
    };
    for (const auto& [fields, expected] : cases) {
        json track = fields;
        // Added here so that the table holds just the fields that decide the result; without
        // "@type" the track would not be taken as video.
        track["@type"] = "Video";
        const auto d = build_normalized_media_data(nullptr, reader(json::array({track})));
        EXPECT_EQ(d.hdr_format.value, expected) << fields.dump();
    }
}

// The first ffprobe audio stream is matched with the first MediaInfo audio track, and so on within
// each kind. Cover art is a video stream with attached_pic set, and it must not become the film's
// video.
TEST(NormalizedMediaData, TracksPairByPositionAndCoverArtIsNoVideo) {
    const json cover = {{"codec_type", "video"},
                        {"codec_name", "mjpeg"},
                        {"width", 600},
                        {"height", 600},
                        {"disposition", {{"attached_pic", 1}}}};
    json film = kVideo;
    film["codec_name"] = "hevc";
    const json a1 = {{"codec_type", "audio"},
                     {"codec_name", "eac3"},
                     {"channels", 6},
                     {"tags", {{"language", "ger"}}},
                     {"disposition", {{"default", 1}}}};
    const json a2 = {{"codec_type", "audio"}, {"codec_name", "aac"}, {"channels", 2}};
    const json s1 = {{"codec_type", "subtitle"}, {"codec_name", "hdmv_pgs_subtitle"}};
    const json mi = reader(json::array({{{"@type", "Audio"},
                                         {"Format", "E-AC-3"},
                                         {"Channels", "6"},
                                         {"Language", "de"},
                                         {"Default", "Yes"}},
                                        {{"@type", "Audio"}, {"Format", "AAC"}, {"Channels", "2"}},
                                        {{"@type", "Audio"},
                                         {"Format", "DTS"},
                                         {"Format_Commercial_IfAny", "DTS-HD Master Audio"},
                                         {"BitRate", "3500"}},
                                        {{"@type", "Text"}, {"Format", "PGS"}, {"Forced", "no"}}}));
    // The cover comes first in the list, so picking the first video stream would yield mjpeg at
    // 600x600 instead of HEVC.
    const auto d = build_normalized_media_data(probe(json::array({cover, film, a1, a2, s1})), mi);
    EXPECT_EQ(d.video_codec.value, "HEVC");
    // ffprobe lists two audio streams and MediaInfo three; the longer list decides, and the
    // surplus track is filled from MediaInfo alone.
    ASSERT_EQ(d.audio_tracks.size(), 3u);
    EXPECT_EQ(d.audio_tracks[0].codec.source, "both");
    EXPECT_TRUE(d.audio_tracks[0].language.conflict);  // "de" against "ger"
    // The number 1 and the text "Yes" are both read as true before they are compared.
    EXPECT_EQ(d.audio_tracks[0].default_.source, "both");
    const auto& third = d.audio_tracks[2];
    // The index is marked "both" even for a track that MediaInfo alone reports.
    EXPECT_EQ(third.index.source, "both");
    // The commercial name is preferred to the plain Format, which says just "DTS", and is
    // shortened.
    EXPECT_EQ(third.codec.value, "DTS-HD MA");
    EXPECT_EQ(third.codec.source, "mediainfo");
    EXPECT_EQ(third.bitrate_kbps.value, 4);
    ASSERT_EQ(d.subtitle_tracks.size(), 1u);
    EXPECT_EQ(d.subtitle_tracks[0].format_kind.value, "image");
    EXPECT_EQ(d.subtitle_tracks[0].format_kind.source, "both");
    // A written "no" is a known false, different from a missing entry, for which is_known() would
    // not hold.
    EXPECT_EQ(d.subtitle_tracks[0].forced.value, false);
    EXPECT_TRUE(d.subtitle_tracks[0].forced.is_known());
}

// The five are codec (AVC/HEVC), width (1920/1280), height (1080/720), level (41/5) and frame rate
// (23.976/25). MediaInfo gives no bit rate or primaries here, and a value missing on one side is
// no conflict.
TEST(NormalizedMediaData, FiveConflictsMeanLowConfidence) {
    json v = kVideo;
    const json mi = reader(json::array({{{"@type", "Video"},
                                         {"Format", "HEVC"},
                                         {"Width", "1280"},
                                         {"Height", "720"},
                                         {"Format_Level", "5"},
                                         {"FrameRate", "25"}}}));
    const auto d = build_normalized_media_data(probe(json::array({v})), mi);
    EXPECT_EQ(d.conflict_count, 5);
    EXPECT_EQ(d.confidence, "low");
    const json j = to_json(d);
    EXPECT_EQ(j["conflict_count"], 5);
    EXPECT_EQ(j["video_codec"]["alt_value"], "HEVC");
    // Shows that the keys keep the order in which they were inserted: sorted by name,
    // "conflict_count" would come before "container_format".
    EXPECT_EQ(j.begin().key(), "container_format");
}

// Every piece has the wrong type: a text for the stream list, a number for the format, and a
// number, a text and a null as tracks. The merge must leave the fields unknown; an exception would
// fail the test.
TEST(NormalizedMediaData, MalformedPiecesAreSkipped) {
    const json odd = {{"streams", "not a list"}, {"format", 5}};
    const auto d = build_normalized_media_data(odd, {{"media", {{"track", {1, "x", nullptr}}}}});
    EXPECT_FALSE(d.video_codec.is_known());
    EXPECT_TRUE(d.audio_tracks.empty());
}

}  // namespace
}  // namespace mq::engine

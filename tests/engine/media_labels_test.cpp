/*
 * Pins the texts that turn raw stream fields from ffprobe and MediaInfo into display labels. Small
 * builders make stream objects, and tables of input and expected text run through the label
 * functions for numbers, codecs, languages, track lists and channels. The functions are called
 * directly with no shared state but the constant text context, so a row can be added or removed
 * without touching the others. Missing or unusable input generally ends in the no-data text or an
 * empty result.
 */
#include "engine/media_labels.h"

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace mq::engine {
namespace {

const TextContext T = test::key_texts("de");

// The long name is present even when empty; rows with json::object() cover a stream that lacks
// both names.
json stream(const std::string& name, const std::string& long_name = "",
            const std::string& profile = "") {
    json s = {{"codec_name", name}, {"codec_long_name", long_name}};
    if (!profile.empty()) s["profile"] = profile;
    return s;
}

// An empty language leaves out the whole tags object, and key allows a tag spelled other than
// "language".
json audio(const std::string& lang, int is_default = 0, const std::string& key = "language") {
    json s = {{"codec_type", "audio"}, {"disposition", {{"default", is_default}}}};
    if (!lang.empty()) s["tags"] = {{key, lang}};
    return s;
}

TEST(MediaLabels, SafeNumbers) {
    EXPECT_EQ(_safe_int("N/A"), std::nullopt);
    EXPECT_EQ(_safe_int(""), std::nullopt);
    EXPECT_EQ(_safe_int(nullptr), std::nullopt);
    // Text is read as a floating-point number first, so an exponent works: 1.9e3 is 1900.
    EXPECT_EQ(_safe_int("1.9e3"), 1900);
    // The fraction is cut off towards zero, giving 12 here and -12 for the negative value;
    // rounding would give 13 and -13.
    EXPECT_EQ(_safe_int("12.7"), 12);
    EXPECT_EQ(_safe_int("-12.7"), -12);
    EXPECT_EQ(_safe_int(42), 42);
    EXPECT_EQ(_safe_int("abc"), std::nullopt);
    EXPECT_EQ(_safe_float("2.5"), 2.5);
    EXPECT_EQ(_safe_float("N/A"), std::nullopt);
}

TEST(MediaLabels, SizesInGermanNotation) {
    // Zero and negative sizes count as unknown, the same as null.
    EXPECT_EQ(_format_mb(0, T), "[no_data]");
    EXPECT_EQ(_format_mb(-5, T), "[no_data]");
    EXPECT_EQ(_format_mb(nullptr, T), "[no_data]");
    EXPECT_EQ(_format_mb(1048576, T), "1,00 MB");
    // Sizes may arrive as text. 5242880000 / 1048576 is 5000, and no thousands separator is set.
    EXPECT_EQ(_format_mb("5242880000", T), "5000,00 MB");
    EXPECT_EQ(_format_gb(1610612736, T), "1,50 GB");
    EXPECT_EQ(_german_number(2.5, 1), "2,5");
    // Two decimals are the default when no count is given.
    EXPECT_EQ(_german_number(1234.5), "1234,50");
}

TEST(MediaLabels, VideoCodecTable) {
    // The long name of h264 also contains "MPEG-4", so AVC has to win over the MPEG4 label. MPEG-1
    // and MPEG-2 are not folded into it, and a name without a rule is trimmed and put in capitals,
    // as " vc1 " shows.
    const std::vector<std::pair<json, std::string>> cases = {
        {stream("h264", "H.264 / AVC / MPEG-4 AVC / MPEG-4 part 10"), "AVC"},
        {stream("hevc", "H.265 / HEVC (High Efficiency Video Coding)"), "HEVC"},
        {stream("av1"), "AV1"},
        {stream("vp9"), "VP9"},
        {stream("mpeg2video", "MPEG-2 video"), "MPEG2VIDEO"},
        {stream("mpeg4", "MPEG-4 part 2"), "MPEG4"},
        {stream("msmpeg4v3"), "MPEG4"},
        {stream("wmv3", "Windows Media Video 9"), "WMV"},
        {stream("prores", "Apple ProRes"), "PRORES"},
        {stream("dnxhd"), "DNXHD"},
        {stream("mpeg1video", "MPEG-1 video"), "MPEG1VIDEO"},
        {stream("rawvideo", "raw video"), "RAWVIDEO"},
        {stream(" vc1 "), "VC1"},
        {json::object(), "[no_data]"},
    };
    for (const auto& [s, expected] : cases) {
        EXPECT_EQ(_normalize_video_codec_short(s, T), expected) << s.dump();
        // The short and the display form agree for all of these rows.
        EXPECT_EQ(_normalize_video_codec_display(s, T), expected);
    }
}

TEST(MediaLabels, AudioCodecTable) {
    // Both dts rows share the codec name, so the long name decides between DTS and DTS-HD MA. The
    // eac3 long name contains "AC-3" as well and must not end up as AC3. Names without a rule are
    // capitalised with the underscore turned into a hyphen.
    const std::vector<std::pair<json, std::string>> cases = {
        {stream("truehd"), "TrueHD"},
        {stream("dts", "DCA (DTS Coherent Acoustics)"), "DTS"},
        {stream("dts", "DTS-HD Master Audio"), "DTS-HD MA"},
        {stream("eac3", "ATSC A/52B (AC-3, E-AC-3)"), "E-AC3"},
        {stream("ac3", "ATSC A/52A (AC-3)"), "AC3"},
        {stream("aac", "AAC (Advanced Audio Coding)"), "AAC"},
        {stream("pcm_s16le"), "PCM"},
        {stream("mp2", "MP2 (MPEG audio layer 2)"), "MP2"},
        {stream("mp3", "MP3 (MPEG audio layer 3)"), "MP3"},
        {stream("opus"), "OPUS"},
        {stream("vorbis"), "VORBIS"},
        {stream("flac"), "FLAC"},
        {stream("alac"), "ALAC"},
        {stream("wmav2"), "WMA"},
        {stream("amr_wb"), "AMR-WB"},
        {stream("amr_nb"), "AMR-NB"},
        {stream("tta"), "TTA"},
    };
    for (const auto& [s, expected] : cases) {
        EXPECT_EQ(_normalize_audio_codec(s, T), expected) << s.dump();
    }
}

TEST(MediaLabels, AudioDisplayNameUsesProfileAndReaderMarker) {
    const json joc = {
        {"@type", "Audio"}, {"Format", "E-AC-3"}, {"Format_AdditionalFeatures", "JOC"}};
    // The profile refines the name where it says something useful: "LC" is appended, "HE-AACv2"
    // replaces the name, and "Main" is dropped. The marker is taken from the reader's track even
    // if its format differs from the codec, as in the first row. With no codec there is no marker
    // either.
    const std::vector<std::tuple<json, json, std::string>> cases = {
        {stream("aac", "", "LC"), joc, "AAC LC (Atmos)"},
        {stream("aac", "", "HE-AACv2"), nullptr, "HE-AACv2"},
        {stream("aac", "", "HE-AAC"), nullptr, "HE-AAC"},
        {stream("aac", "", "Main"), nullptr, "AAC"},
        {stream("dts", "", "DTS 96/24"), nullptr, "DTS 96/24"},
        {stream("dts", "", "DTS Express"), nullptr, "DTS Express"},
        {stream("dts", "", "es"), nullptr, "DTS-ES"},
        {stream("dts", "", "DTS"),
         json::array({{{"Format", "DTS XLL X"}, {"Format_Commercial_IfAny", "DTS:X"}}}),
         "DTS (DTS:X)"},
        {json::object(), joc, "[no_data]"},
    };
    for (const auto& [s, mi, expected] : cases) {
        EXPECT_EQ(_normalize_audio_codec_display(s, mi, T), expected) << s.dump();
    }
}

TEST(MediaLabels, ImmersiveMarker) {
    EXPECT_EQ(_audio_extension_marker(nullptr), "");
    EXPECT_EQ(_audio_extension_marker(json::array()), "");
    // Entries that are not objects are skipped, and a plain format gives no marker.
    EXPECT_EQ(_audio_extension_marker(json::array({"junk", {{"Format", "AAC"}}})), "");
    EXPECT_EQ(
        _audio_extension_marker({{"Format_Commercial_IfAny", "Dolby TrueHD with Dolby Atmos"}}),
        " (Atmos)");
    // Atmos wins over DTS:X.
    EXPECT_EQ(_audio_extension_marker(
                  json::array({{{"Format", "DTS"}, {"Format_Commercial_IfAny", "DTS-X"}},
                               {{"Format", "E-AC-3"}, {"Format_AdditionalFeatures", "JOC"}}})),
              " (Atmos)");
}

TEST(MediaLabels, ReaderTracks) {
    // The track types differ in case on purpose; matching must ignore it.
    const json mi = {{"media",
                      {{"track", json::array({{{"@type", "General"}},
                                              {{"@type", "video"}, {"Format", "AVC"}},
                                              {{"@type", "Audio"}, {"ID", "2"}},
                                              {{"@type", "AUDIO"}, {"ID", "3"}}})}}}};
    EXPECT_EQ(_mi_audio_tracks(mi).size(), 2u);
    // The tracks keep their order, so an index can be matched to the audio streams.
    EXPECT_EQ(_mi_audio_tracks(mi)[1]["ID"], "3");
    EXPECT_EQ(_mi_video_track(mi)["Format"], "AVC");
    EXPECT_TRUE(_mi_audio_tracks(nullptr).empty());
    EXPECT_TRUE(_mi_video_track(json::object()).is_null());
}

TEST(MediaLabels, LanguageLabelsAndNames) {
    // Older codes such as ger, fre, slo and chi map to the same labels as deu, fra, slk and zho.
    // Blanks and case are ignored, an unlisted code stands for itself in capitals, and empty or
    // null counts as "und".
    const std::vector<std::tuple<json, std::string, std::string>> cases = {
        {"ger", "DEU", "Deutsch"},     {"fre", "FRA", "Französisch"},
        {" EN ", "ENG", "Englisch"},   {"xx", "XX", "XX"},
        {"und", "UND", "Unbekannt"},   {"", "UND", "Unbekannt"},
        {nullptr, "UND", "Unbekannt"}, {"slo", "SLK", "Slowakisch"},
        {"chi", "ZHO", "Chinesisch"},
    };
    for (const auto& [code, label, name] : cases) {
        EXPECT_EQ(_language_label(code), label) << code.dump();
        EXPECT_EQ(_language_klartext(code), name) << code.dump();
    }
    // The tag name is found in capitals too, and the value is trimmed but keeps its case.
    EXPECT_EQ(_nm_stream_language({{"tags", {{"LANGUAGE", " Deu "}}}}, T), "Deu");
    EXPECT_EQ(_nm_stream_language({{"tags", {{"language", "Unknown"}}}}, T), "[no_data]");
    EXPECT_EQ(_nm_stream_language(json::object(), T), "[no_data]");
}

TEST(MediaLabels, MainAudioTrack) {
    const json deu_default_eng = json::array({audio("deu", 1), audio("eng")});
    // A track in the wanted language beats the default flag, here index 1 over the flagged index
    // 0.
    EXPECT_EQ(_find_main_audio_index(deu_default_eng, "en"), 1);
    EXPECT_EQ(_find_main_audio_index(deu_default_eng, "de"), 0);
    // The language is also found under the tag "lang".
    EXPECT_EQ(_find_main_audio_index(json::array({audio("eng"), audio("deu", 0, "lang")}), "de"),
              1);
    // No track matches, so the default flag decides; with no flag either, the next check falls
    // back to index 0.
    EXPECT_EQ(_find_main_audio_index(json::array({audio("eng"), audio("fra", 1)}), "zh"), 1);
    EXPECT_EQ(_find_main_audio_index(json::array({audio("eng"), audio("fra")}), "zh"), 0);
    EXPECT_EQ(_find_main_audio_index(json::array({audio("eng"), audio("fra", 1)}), "fr"), 1);
    // -1 stands for "no audio" and must not be used as an index.
    EXPECT_EQ(_find_main_audio_index(json::array(), "de"), -1);
}

TEST(MediaLabels, TrackSummaries) {
    // The last audio entry has no tags and still yields a label, UND, so labels and tracks stay
    // equal in number. The subtitle is filtered out by type.
    json streams = json::array({audio("ger"), audio("fre"), audio("xx"), audio("")});
    streams.push_back({{"codec_type", "subtitle"}, {"tags", {{"language", "eng"}}}});
    const auto labels = _collect_language_labels(streams, "audio");
    EXPECT_EQ(labels, (std::vector<std::string>{"DEU", "FRA", "XX", "UND"}));
    EXPECT_EQ(_format_track_summary(4, labels, T), "4 — DEU, FRA, XX, UND");
    // If no language is known, a list of UND would say nothing, so just the count remains.
    EXPECT_EQ(_format_track_summary(2, {"UND", "UND"}, T), "2");
    EXPECT_EQ(_format_track_summary(3, {}, T), "3");
    // The count decides: with zero tracks, leftover labels are ignored.
    EXPECT_EQ(_format_track_summary(0, {"DEU"}, T), "[no_data]");

    EXPECT_EQ(_format_audio_tracks_with_main(json::array({audio("deu"), audio("eng")}), 0, T),
              "2 — Deutsch (Haupt), ENG");
    EXPECT_EQ(_format_audio_tracks_with_main(json::array({audio(""), audio("und")}), 0, T), "2");
    EXPECT_EQ(_format_audio_tracks_with_main(json::array(), 0, T), "[no_data]");
}

TEST(MediaLabels, ChannelTexts) {
    // The layout text is used if it is recognised: "5.1(side)" loses its suffix and "hexagonal"
    // becomes 6.0. A missing layout is derived from the count, 8 giving 7.1. An unknown layout
    // leaves the bare number, and without a count there is no text, even if the layout is known.
    // The flag adds the word for channels.
    const std::vector<std::tuple<json, json, bool, std::string>> cases = {
        {"5.1(side)", 6, false, "6 (5.1)"}, {"weird", 3, false, "3"},
        {"", 2, false, "2 (Stereo)"},       {"downmix", 2, false, "2 (Stereo)"},
        {"hexagonal", 6, false, "6 (6.0)"}, {nullptr, 8, true, "8 [channels] (7.1)"},
        {"weird", 3, true, "3 [channels]"}, {"stereo", nullptr, true, "[no_data]"},
    };
    for (const auto& [layout, channels, word, expected] : cases) {
        EXPECT_EQ(_channel_layout_label(layout, channels, word, T), expected) << layout.dump();
    }
}

}  // namespace
}  // namespace mq::engine

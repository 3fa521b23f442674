// Stage A's rules on reader output written by hand: numbers, short names, labels, the record.

#include "peekview/stage_a.h"

#include <gtest/gtest.h>

#include "peekview/json_output.h"

namespace mq::peekview {
namespace {

// Each row runs through all three converters, since they share one reading step and differ only in
// what they make of the number. Text with trailing letters, blank text, a JSON null and an array
// all give no value rather than zero.
TEST(StageANumbers, FollowTheNumberRules) {
    struct Case {
        Json value;
        // Surrounding blanks are allowed, so " 23.976 " reads as 23.976. "nan" and "inf" are forms
        // a C number parser accepts, yet they have to come back empty.
        std::optional<double> as_float;
        // The fraction is cut off toward zero, not rounded or floored: 29.970 gives 29 and -7.9
        // gives -7, where a floor would give -8.
        std::optional<long long> as_int;
        // The value divided by 1000, with ties going to the even neighbour: 1500 is 1.5 and gives
        // 2, 2500 is 2.5 and also gives 2, 3500 is 3.5 and gives 4. Just above the tie, 2501 gives
        // 3. Small values such as 29.970 give 0, which is still a value and not a missing one.
        std::optional<long long> as_kbps;
    } cases[] = {
        {"29.970", 29.97, 29, 0},
        {"1500", 1500.0, 1500, 2},  // half to even
        {"2500", 2500.0, 2500, 2},
        {"3500", 3500.0, 3500, 4},
        {"2501", 2501.0, 2501, 3},
        {"1920.000", 1920.0, 1920, 2},
        {" 23.976 ", 23.976, 23, 0},
        {"-7.9", -7.9, -7, 0},
        {"12ab", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt, std::nullopt},
        {Json::array(), std::nullopt, std::nullopt, std::nullopt},
        {128000, 128000.0, 128000, 128},
    };
    for (const auto& c : cases) {
        // The expectations below do not name their row, so the trace adds the input to a failure
        // message.
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(_to_float(&c.value), c.as_float);
        EXPECT_EQ(_to_int(&c.value), c.as_int);
        EXPECT_EQ(_kbps(&c.value), c.as_kbps);
    }
    // A null pointer is a different case from the JSON null in the table: there is no value to
    // look at, and the answer is again empty.
    EXPECT_EQ(_to_int(nullptr), std::nullopt);
}

// Known reader names map to fixed short names. A name with no row of its own is trimmed and
// upper-cased, and a track without a usable name gives no codec at all.
TEST(StageALabels, ShortNamesTakeTheFirstMatchingRow) {
    // "Theora" has no special short name and comes back as THEORA, while " HEVC " shows that
    // blanks are trimmed first. A Format of blanks only counts the same as a missing Format.
    const std::pair<Json, std::optional<std::string>> video[] = {
        {{{"Format", "MPEG Video"}}, "MPEG2VIDEO"},
        {{{"Format", "MPEG-4 Visual"}}, "MPEG4"},
        {{{"Format", "YUV"}}, "RAWVIDEO"},
        {{{"Format", " HEVC "}}, "HEVC"},
        {{{"Format", "Theora"}}, "THEORA"},
        {{{"Format", "  "}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& [track, name] : video) EXPECT_EQ(_normalize_mi_video_codec(track), name);

    // Format alone is not enough for sound: the commercial name tells the DTS variants apart, and
    // the profile tells MP2 from MP3 and AMR-NB from other AMR. MPEG Audio without a profile
    // counts as MP3. "E-AC-3" contains the text "AC-3", so these two rows also pin that the longer
    // name keeps its own result.
    const std::pair<Json, std::optional<std::string>> audio[] = {
        {{{"Format", "E-AC-3"}}, "E-AC3"},
        {{{"Format", "AC-3"}}, "AC3"},
        {{{"Format", "DTS"}, {"Format_Commercial_IfAny", "DTS-HD Master Audio"}}, "DTS-HD MA"},
        {{{"Format", "DTS"}, {"Format_Commercial_IfAny", "DTS-HD High Resolution Audio"}},
         "DTS-HD HRA"},
        {{{"Format", "MLP FBA"}, {"Format_Commercial_IfAny", "Dolby TrueHD"}}, "TrueHD"},
        {{{"Format", "MPEG Audio"}}, "MP3"},
        {{{"Format", "MPEG Audio"}, {"Format_Profile", "Layer 2"}}, "MP2"},
        {{{"Format", "AMR"}, {"Format_Profile", "Narrow band"}}, "AMR-NB"},
        {{{"Format", "AMR-WB"}}, "AMR-WB"},
        {{{"Format", "Speex"}}, "SPEEX"},
        {Json::object(), std::nullopt},
    };
    for (const auto& [track, name] : audio) EXPECT_EQ(_normalize_mi_audio_codec(track), name);
}

// Both labels are optional: a track with no sign of HDR or immersive sound gives nullopt, which
// the record writes as null.
TEST(StageALabels, HdrAndImmersiveLabels) {
    // This text names both Dolby Vision and SMPTE ST 2086, and ST 2086 alone means HDR10 two lines
    // below. Dolby Vision therefore has to be looked for first.
    EXPECT_EQ(_pv_hdr_label({{"HDR_Format", "Dolby Vision / SMPTE ST 2086"}}), "DOLBY VISION");
    EXPECT_EQ(_pv_hdr_label({{"HDR_Format", "SMPTE ST 2094 App 4"}}), "HDR10+");
    EXPECT_EQ(_pv_hdr_label({{"HDR_Format", "SMPTE ST 2086"}}), "HDR10");
    // Without an HDR_Format the transfer curve decides. It may stand under either of two keys, and
    // HLG is also found inside a longer text.
    EXPECT_EQ(_pv_hdr_label({{"transfer_characteristics", "HLG"}}), "HLG");
    EXPECT_EQ(_pv_hdr_label({{"colour_transfer", "arib-std-b67 (HLG)"}}), "HLG");
    EXPECT_EQ(_pv_hdr_label({{"transfer_characteristics", "BT.709"}}), std::nullopt);
    // The codec stays E-AC-3; only the JOC feature marks the track as Atmos. DTS:X is recognised
    // from the commercial name instead.
    EXPECT_EQ(_pv_immersive_label({{"Format", "E-AC-3"}, {"Format_AdditionalFeatures", "JOC"}}),
              "ATMOS");
    EXPECT_EQ(_pv_immersive_label({{"Format", "DTS"}, {"Format_Commercial_IfAny", "DTS:X"}}),
              "DTS:X");
    EXPECT_EQ(_pv_immersive_label({{"Format", "AAC"}}), std::nullopt);
}

// The second Video track must not replace the first, and the plain string in the track list must
// be passed over without an error.
TEST(StageARecord, TakesTheFirstTracksAndKeepsTheFieldOrder) {
    // The empty BitRate of the first Video track makes the nominal rate count: 4500500 is 4500.5
    // kbit/s and rounds half to even to 4500. Width "1920.0" has to come out as the integer 1920.
    const Json reader = Json::parse(R"({"media": {"track": [
        {"@type": "General", "Format": "Matroska", "FileSize": "1048576", "Duration": "60.000",
         "OverallBitRate": "2500"},
        {"@type": "Video", "Format": "AVC", "Width": "1920.0", "Height": "1080",
         "FrameRate": "23.976", "BitRate": "", "BitRate_Nominal": "4500500"},
        {"@type": "Video", "Format": "HEVC"},
        {"@type": "Audio", "Format": "E-AC-3", "Channels": "6", "BitRate": "640000",
         "Language": "de", "Format_AdditionalFeatures": "JOC"},
        "not a track"]}})");
    // Comparing the whole text pins the key order, the indentation and that an absent label stays
    // in as null. The overall rate of 2500 becomes 2 by the same half to even rule.
    const std::string expected = R"({
  "file": {
    "path": "PATH",
    "name": "film.mkv",
    "size_bytes": 1048576
  },
  "container": {
    "format": "Matroska",
    "duration_seconds": 60.0,
    "overall_bitrate_kbps": 2
  },
  "video": {
    "codec": "AVC",
    "width": 1920,
    "height": 1080,
    "framerate": 23.976,
    "bitrate_kbps": 4500,
    "hdr": null
  },
  "audio": {
    "codec": "E-AC3",
    "channels": 6,
    "bitrate_kbps": 640,
    "language": "de",
    "immersive": "ATMOS"
  }
})";
    std::string want = expected;
    // Only the placeholder is in capitals, so find cannot hit the "path" key. The doubled
    // backslashes are the JSON escape of a single one in the Windows path.
    want.replace(want.find("PATH"), 4,
                 NATIVE_PATH_STYLE == PathStyle::windows ? "C:\\\\Videos\\\\film.mkv"
                                                         : "C:/Videos/film.mkv");
    // The argument carries a double slash and a "." part on purpose, so the record must hold the
    // normal form and not the text as given.
    EXPECT_EQ(format_document(build_stage_a(reader, "C:/Videos//./film.mkv")), want);
}

// The file section comes from the argument and survives without tracks. The container keeps its
// keys with null values, while video and audio become null as a whole.
TEST(StageARecord, MalformedReaderOutputCountsAsNoTracks) {
    // Three shapes fail at different depths: no media at all, media as an array instead of an
    // object, and track as an object instead of an array.
    for (const char* text : {"{}", R"({"media": []})", R"({"media": {"track": {}}})"}) {
        const Json record = build_stage_a(Json::parse(text), "a.mp4");
        EXPECT_EQ(format_document(record),
                  "{\n  \"file\": {\n    \"path\": \"a.mp4\",\n    \"name\": \"a.mp4\",\n    "
                  "\"size_bytes\": null\n  },\n  \"container\": {\n    \"format\": null,\n    "
                  "\"duration_seconds\": null,\n    \"overall_bitrate_kbps\": null\n  },\n  "
                  "\"video\": null,\n  \"audio\": null\n}");
    }
}

// Repeated separators and "." parts are removed, but ".." stays: folding "../x/../y" to "../y"
// could name another file if x is a symbolic link.
TEST(StageAPath, NormalFormOfTheArgument) {
    struct Case {
        const char* in;
        const char* windows;
        const char* posix;
    };
    // Two leading slashes start a network share on Windows and must survive there, while the POSIX
    // form reduces them to one. A path that would become empty, such as "./", turns into ".".
    const Case cases[] = {
        {"a//b/./c/", "a\\b\\c", "a/b/c"},
        {"/tmp/x.mp4", "\\tmp\\x.mp4", "/tmp/x.mp4"},
        {"../x/../y", "..\\x\\..\\y", "../x/../y"},
        {"C:/v//f.mp4", "C:\\v\\f.mp4", "C:/v/f.mp4"},
        {"//server/share/f", "\\\\server\\share\\f", "/server/share/f"},
        {"./", ".", "."},
        // On Linux a backslash and a colon belong to the name.
        {"/m/Film: Teil\\2.mkv", "\\m\\Film: Teil\\2.mkv", "/m/Film: Teil\\2.mkv"},
    };
    for (const auto& c : cases) {
        // The style is an argument, so both sets of rules are checked on whichever system runs the
        // test. Only the call without a style further down depends on the platform.
        EXPECT_EQ(normalize_path_text(c.in, PathStyle::windows), c.windows) << c.in;
        EXPECT_EQ(normalize_path_text(c.in, PathStyle::posix), c.posix) << c.in;
    }
    EXPECT_EQ(last_component("C:\\v\\f.mp4", PathStyle::windows), "f.mp4");
    // In POSIX style the backslash is no separator, so the last component starts after "/m/" and
    // keeps "Teil\2.mkv" whole.
    EXPECT_EQ(last_component("/m/Film: Teil\\2.mkv", PathStyle::posix), "Film: Teil\\2.mkv");
    EXPECT_EQ(normalize_path_text("/tmp//x.mp4"),
              NATIVE_PATH_STYLE == PathStyle::posix ? "/tmp/x.mp4" : "\\tmp\\x.mp4");
}

}  // namespace
}  // namespace mq::peekview

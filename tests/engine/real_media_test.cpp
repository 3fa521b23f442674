// Media made at test time with ffmpeg, read with the real ffprobe and mediainfo.

#include <gtest/gtest.h>

#include "core/debug_logger.h"
#include "core/logged_subprocess_runner.h"
#include "engine/feature_badges.h"
#include "engine/info_map.h"
#include "engine/media_labels.h"
#include "engine/normalized_media_data.h"
#include "engine/stream_facts.h"
#include "engine/type_integrity.h"
#include "engine_test_support.h"

namespace mq::engine {
namespace {

// The text stub shows keys in square brackets, so the expected strings below pin down which text
// was chosen and not its wording. The language still matters: with "de" the German audio track
// leads the info map, with "en" the English one.
const TextContext T = test::key_texts("de");

// One sample carried through the whole analysis: the two tool outputs, the record built from them,
// and the info map built from that record. The record holds its own copies of raw and mi.
struct Analysed {
    std::filesystem::path path;
    json raw;
    json mi;
    PrecheckResult result;
    json map;
};

// Runs the pre-check's pure steps on one sample, as the pre-check does after its tool runs.
std::optional<Analysed> analyse(const std::string& name, const json& magika = nullptr,
                                const TextContext& texts = T) {
    // An empty result here turns into a failure in ANALYSE_OR_FAIL but into a silent skip in
    // ANALYSE_OR_CONTINUE. The table tests therefore assert tools_present() themselves before
    // looping; without that they would pass with nothing checked.
    auto& samples = test::MediaSamples::instance();
    if (!samples.tools_present()) return std::nullopt;
    Analysed a;
    a.path = samples.get(name);
    if (a.path.empty()) {
        // The HEVC encoder is optional in ffmpeg builds; every other sample must be made.
        if (name != "hevc.mp4") ADD_FAILURE() << "ffmpeg could not make " << name;
        // ADD_FAILURE records the failure without leaving the function, so this return is what
        // keeps the steps below from running on an empty path.
        return std::nullopt;
    }
    a.raw = samples.probe(a.path);
    a.mi = samples.mediainfo_json(a.path);
    // EXPECT and not ASSERT, because a fatal assertion returns void and this function has a value
    // to return.
    EXPECT_TRUE(a.raw.is_object()) << name;
    EXPECT_TRUE(a.mi.is_object()) << name;
    PrecheckResult& r = a.result;
    r.ok = true;
    // ffprobe writes the duration as a JSON string, hence the conversion.
    r.duration = _safe_float(a.raw["format"]["duration"]);
    r.raw = a.raw;
    r.mediainfo_raw = a.mi;
    r.magika_raw = magika;
    // Runs before the extended verdict, which takes the level found here as an input.
    const auto ti = _check_type_integrity(a.path, texts);
    r.type_integrity_extended = compute_type_integrity_extended(a.path, magika, ti.level);
    r.normalized = build_normalized_media_data(a.raw, a.mi);
    r.compat_hints = _detect_compat_hints(a.path, a.raw["streams"], a.raw["format"]);
    // Has to come last: the map is built from the record as it stands at this call, so a field
    // filled in later would be absent from it.
    a.map = _build_precheck_info_map(a.path, &r, texts);
    return a;
}

// Declares two names in the caller's scope, the optional and a reference into it, so it cannot be
// wrapped in a block of its own. The pasted name lets one test analyse several samples, such as a
// and en. ASSERT_TRUE returns from the calling function, which must therefore return void.
#define ANALYSE_OR_FAIL(var, ...)                                                            \
    auto var##_opt = analyse(__VA_ARGS__);                                                   \
    ASSERT_TRUE(var##_opt)                                                                   \
        << "tools missing or sample could not be made (scripts/install-deps installs them)"; \
    const Analysed& var = *var##_opt

// In a table of samples: a sample that cannot be made is left out, the rest still run.
#define ANALYSE_OR_CONTINUE(var, ...)      \
    auto var##_opt = analyse(__VA_ARGS__); \
    if (!var##_opt) continue;              \
    const Analysed& var = *var##_opt

// Takes each sample through labels, badges, info map and normalized data in one go, so a new
// container or codec needs just one more table row.
TEST(RealMedia, ContainersCodecsAndInfoMap) {
    ASSERT_TRUE(test::MediaSamples::instance().tools_present())
        << "media tools missing (scripts/install-deps installs them)";
    // The badges are the labels joined by commas. An empty video_codec marks a sample without a
    // picture and switches the checks below to the audio-only branch.
    struct Case {
        std::string name;
        std::string container_label;
        std::string video;
        std::string audio;
        std::string badges;
        std::string video_codec;
    };
    // The audio column describes the leading track alone: tracks.mkv holds two, and its German AC3
    // mono track is shown here because T is German.
    const std::vector<Case> cases = {
        {"faststart.mp4", "MP4-Container", "AVC | 320x240", "AAC LC | 6 [channels] (5.1)", "SD,5.1",
         "AVC"},
        {"plain.mp4", "MP4-Container", "AVC | 320x240", "AAC LC | 1 [channels] (Mono)", "SD,MONO",
         "AVC"},
        {"tracks.mkv", "Matroska-Container (MKV)", "AVC | 320x240", "AC3 | 1 [channels] (Mono)",
         "SD,MONO,AD*", "AVC"},
        {"clip.avi", "AVI-Container", "MPEG4 | 320x240", "MP3 | 1 [channels] (Mono)", "SD,MONO",
         "MPEG4"},
        {"clip.ts", "MPEG-TS-Container", "MPEG2VIDEO | 320x240", "MP2 | 1 [channels] (Mono)",
         "SD,MONO", "MPEG2VIDEO"},
        {"clip.m2ts", "M2TS-Container", "AVC | 320x240", "AC3 | 1 [channels] (Mono)", "SD,MONO",
         "AVC"},
        {"hevc.mp4", "MP4-Container", "HEVC | 320x240", "AAC LC | 1 [channels] (Mono)", "SD,MONO",
         "HEVC"},
        {"audio.m4a", "MP4-Container", "[no_video_stream_detected]", "AAC LC | 1 [channels] (Mono)",
         "MONO", ""},
    };
    for (const auto& c : cases) {
        // Adds the sample's name to every failure message in this round, since the checks below
        // don't mention it themselves.
        SCOPED_TRACE(c.name);
        ANALYSE_OR_CONTINUE(a, c.name);
        EXPECT_EQ(_container_label(a.path, a.raw, T), c.container_label);
        EXPECT_EQ(a.map["Typintegrität"], "🟢 [type_integrity_konform]");
        EXPECT_EQ(a.map["_type_integrity_score"], 100);
        EXPECT_EQ(a.map["Video"], c.video);
        EXPECT_EQ(a.map["Audio"], c.audio);
        EXPECT_EQ(test::badge_labels(a.map["_feature_badges"]), c.badges);
        EXPECT_EQ(a.map["Dauer"], "00:00:01");
        // The tiny samples round to 0,00 GB, while the megabyte figure depends on the encoder, so
        // just the fixed part of the text is compared.
        EXPECT_NE(a.map["Dateigrösse"].get<std::string>().find(" MB | 0,00 GB"), std::string::npos);
        // No classifier output was passed to analyse() here, and the map must then have no entry
        // for it instead of an empty one.
        EXPECT_FALSE(a.map.contains("Magika"));

        // The optional can be dereferenced unchecked because analyse() fills it on every path that
        // returns a sample.
        const NormalizedMediaData& nm = *a.result.normalized;
        EXPECT_TRUE(nm.has_ffprobe);
        EXPECT_TRUE(nm.has_mediainfo);
        // The source tells which tool backs a value; "both" means ffprobe and MediaInfo each
        // delivered it, so this fails if either reading breaks.
        EXPECT_EQ(nm.duration_seconds.source, "both");
        // Without a picture the codec stays unknown and the list of picture badges is an empty
        // array, not a missing key.
        if (c.video_codec.empty()) {
            EXPECT_FALSE(nm.video_codec.is_known());
            EXPECT_EQ(a.map["_meta_badges"], json::array());
        } else {
            EXPECT_EQ(nm.video_codec.value, c.video_codec);
            EXPECT_EQ(nm.video_codec.source, "both");
            EXPECT_EQ(nm.width.source, "both");
            EXPECT_EQ(nm.height.value, 240);
            // 320 and 240 share the factor 80, which gives 4:3. The badge uses the multiplication
            // sign, whereas the Video line above writes a plain x.
            EXPECT_EQ(test::badge_labels(a.map["_meta_badges"]), "320×240,4:3");
        }
        // Fatal on purpose: indexing an empty vector below would be undefined behaviour.
        ASSERT_FALSE(nm.audio_tracks.empty());
        EXPECT_EQ(nm.audio_tracks[0].codec.source, "both");
        EXPECT_EQ(nm.audio_tracks[0].channels.source, "both");
    }
}

// A fragmented MP4 is flagged when it has no index; the samples with an mfra or a sidx box must
// pass unflagged, as must the two ordinary files with moov at the start or the end.
TEST(RealMedia, MoovPositionAndFragmentedMp4) {
    ASSERT_TRUE(test::MediaSamples::instance().tools_present())
        << "media tools missing (scripts/install-deps installs them)";
    struct Case {
        std::string name;
        std::string moov;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {"faststart.mp4", "start", false}, {"plain.mp4", "end", false},
        {"frag_noindex.mp4", "", true},    {"frag_mfra.mp4", "", false},
        {"frag_sidx.mp4", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ANALYSE_OR_CONTINUE(a, c.name);
        // An empty expectation means that the row makes no statement about the position, not that
        // the position must be empty.
        if (!c.moov.empty()) {
            EXPECT_EQ(a.result.normalized->moov_position.value, c.moov);
        }
        EXPECT_EQ(_detect_fmp4_no_index(a.path), c.flagged);
        // The detector's answer, the warning on the orb and the short text on the card have to
        // agree, so one flag is the expectation for all three.
        EXPECT_EQ(a.map.contains("_compat_orb_warn"), c.flagged);
        EXPECT_EQ(a.map.contains("_card_detail_short"), c.flagged);
        if (c.flagged) {
            EXPECT_EQ(a.map["_card_tooltip"], "[compat_hint_prefix]: [compat_hint_fmp4]");
        }
    }
}

// Feeds real ffprobe stream objects to the single formatting functions, so a field that ffprobe
// names or types differently from what they expect shows up here.
TEST(RealMedia, StreamFactsAndClasses) {
    ANALYSE_OR_FAIL(a, "faststart.mp4");
    const json video = _primary_video_stream(a.raw["streams"]);
    const json audio = a.raw["streams"][1];
    // Mind the argument order: _resolution_class takes width first, _map_class on the next line
    // takes height first.
    EXPECT_EQ(_resolution_class(video["width"], video["height"]), "SD");
    EXPECT_EQ(_map_class(video["height"], video["width"], T), "[class_sd_or_smaller]");
    EXPECT_EQ(_resolution_label(video["height"], T), "240p");
    const AspectInfo aspect = _aspect_info(video, T);
    // 320 / 240 is 1.333, shown with two decimals and a decimal comma.
    EXPECT_EQ(aspect.ratio, "1,33:1");
    EXPECT_EQ(aspect.label, "▢ 4:3");
    EXPECT_EQ(_nm_frame_rate(video, T), "25,000 fps");
    EXPECT_EQ(_nm_scan_type(video, T), "progressiv");
    EXPECT_EQ(_format_pixel_format(video, T), "yuv420p");
    EXPECT_NE(_nm_video_profile_level(video, T).find(" @ L"), std::string::npos);
    // A tiny test picture needs far less than the 2000 kbit/s that AVC must reach.
    const auto video_kbps = _stream_bitrate_kbps(video);
    // Must be fatal, since the value is dereferenced below.
    ASSERT_TRUE(video_kbps.has_value());
    EXPECT_EQ(_video_quality(_normalize_video_codec_short(video, T), video_kbps, T).first, "🔴");
    // The normalized record and the direct calculation from the ffprobe stream must end at the
    // same whole number, otherwise two views of one file would disagree.
    EXPECT_EQ(a.result.normalized->video_bitrate_kbps.value, *video_kbps);
    EXPECT_EQ(a.result.normalized->video_bitrate_kbps.source, "both");
    EXPECT_EQ(_extract_bit_depth(audio, T), "[no_data]");  // fltp carries no digits
    EXPECT_EQ(_format_track_summary(1, _collect_language_labels(a.raw["streams"], "audio"), T),
              "1 — DEU");
}

// HEVC is a mere hint: it reaches the tooltip but must not raise the orb warning that a fragmented
// file without an index gets. Unlike the tables, this test needs the optional encoder and fails
// without it.
TEST(RealMedia, HevcHintKeepsTheCardGreen) {
    ANALYSE_OR_FAIL(a, "hevc.mp4");
    // Comparing the whole dump also catches any additional hint that should not be there.
    EXPECT_EQ(a.result.compat_hints->dump(), R"({"hevc":true})");
    EXPECT_EQ(a.map["_card_tooltip"], "[compat_hint_prefix]: [compat_hint_hevc]");
    EXPECT_FALSE(a.map.contains("_compat_orb_warn"));
    const json video = _primary_video_stream(a.raw["streams"]);
    EXPECT_NE(_nm_video_profile_level(video, T).find("Main @ L"), std::string::npos);
}

TEST(RealMedia, SeveralAudioAndSubtitleTracks) {
    ANALYSE_OR_FAIL(a, "tracks.mkv");
    const json& streams = a.raw["streams"];
    // The main-track functions count positions among the audio tracks, not ffprobe's stream
    // indexes, so the audio streams are gathered first.
    json audio = json::array();
    for (const auto& s : streams) {
        if (s["codec_type"] == "audio") audio.push_back(s);
    }
    EXPECT_EQ(_find_main_audio_index(audio, "de"), 0);
    EXPECT_EQ(_find_main_audio_index(audio, "en"), 1);
    // The main track is spelled out and marked, the other one shrinks to its code. The index
    // decides this, so passing 1 would mark the English track.
    EXPECT_EQ(_format_audio_tracks_with_main(audio, 0, T), "2 — Deutsch (Haupt), ENG");
    const auto subtitle_labels = _collect_language_labels(streams, "subtitle");
    EXPECT_EQ(_format_track_summary(2, subtitle_labels, T), "2 — DEU, FRA");
    EXPECT_EQ(a.map["Streams"],
              "1 [video_count_label], 2 [audio_count_label], 2 [subtitle_count_label]");

    const NormalizedMediaData& nm = *a.result.normalized;
    // The exact count guards the indexing below and also catches a track listed twice when the two
    // tools' lists are merged.
    ASSERT_EQ(nm.audio_tracks.size(), 2u);
    EXPECT_EQ(nm.audio_tracks[0].codec.value, "AC3");
    EXPECT_EQ(nm.audio_tracks[1].title.value, "Englisch (AD)");
    EXPECT_EQ(nm.audio_tracks[1].title.source, "both");
    EXPECT_EQ(nm.audio_tracks[0].default_.value, true);
    ASSERT_EQ(nm.subtitle_tracks.size(), 2u);
    EXPECT_EQ(nm.subtitle_tracks[0].format_kind.value, "text");
    EXPECT_EQ(nm.subtitle_tracks[0].format_kind.source, "both");
    // The prober writes ISO 639-2 codes, the reader ISO 639-1: the tools disagree.
    EXPECT_TRUE(nm.subtitle_tracks[1].language.conflict);
    // On a conflict the value from MediaInfo is kept, here the two-letter code, while the flag
    // records that ffprobe said something else.
    EXPECT_EQ(nm.subtitle_tracks[1].language.value, "fr");

    // In English the English track leads the info map.
    ANALYSE_OR_FAIL(en, "tracks.mkv", nullptr, test::key_texts("en"));
    // The same file now shows AAC stereo where the German texts gave AC3 mono. The AD* badge
    // stays, so it does not depend on which track leads.
    EXPECT_EQ(en.map["Audio"], "AAC LC | 2 [channels] (Stereo)");
    EXPECT_EQ(test::badge_labels(en.map["_feature_badges"]), "SD,STEREO,AD*");
}

TEST(RealMedia, ClassifierOpinionInTheInfoMap) {
    // The classifier's own output is an array with one record per file, so the single record is
    // picked with [0] below.
    const json agrees = json::parse(
        R"([{"path": "x", "result": {"status": "ok", "value": {"output": {"label": "mkv"}, "score": 0.98}}}])");
    ANALYSE_OR_FAIL(a, "tracks.mkv", agrees[0]);
    EXPECT_EQ(a.map["_magika_level"], "plausibel");
    EXPECT_EQ(a.map["Magika"],
              "🟢 [magika_level_plausibel] – mkv ([magika_confidence_label] 0,98)");
    // The flat form with label and score is accepted as well as the nested one above. The commas
    // inside the braces split the macro's arguments, which works because it is variadic and puts
    // them together again.
    ANALYSE_OR_FAIL(b, "clip.avi", json{{"label", "pdf"}, {"score", 0.96}});
    EXPECT_EQ(b.map["_magika_level"], "auffaellig");
}

// The type check has to go by content: a wrong extension lowers the score by how far the real
// container is from the claimed one.
TEST(RealMedia, RenamedFilesAndTransportStreamsByTheirFirstBytes) {
    auto& samples = test::MediaSamples::instance();
    ASSERT_TRUE(samples.tools_present())
        << "media tools missing (scripts/install-deps installs them)";
    const auto mp4 = samples.get("faststart.mp4");
    const auto m2ts = samples.get("clip.m2ts");
    ASSERT_FALSE(mp4.empty());
    ASSERT_FALSE(m2ts.empty());
    // Works on copies, because the samples are shared through one instance and renaming them would
    // disturb the other tests.
    test::TempDir dir;
    const auto as_mkv = dir.path() / "renamed.mkv";
    const auto as_mov = dir.path() / "renamed.mov";
    const auto as_ts = dir.path() / "renamed.ts";
    std::filesystem::copy_file(mp4, as_mkv);
    std::filesystem::copy_file(mp4, as_mov);
    std::filesystem::copy_file(m2ts, as_ts);
    const auto mkv = _check_type_integrity(as_mkv, T);
    // MP4 bytes under .mkv score 30. Under .mov the same bytes score 70, as MP4 and MOV belong to
    // one container family.
    EXPECT_EQ(mkv.score, 30);
    EXPECT_EQ(mkv.display, "[type_integrity_abweichung] – MP4/MOV-Container (ISO BMFF)");
    EXPECT_EQ(_check_type_integrity(as_mov, T).score, 70);
    EXPECT_EQ(_check_type_integrity(as_ts, T).level, "konform");
    // M2TS bytes named .ts get the plain transport-stream label, and the label is found without
    // any ffprobe data.
    EXPECT_EQ(_container_label(as_ts, nullptr, T), "MPEG-TS-Container");
}

// Measures the bit rate with an ffprobe pass over the file and compares it with the rate listed
// for the stream, first with a direct runner, then with the logged one.
TEST(RealMedia, MeasuringPassAgreesWithTheStreamBitRate) {
    auto& samples = test::MediaSamples::instance();
    ASSERT_TRUE(samples.tools_present())
        << "media tools missing (scripts/install-deps installs them)";
    const auto path = samples.get("faststart.mp4");
    ASSERT_FALSE(path.empty());
    const json raw = samples.probe(path);
    const auto listed = _stream_bitrate_kbps(_primary_video_stream(raw["streams"]));
    ASSERT_TRUE(listed.has_value());
    const auto measured =
        _calculate_stream_bitrate_kbps(path, "v:0", 1.0, samples.ffprobe(), DirectToolRunner());
    ASSERT_TRUE(measured.has_value());
    // The tolerance is relative, 5 % of the listed rate: at 100 kbit/s, 95 to 105 pass. The two
    // figures come from different sources and need not match exactly.
    EXPECT_NEAR(static_cast<double>(*measured), static_cast<double>(*listed), *listed * 0.05);
    // The sample has no subtitle stream, and that must read as "unknown", not as a rate of 0.
    EXPECT_EQ(
        _calculate_stream_bitrate_kbps(path, "s:0", 1.0, samples.ffprobe(), DirectToolRunner()),
        std::nullopt);

    // The same pass through the program's logged runner.
    test::TempDir logs;
    // The order of these declarations matters: locals are destroyed in reverse, so the folder
    // outlives the logger and the logger outlives the runners built on it.
    core::DebugLogger logger(logs.path());
    core::LoggedSubprocessRunner subprocess(logger);
    const LoggedToolRunner runner(subprocess);
    EXPECT_EQ(_calculate_stream_bitrate_kbps(path, "v:0", 1.0, samples.ffprobe(), runner),
              measured);
    // A program that cannot be started ends in an empty result, not in an exception.
    EXPECT_EQ(_calculate_stream_bitrate_kbps(path, "v:0", 1.0,
                                             (logs.path() / "no-ffprobe").string(), runner),
              std::nullopt);
}

}  // namespace
}  // namespace mq::engine

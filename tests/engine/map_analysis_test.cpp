// The map record: real media read with the real tools, and prober output shaped by hand where
// a case needs a value no generated file shows.

#include "engine/map_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "engine/normalized_media_data.h"
#include "engine/type_integrity.h"
#include "engine_test_support.h"

namespace mq::engine {
namespace {

// These texts render a key as its own name in brackets, so the expectations below do not depend on
// the wording of a language file.
const TextContext T = test::key_texts("de");
const std::string NO = "[no_data]";

// The complete key set of a record. The real-file test also compares the size, so a key added to
// or dropped from the record must be changed here as well.
const std::vector<std::string> KEYS = {"format_id",
                                       "format_id_no_ampel",
                                       "format_id_ampel",
                                       "class",
                                       "video",
                                       "format",
                                       "type_integrity_ext",
                                       "type_integrity_format",
                                       "type_integrity_result",
                                       "magika_active",
                                       "magika_label",
                                       "magika_score",
                                       "magika_verdict",
                                       "aspect",
                                       "codec",
                                       "video_quality",
                                       "audio_format",
                                       "tracks_audio",
                                       "audio_channels",
                                       "audio_bitrate_kbps",
                                       "audio_samplerate",
                                       "subtitles",
                                       "audio_quality",
                                       "year",
                                       "genre",
                                       "duration_hms",
                                       "duration_seconds",
                                       "description",
                                       "size_mb",
                                       "size_gb",
                                       "path",
                                       "created",
                                       "modified",
                                       "analysis_created",
                                       "file_id",
                                       "output_stem",
                                       "mq_id",
                                       "profile",
                                       "resolution_disp",
                                       "video_bitrate_disp",
                                       "video_profile",
                                       "video_framerate",
                                       "video_pixfmt",
                                       "video_scan",
                                       "audio_language",
                                       "audio_bitdepth",
                                       "meta_title"};

// Answers every packet pass with the same packet sizes and keeps the command lines.
class CountingProber : public ToolRunner {
public:
    // The default answer holds two packets of 750000 bytes, 1,500,000 together, and a last line
    // that is no number and must not spoil the sum.
    explicit CountingProber(std::string out = "750000\n750000\nsize\n") : out_(std::move(out)) {}
    Result<ToolOutput> run(const ToolRequest& request) const override {
        // run is const and may be entered from more than one thread, hence the lock and the
        // mutable members.
        std::lock_guard lock(mutex_);
        commands.push_back(request.command);
        ToolOutput o;
        // The pass succeeds whatever the command was, so the tests judge the command line
        // separately from the result.
        o.exit_code = 0;
        o.out = out_;
        return o;
    }
    size_t calls() const {
        std::lock_guard lock(mutex_);
        return commands.size();
    }
    // Kept in call order. The tests index it directly, without the lock, once the build has
    // returned, and check calls() first so that the index exists.
    mutable std::vector<CommandLine> commands;

private:
    std::string out_;
    mutable std::mutex mutex_;
};

// Runner and cache are passed as plain pointers and stay owned by the test, which must keep them
// alive during the build. The cases that pass no runner do not look at bitrates.
MapAnalysisContext context(const ToolRunner* runner = nullptr, StreamBitrateCache* cache = nullptr,
                           bool measure = true) {
    MapAnalysisContext c;
    c.texts = T;
    c.prober = "/usr/bin/ffprobe";
    c.runner = runner;
    c.bitrates = cache;
    c.measure = measure;
    // A fixed ID makes the mq_id field predictable.
    c.mq_id = [] { return std::string("MQ-TEST1"); };
    return c;
}

// Builds prober output with one video and one audio stream. Neither carries a bit_rate, so a rate
// in the record has to come from the container's format block, the cache or the packet pass.
PrecheckResult shaped(const std::string& codec, std::optional<double> duration,
                      json format = json::object()) {
    PrecheckResult r;
    r.duration = duration;
    json streams = json::array();
    streams.push_back({{"codec_type", "video"},
                       {"codec_name", codec},
                       {"width", 720},
                       {"height", 576},
                       {"avg_frame_rate", "25/1"}});
    streams.push_back({{"codec_type", "audio"}, {"codec_name", "mp2"}, {"channels", 2}});
    r.raw = json{{"streams", streams}, {"format", format}};
    return r;
}

// Reads a field without throwing: an absent key or a value that is not a string gives "<missing>",
// which then shows up in the failed comparison. Testing contains first is required, since
// operator[] on a const object needs an existing key.
std::string text(const json& record, const char* key) {
    return record.contains(key) && record[key].is_string() ? record[key].get<std::string>()
                                                           : "<missing>";
}

TEST(MapAnalysis, RealFileHasEveryKeyAndItsDisplayTexts) {
    auto& samples = test::MediaSamples::instance();
    ASSERT_TRUE(samples.tools_present())
        << "media tools missing (scripts/install-deps installs it)";
    const auto path = samples.get("tracks.mkv");
    // An empty path means the sample could not be provided.
    ASSERT_FALSE(path.empty());
    PrecheckResult r;
    r.raw = samples.probe(path);
    r.mediainfo_raw = samples.mediainfo_json(path);
    r.duration = 1.0;
    // No classifier is handed in, which is why magika_active is false and the label is the no-data
    // text further down.
    r.type_integrity_extended = compute_type_integrity_extended(path, nullptr, "konform");
    CountingProber prober;
    const MapAnalysis m = build_map_analysis(&r, path.string(), context(&prober));
    const json& rec = m.record;
    for (const auto& key : KEYS) EXPECT_TRUE(rec.contains(key)) << key;
    // Together with the loop above, the equal size proves that the record holds exactly these
    // keys, as KEYS has no duplicates.
    EXPECT_EQ(rec.size(), KEYS.size());
    EXPECT_EQ(text(rec, "format"), "Matroska-Container (MKV)");
    EXPECT_EQ(text(rec, "type_integrity_format"), text(rec, "format"));
    EXPECT_EQ(text(rec, "type_integrity_ext"), "*.mkv");
    EXPECT_EQ(text(rec, "class"), "[class_sd_or_smaller]");
    EXPECT_EQ(text(rec, "resolution_disp"), "320 × 240");
    EXPECT_EQ(text(rec, "codec"), "AVC");
    // The main track is written out and marked, the others appear as three-letter codes.
    EXPECT_EQ(text(rec, "tracks_audio"), "2 — Deutsch (Haupt), ENG");
    EXPECT_EQ(text(rec, "subtitles"), "2 — DEU, FRA");
    EXPECT_EQ(text(rec, "path"), path.string());
    EXPECT_EQ(text(rec, "duration_hms"), "00:00:01");
    EXPECT_EQ(text(rec, "mq_id"), "MQ-TEST1");
    EXPECT_EQ(text(rec, "profile"), "Media-Analyse-Protokoll");
    // Read directly because this field is a bool, for which text() would return "<missing>".
    EXPECT_FALSE(rec["magika_active"].get<bool>());
    EXPECT_EQ(text(rec, "magika_label"), NO);
    // The two format IDs agree apart from the emoji, which is the quality text's first one.
    const std::string emoji = text(rec, "format_id_ampel");
    // rfind with position 0 tests for a prefix: the result is 0 just when the quality text starts
    // with the emoji.
    EXPECT_EQ(text(rec, "video_quality").rfind(emoji, 0), 0u);
    std::string with = text(rec, "format_id_no_ampel");
    // The emoji belongs between the video part and the separator: "240p ▢ AVC | AC3" becomes "240p
    // ▢ AVC", a space, the emoji, then " | AC3". Without a separator, insert would throw and fail
    // the test.
    with.insert(with.find(" | "), " " + emoji);
    EXPECT_EQ(text(rec, "format_id"), with);
    EXPECT_EQ(text(rec, "format_id_no_ampel"), "240p ▢ AVC | AC3");
    EXPECT_NE(text(rec, "modified"), NO);
    // The same length as the shortened hash checked in the file ID test below.
    EXPECT_EQ(text(rec, "file_id").size(), 10u);
    EXPECT_NE(text(rec, "output_stem").find("tracks_MAP_"), std::string::npos);
}

// Both a null precheck and one with no prober data give an empty record, not one filled with
// no-data texts. Callers can tell "nothing to show" by empty().
TEST(MapAnalysis, WithoutPrecheckOrProberDataTheRecordIsEmpty) {
    EXPECT_TRUE(build_map_analysis(nullptr, "/x.mkv", context()).record.empty());
    PrecheckResult r;
    EXPECT_TRUE(build_map_analysis(&r, "/x.mkv", context()).record.empty());
}

// 2.5 must become 2, where rounding halves upwards would give 3, and 3.5 must become 4, where
// cutting off would give 3. The rounded number is part of the hashed text, so another rounding
// rule would change the IDs.
TEST(MapAnalysis, WholeSecondsHalfToEvenEnterTheFileId) {
    struct Case {
        std::optional<double> duration;
        std::string seconds;
        // Absent, NaN and infinite durations have no whole seconds and therefore no file ID.
        bool has_id;
    };
    const std::vector<Case> cases = {
        {2.5, "2", true},
        {3.5, "4", true},
        {std::nullopt, NO, false},
        {std::numeric_limits<double>::quiet_NaN(), NO, false},
        {std::numeric_limits<double>::infinity(), NO, false},
    };
    const std::string path = "/media/film.mpg";
    for (const auto& c : cases) {
        // The size is a string, as ffprobe prints it, and enters the hash as "1000".
        const PrecheckResult r = shaped("mpeg2video", c.duration, {{"size", "1000"}});
        const json rec = build_map_analysis(&r, path, context()).record;
        EXPECT_EQ(text(rec, "duration_seconds"), c.seconds);
        if (c.has_id) {
            // For the first case the hashed text is "/media/film.mpg|1000|2".
            EXPECT_EQ(text(rec, "file_id"), short_sha256_hex(path + "|1000|" + c.seconds));
        } else {
            EXPECT_EQ(text(rec, "file_id"), NO);
            // The output name still needs a distinguishing end without a file ID, so its last ten
            // characters are then the hash of the path alone.
            const std::string stem = text(rec, "output_stem");
            EXPECT_EQ(stem.substr(stem.size() - 10), short_sha256_hex(path));
        }
    }
    // A size of zero gives no file ID either.
    const PrecheckResult zero = shaped("mpeg2video", 3.0, {{"size", "0"}});
    EXPECT_EQ(text(build_map_analysis(&zero, path, context()).record, "file_id"), NO);
    // Pins the format of the hash: the first ten hex digits of SHA-256, in capitals.
    EXPECT_EQ(short_sha256_hex("abc"), "BA7816BF8F");
}

TEST(MapAnalysis, Mpeg2TakesTheContainerRateOtherCodecsTheTimedPacketPass) {
    const json format = {{"size", "5000000"}, {"bit_rate", "8000000"}};
    CountingProber prober;
    const PrecheckResult mpeg2 = shaped("mpeg2video", 100.0, format);
    json rec = build_map_analysis(&mpeg2, "/m/a.mpg", context(&prober)).record;
    EXPECT_EQ(text(rec, "video_bitrate_disp"), "8000 Kbit/s");
    ASSERT_EQ(prober.calls(), 1u);  // only the audio stream went to the packet pass
    EXPECT_NE(std::find(prober.commands[0].begin(), prober.commands[0].end(), "a:0"),
              prober.commands[0].end());

    struct Case {
        double duration;
        bool sampled;
        std::string kbps;  // 1,500,000 bytes over 60 s or over the duration
    };
    // The packets sum to 12,000,000 bits. Over the 60-second sample that is 200 Kbit/s; over the
    // whole 1800 seconds it is 6.67, shown as 7. The two cases place the switch to sampling above
    // 1800 seconds and at 3600 at the latest. The container rate of 8000 must not appear for this
    // codec.
    for (const Case& c : {Case{3600.0, true, "200 Kbit/s"}, Case{1800.0, false, "7 Kbit/s"}}) {
        CountingProber pass;
        const PrecheckResult avc = shaped("h264", c.duration, format);
        rec = build_map_analysis(&avc, "/m/b.mkv", context(&pass)).record;
        EXPECT_EQ(text(rec, "video_bitrate_disp"), c.kbps);
        // One pass for video and one for audio, with the video command first.
        ASSERT_EQ(pass.calls(), 2u);
        const CommandLine& cmd = pass.commands[0];
        EXPECT_NE(std::find(cmd.begin(), cmd.end(), "v:0"), cmd.end());
        // "%+60" is ffprobe's read interval for the first 60 seconds; without it the whole file is
        // read.
        const bool sampled = std::find(cmd.begin(), cmd.end(), "%+60") != cmd.end();
        EXPECT_EQ(sampled, c.sampled) << c.duration;
    }
}

// With measure off, a build may take a rate from the cache but must not start the prober. The
// order of the three builds matters: nothing cached, then a measuring build that fills the cache,
// then a build that finds the values there.
TEST(MapAnalysis, BuildWithoutMeasuringReadsTheWorkersCacheAndNeverRunsThePass) {
    StreamBitrateCache cache;
    CountingProber prober;
    const PrecheckResult avc = shaped("h264", 3600.0, {{"size", "10"}});
    MapAnalysis gui = build_map_analysis(&avc, "/m/c.mkv", context(&prober, &cache, false));
    // The pending flag lets the caller tell "not measured yet" from a file that has no rate; the
    // text alone is no-data in both cases.
    EXPECT_TRUE(gui.bitrate_pending);
    EXPECT_EQ(text(gui.record, "video_bitrate_disp"), NO);
    EXPECT_EQ(prober.calls(), 0u);

    // The same cache object is passed with measuring on, and the two calls counted below are the
    // video and the audio pass.
    const MapAnalysis worker = build_map_analysis(&avc, "/m/c.mkv", context(&prober, &cache));
    EXPECT_FALSE(worker.bitrate_pending);
    EXPECT_EQ(prober.calls(), 2u);
    gui = build_map_analysis(&avc, "/m/c.mkv", context(&prober, &cache, false));
    EXPECT_FALSE(gui.bitrate_pending);
    // 12,000,000 bits over the 60-second sample of this 3600-second file.
    EXPECT_EQ(text(gui.record, "video_bitrate_disp"), "200 Kbit/s");
    EXPECT_EQ(text(gui.record, "video_quality"), text(worker.record, "video_quality"));
    // Still two: the third build added no pass.
    EXPECT_EQ(prober.calls(), 2u);
}

TEST(MapAnalysis, MalformedProberOutputGivesNoDataNotAThrow) {
    // The first entry has the wrong type at the top level. The second has lists of the right shape
    // with bad contents: numbers as text, a frame rate with denominator zero, a sample rate beyond
    // the integer range, a size too large for a double, and stream entries that are no objects.
    const std::vector<json> raws = {
        json{{"streams", "kaputt"}, {"format", json::array({1, 2})}},
        json{{"streams", json::array({json{{"codec_type", 5}, {"width", "N/A"}},
                                      json{{"codec_type", "video"},
                                           {"width", "x"},
                                           {"height", json::object()},
                                           {"bit_rate", "-"},
                                           {"avg_frame_rate", "1/0"},
                                           {"tags", "none"}},
                                      json{{"codec_type", "audio"},
                                           {"channels", "many"},
                                           {"sample_rate", 1e300},
                                           {"tags", json::array()}},
                                      nullptr, 7})},
             {"format", {{"size", "1e400"}, {"tags", {{"title", 12}, {"genre", nullptr}}}}}},
    };
    // Empty output, so the packet pass yields no sizes to add up.
    CountingProber prober("");
    for (const json& raw : raws) {
        PrecheckResult r;
        r.raw = raw;
        // A negative duration, and below it a track list that is a string, add bad values from the
        // other two sources.
        r.duration = -5.0;
        r.mediainfo_raw = json{{"media", {{"track", "no list"}}}};
        TypeIntegrityExtended ti;
        ti.level = "plausibel";
        ti.score = std::numeric_limits<double>::quiet_NaN();
        r.type_integrity_extended = ti;
        MapAnalysis m;
        // If the build threw, m would stay empty and the key checks below would fail as well.
        EXPECT_NO_THROW(m = build_map_analysis(&r, "/nowhere/odd", context(&prober)));
        for (const auto& key : KEYS) EXPECT_TRUE(m.record.contains(key)) << key;
        EXPECT_EQ(text(m.record, "format_id"), NO);
        EXPECT_EQ(text(m.record, "video"), NO);
        // The path has no extension to show and, for the next line, no file whose times could be
        // read.
        EXPECT_EQ(text(m.record, "type_integrity_ext"), NO);
        EXPECT_EQ(text(m.record, "created"), NO);
        // A NaN score is shown as zero and does not reach the text as "nan".
        EXPECT_EQ(text(m.record, "magika_score"), "0,00");
        // A level without a label gets the unknown-label text, unlike an inactive classifier,
        // whose label is no-data.
        EXPECT_EQ(text(m.record, "magika_label"), "[magika_label_unknown]");
    }
}

}  // namespace
}  // namespace mq::engine

// The pre-check's readers and worker with the real ffprobe and mediainfo on media made by
// ffmpeg, the fake classifier, and fake readers that hang or print what real ones do not.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/precheck_cache.h"
#include "engine/precheck_runs.h"
#include "engine/precheck_worker.h"
#include "engine/tool_runner.h"
#include "engine_test_support.h"
#include "source_fixture.h"

namespace mq::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records what the worker posts and logs.
class RecordingHost : public PrecheckHost {
public:
    // The lock covers the messages and the text lists alike, so posting and logging may come from
    // different threads.
    void post(WorkerMessage message) override {
        std::lock_guard lock(mutex_);
        messages.push_back(std::move(message));
    }
    void log(const std::string& text) override { add(protocol, text); }
    // Debug lines and runtime warnings share one list, so a test can find such a text but cannot
    // tell which of the two calls wrote it.
    void debug_log(const std::string& text) override { add(runtime, text); }
    void runtime_warning(const std::string& text) override { add(runtime, text); }
    void log_subprocess_event(const std::string& purpose, const std::string& message) override {
        add(subprocess, purpose + ": " + message);
    }
    // Keeps the context text alone; what the exception itself says cannot be checked through this
    // host.
    void log_exception(const std::string& context, std::exception_ptr) override {
        add(exceptions, context);
    }
    // Flattens an event into one line, such as "INFO PRECHECK START file=/x/a.mp4 timeout=0".
    // Tests search for parts of that line, so the order of the fields counts, and the level can be
    // left out of the search.
    void log_event(std::string_view domain, std::string_view action,
                   const core::EventFields& fields, std::string_view level) override {
        std::string line =
            std::string(level) + " " + std::string(domain) + " " + std::string(action);
        for (const auto& f : fields) line += " " + f.key + "=" + f.value.to_string();
        add(events, line);
    }
    // Writes a fixed "t" in place of the measured time, so that tests can compare the whole text.
    // A note "n" with a time gives "n | t", and an empty note gives " | t".
    std::string precheck_detail(const std::string&, std::optional<double> elapsed,
                                const std::string& note) override {
        return note + (elapsed ? " | t" : "");
    }
    void log_classifier_runtime_hint() override { add(runtime, "runtime hint"); }
    // Leaves a marker in the protocol list, which lets a test check that the action ends after its
    // log lines.
    void end_protocol_action() override { add(protocol, "<action end>"); }

    std::vector<std::string> kinds() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& m : messages) out.emplace_back(core::kind_of(m));
        return out;
    }
    // Returns a copy, so the result stays valid after the lock is released. Without a message of
    // type T the optional is empty.
    template <typename T>
    std::optional<T> first() const {
        std::lock_guard lock(mutex_);
        for (const auto& m : messages) {
            if (const T* found = std::get_if<T>(&m)) return *found;
        }
        return std::nullopt;
    }
    // Looks for a part of a line, not a whole one. The list passed in has to be one of this
    // object's own, since mutex_ guards no others.
    bool logged(const std::vector<std::string>& lines, const std::string& part) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }

    // Public for the tests. Reading a list directly takes no lock, so do that after the worker's
    // call has returned.
    std::vector<WorkerMessage> messages;
    std::vector<std::string> protocol, runtime, subprocess, exceptions, events;

private:
    // Takes the lock itself. std::mutex is not recursive, so this must not be called from a method
    // that already holds it.
    void add(std::vector<std::string>& into, const std::string& line) {
        std::lock_guard lock(mutex_);
        into.push_back(line);
    }
    mutable std::mutex mutex_;
};

// A fake reader linked under the name that selects its behaviour.
std::string fake(const fs::path& dir, const std::string& name) {
    const fs::path link = dir / name;
    // The error code keeps a second call with the same name from throwing: the link then exists
    // already and is simply used again, as with "prober-hang" in the limits test.
    std::error_code ec;
    fs::create_symlink(std::string(MQ_FAKES_DIR) + "/precheck_tool.sh", link, ec);
    return link.string();
}

// Wires the runs and the cache to one recording host and a real tool runner. The 2 s are the limit
// for readers when the check time-out is 0, kept short so that hanging fakes end soon.
struct PrecheckFixture : test::SourceFixture {
    PrecheckFixture()
        : runs(PrecheckRuns::Deps{guard, tools, host, test::key_texts("de"), 2s}),
          cache(state_lock) {}

    // Each call builds a new worker on the same host, guard and cache, so what one worker did can
    // be checked afterwards through the fixture. The limit plays the same part as the 2 s given to
    // the runs.
    PrecheckWorker worker(std::chrono::seconds limit = 2s) {
        return PrecheckWorker(
            PrecheckWorker::Deps{host, guard, tools, cache, test::key_texts("de"), limit});
    }

    // tools and host must stay declared above runs: members are built in the order of declaration,
    // and runs is given both.
    DirectToolRunner tools;
    RecordingHost host;
    PrecheckRuns runs;
    PrecheckCache cache;
};

// A macro because it declares a variable in the test's scope and because ASSERT_* leaves the
// calling function with a plain return. It therefore belongs directly in a test body, not in a
// helper that returns a value, and not behind an if without braces.
#define SAMPLE_OR_FAIL(var, name)                                  \
    ASSERT_TRUE(test::MediaSamples::instance().tools_present())    \
        << "tools missing (scripts/install-deps installs them)";   \
    const fs::path var = test::MediaSamples::instance().get(name); \
    ASSERT_FALSE(var.empty()) << name

// The title is the part of the name before the year, or the whole stem when there is no year. If
// nothing stands before the year, as in "1917.mkv", the title falls back to the number. The year
// needs no separators around it, so "1920x1080" yields 1920. In "a.b.c" just the last suffix is
// cut, and the other dot becomes a space.
TEST(TitleAndYear, FileNames) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"The.Matrix.1999.1080p.BluRay.mkv", "The Matrix", "1999"},
        {"Movie - (2019).mp4", "Movie", "2019"},
        {"1917.mkv", "1917", "1917"},
        {"Clip_1920x1080.mp4", "Clip", "1920"},
        {"Holiday.mkv", "Holiday", ""},
        {"[Group]_Show_[2004].mkv", "Group] Show", "2004"},
        {"__Film__.mkv", "Film", ""},
        {"a.b.c", "a b", ""},
    };
    for (const auto& [name, title, year] : cases) {
        EXPECT_EQ(extract_title_and_year(name), std::make_pair(title, year)) << name;
    }
    // Runs of dots, underscores and spaces shrink to one space, and punctuation is trimmed at the
    // ends. The closing bracket is at the end and goes; the opening one is inside and stays.
    EXPECT_EQ(clean_title("  The__Film.. (Cut) - "), "The Film (Cut");
    // The search slides along the digits: at "1201" there is no year, and one place further "2019"
    // matches. 1899 shows that numbers from the 1800s do not count.
    EXPECT_EQ(extract_year("x12019y"), "2019");
    EXPECT_EQ(extract_year("1899"), "");
}

TEST(Precheck, WindowsCommandLineQuoting) {
    // An argument is put in quotes when it contains a space or is empty; an empty one left bare
    // would vanish from the command line. Backslashes that do not precede a quote stay single, as
    // in the path.
    EXPECT_EQ(windows_command_line({"ffprobe", "-v", "error", "C:\\My Films\\a.mkv", ""}),
              "ffprobe -v error \"C:\\My Films\\a.mkv\" \"\"");
    // Backslashes directly before a quote are doubled and the quote gets one more: c\\"d becomes
    // c, five backslashes, "d. In the last argument the final backslash is doubled because the
    // closing quote follows it; otherwise it would escape that quote.
    EXPECT_EQ(windows_command_line({"a\"b", "c\\\\\"d", "e f\\"}),
              "a\\\"b c\\\\\\\\\\\"d \"e f\\\\\"");
}

TEST(Precheck, IntactFilesAndExtraStreams) {
    SAMPLE_OR_FAIL(mp4, "plain.mp4");
    SAMPLE_OR_FAIL(mkv, "tracks.mkv");
    PrecheckFixture f;
    const std::string prober = test::MediaSamples::instance().ffprobe();

    // The time-out 0 means that the check sets none, and the event logs it as timeout=0.
    const PrecheckResult r = f.runs.run_precheck(prober, mp4, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.classification, "[classification_clean_structure]");
    EXPECT_EQ(r.title, "plain");
    EXPECT_TRUE(r.raw.has_value());
    ASSERT_TRUE(r.duration.has_value());
    // The tolerance allows for a container duration that is not exactly one second, as audio and
    // video frames seldom end together.
    EXPECT_NEAR(*r.duration, 1.0, 0.2);
    EXPECT_EQ(r.info_map["Dauer"], "00:00:01");
    EXPECT_EQ(r.info_map["Video"], "h264 | 320x240");
    // Texts in brackets are keys in place of translated wording, so changing a translation does
    // not break these comparisons.
    EXPECT_EQ(r.info_map["Audio"], "aac | 1 [channels]");
    EXPECT_EQ(r.info_map["Quelle"], "Lokaler Datenträger");
    EXPECT_EQ(r.info_map["_type_integrity_level"], "konform");
    // The "de" setting shows in the decimal comma. The size in MB is left open because it depends
    // on the encoded sample.
    EXPECT_NE(r.info_map["Dateigrösse"].get<std::string>().find(" MB | 0,00 GB"),
              std::string::npos);
    EXPECT_EQ(r.summary.substr(0, r.summary.find('\n')),
              "Container: " + r.info_map["Container"].get<std::string>());
    EXPECT_NE(r.summary.find("\nQuelle: Lokaler Datenträger"), std::string::npos);
    EXPECT_TRUE(r.compat_hints.has_value());
    EXPECT_TRUE(
        f.host.logged(f.host.events, "INFO PRECHECK START file=" + mp4.string() + " timeout=0"));
    EXPECT_TRUE(f.host.logged(
        f.host.runtime, "Precheck – ffprobe command: " + prober + " -v error -print_format json"));
    EXPECT_TRUE(f.host.logged(f.host.subprocess, "ffprobe: Precheck finished with return code 0"));
    // A successful run logs no END event from here; the rejected file in a later test does get one
    // from run_precheck.
    EXPECT_FALSE(f.host.logged(f.host.events, "PRECHECK END"));

    const PrecheckResult t = f.runs.run_precheck(prober, mkv, 30);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.classification, "[classification_extra_streams]");
    EXPECT_EQ(t.info_map["Streams"], "[streams_summary]");
}

// Tags are used when title and date are both present. A date that holds no year leaves the year
// empty and does not bring back the 1987 of the file name. With a title but no date, both values
// come from the file name, so "Ignoriert" is dropped.
TEST(Precheck, TagsGiveTitleAndYear) {
    SAMPLE_OR_FAIL(mp4, "plain.mp4");
    PrecheckFixture f;
    auto& samples = test::MediaSamples::instance();
    struct Case {
        std::vector<std::string> metadata;
        std::string title, year;
    };
    const std::vector<Case> cases = {
        {{"title=The_Film", "date=2019-05-01"}, "The Film", "2019"},
        {{"title=Nur Titel", "date=unbekannt"}, "Nur Titel", ""},
        {{"title=Ignoriert"}, "Heimkino", "1987"},
    };
    for (const Case& c : cases) {
        const fs::path out = f.dir / "Heimkino.1987.mp4";
        // The streams are copied, so just the tags change. Every case writes the same file name,
        // and -y makes ffmpeg overwrite it without asking.
        CommandLine cmd{
            test::find_tool("ffmpeg"), "-v", "error", "-y", "-i", mp4.string(), "-c", "copy"};
        for (const auto& m : c.metadata) {
            cmd.push_back("-metadata");
            cmd.push_back(m);
        }
        cmd.push_back(out.string());
        ASSERT_TRUE(test::run_plain(cmd).has_value());
        const PrecheckResult r = f.runs.run_precheck(samples.ffprobe(), out, 0);
        EXPECT_EQ(r.title, c.title) << c.metadata.front();
        EXPECT_EQ(r.year, c.year) << c.metadata.front();
    }
}

TEST(Precheck, RejectedAndBrokenProberOutput) {
    ASSERT_TRUE(test::MediaSamples::instance().tools_present())
        << "tools missing (scripts/install-deps installs them)";
    PrecheckFixture f;
    // 4096 equal bytes form no container that ffprobe accepts, while the name still provides a
    // title and a year.
    const fs::path junk = f.file("Kaputt.2001.mp4", std::string(4096, '\x5a'));
    // A file that ffprobe rejects is an ordinary result with ok = false, not an exception. Its map
    // carries the texts for "no video file", and raw stays empty.
    const PrecheckResult r = f.runs.run_precheck(test::MediaSamples::instance().ffprobe(), junk, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.title, "Kaputt");
    EXPECT_EQ(r.year, "2001");
    EXPECT_EQ(r.info_map["Container"], "[no_video_file_short]");
    EXPECT_EQ(r.info_map["Typintegrität"], "⚫ [no_video_file_short]");
    EXPECT_EQ(r.info_map["_type_integrity_level"], "fehler");
    EXPECT_EQ(r.info_map["_card_detail_short"], "[no_video_file_card]");
    EXPECT_EQ(r.summary, "[no_video_file_detail] [no_video_file_hint]");
    EXPECT_FALSE(r.compat_hints.has_value());
    EXPECT_FALSE(r.raw.has_value());
    EXPECT_FALSE(r.classification.empty());
    EXPECT_TRUE(f.host.logged(f.host.events, "WARNING PRECHECK END file=" + junk.string() +
                                                 " success=False return_code=1"));

    // Unreadable JSON leaves the map empty and is classed as a tool error, apart from the cases
    // below, where the answer can be parsed and the map is filled.
    const PrecheckResult bad = f.runs.run_precheck(fake(f.dir, "prober-badjson"), junk, 0);
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.info_map.empty());
    EXPECT_EQ(bad.summary, "[invalid_ffprobe_response]");
    EXPECT_EQ(bad.classification, "[classification_tool_command_error]");

    const PrecheckResult none = f.runs.run_precheck(fake(f.dir, "prober-nostreams"), junk, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.classification, "[classification_no_streams]");
    EXPECT_EQ(none.info_map["Video"], "[no_video_stream]");
    EXPECT_EQ(none.info_map["Audio"], "[no_audio_stream]");
    // The size is the one the fake prober reports: the file on disk has 4096 bytes, which would
    // show as 0,00 MB.
    EXPECT_EQ(none.info_map["Dateigrösse"], "1,00 MB | 0,00 GB");

    const PrecheckResult empty = f.runs.run_precheck(fake(f.dir, "prober-empty"), junk, 0);
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.info_map["Container"], "[unknown]");
    // Without a size from the prober the entry stays unknown; it is not filled in from the file on
    // disk.
    EXPECT_EQ(empty.info_map["Dateigrösse"], "[unknown]");
}

// Without a check time-out every reader still has a limit; the source is tested first.
TEST(Precheck, LimitsAndSourceTest) {
    PrecheckFixture f;
    const fs::path file = f.file("a.mp4");
    const auto start = std::chrono::steady_clock::now();
    // A hanging prober throws, while a hanging MediaInfo below gives an empty optional and a log
    // line. The pre-check cannot go on without ffprobe's data but can without MediaInfo's.
    EXPECT_THROW(f.runs.run_precheck(fake(f.dir, "prober-hang"), file, 0), std::runtime_error);
    EXPECT_FALSE(f.runs.run_mediainfo(fake(f.dir, "mediainfo-hang"), file, 0).has_value());
    const auto took = std::chrono::steady_clock::now() - start;
    // The two limits of 2 s run one after the other, about 4 s together; 100 ms are left for timer
    // inaccuracy. The upper bound shows that neither process is waited for much longer.
    EXPECT_GE(took, 3900ms);
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(f.host.logged(f.host.runtime, "MediaInfo failed: "));

    // The prober would hang, so getting SourceAccessError shows that the missing file is noticed
    // before the tool is run. The START event is written even earlier.
    EXPECT_THROW(f.runs.run_precheck(fake(f.dir, "prober-hang"), f.dir / "fehlt.mp4", 0),
                 SourceAccessError);
    EXPECT_TRUE(
        f.host.logged(f.host.events, "PRECHECK START file=" + (f.dir / "fehlt.mp4").string()));
    EXPECT_NE(f.protocol().back().find("Quellenprüfung (ffprobe-Vorprüfung) fehlgeschlagen"),
              std::string::npos);
}

TEST(Precheck, ClassifierAnswers) {
    PrecheckFixture f;
    const fs::path file = f.file("a.mp4");
    const auto mg = f.runs.run_magika(std::string(MQ_FAKES_DIR) + "/magika", file);
    ASSERT_TRUE(mg.has_value());
    // The answer is indexed as a single object, with no list around it.
    EXPECT_EQ((*mg)["result"]["value"]["output"]["label"], "mp4");
    EXPECT_TRUE(f.runs.run_magika(fake(f.dir, "magika-object"), file).has_value());
    struct Case {
        std::string fake;
        std::string log;
    };
    // Every failure gives an empty optional, and just the log tells them apart. An empty text in
    // the table means that the log is not checked.
    for (const Case& c :
         std::vector<Case>{{"magika-empty", ""},
                           {"magika-exit1", "Magika return code 1 – result ignored"},
                           {"magika-badjson", "Magika: invalid JSON output"},
                           {"magika-missing", "Magika failed: "}}) {
        // "magika-missing" gets a path where nothing exists, so that the start itself fails and
        // not a script that ran.
        const std::string tool =
            c.fake == "magika-missing" ? (f.dir / "nope").string() : fake(f.dir, c.fake);
        EXPECT_FALSE(f.runs.run_magika(tool, file).has_value()) << c.fake;
        if (!c.log.empty()) {
            EXPECT_TRUE(f.host.logged(f.host.runtime, c.log)) << c.fake;
        }
    }
}

TEST(PrecheckWorker, RealFilePostsResultsInOrderAndCachesThem) {
    SAMPLE_OR_FAIL(mp4, "plain.mp4");
    PrecheckFixture f;
    auto& samples = test::MediaSamples::instance();
    // Marks the cache as running, as the caller does before it hands over a request. The worker
    // has to clear that state again, which is checked below.
    ASSERT_TRUE(f.cache.try_begin());
    f.worker()._run_precheck_on_select(PrecheckRequest{mp4.string(), samples.ffprobe(), 0,
                                                       samples.mediainfo(),
                                                       std::string(MQ_FAKES_DIR) + "/magika"});
    // The full list is compared, so an extra or repeated message fails as well. precheck_done must
    // come last, after everything that a receiver may want to show.
    EXPECT_EQ(f.host.kinds(),
              (std::vector<std::string>{"video_heading", "video_info_map", "map_data", "status",
                                        "precheck_stage", "trigger_preview", "precheck_done"}));
    EXPECT_TRUE(f.host.first<msg::PrecheckDone>()->ok);
    EXPECT_EQ(f.host.first<msg::Status>()->text, "[precheck_finished]");
    const auto stage = f.host.first<msg::PrecheckStage>();
    EXPECT_EQ(stage->card.status, "ok");
    // An intact file has no note, so the detail consists of the time part alone.
    EXPECT_EQ(stage->card.detail, " | t");
    EXPECT_EQ(f.host.first<msg::TriggerPreview>()->request.streams.size(), 2u);
    EXPECT_FALSE(f.cache.running());
    // The map record of the file, built by the worker.
    const json map = f.host.first<msg::MapData>()->map_data;
    EXPECT_EQ(map.value("path", ""), mp4.string());
    EXPECT_EQ(map.value("format", ""), "MP4-Container");
    EXPECT_EQ(map.value("resolution_disp", ""), "320 × 240");

    const auto cached = f.cache.result_for(mp4.string());
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->mediainfo_raw.has_value());
    EXPECT_TRUE(cached->magika_raw.has_value());
    ASSERT_TRUE(cached->normalized.has_value());
    EXPECT_TRUE(cached->normalized->has_mediainfo);
    ASSERT_TRUE(cached->type_integrity_extended.has_value());
    // This level takes the classifier's answer into account, whereas the plain run earlier in the
    // file, without a classifier, ends with "konform".
    EXPECT_EQ(cached->type_integrity_extended->level, "plausibel");
    EXPECT_TRUE(f.cache.get().elapsed.has_value());
    // The posted map must equal the cached one, or the display would change when the result is
    // later taken from the cache.
    EXPECT_EQ(f.host.first<msg::VideoInfoMap>()->info_map, cached->info_map);

    const std::vector<std::string> protocol_order = {
        "[magic_bytes_log_result]", "[magika_log_start]", "[magika_log_result]",
        "[precheck_log_finished]",  "Container: ",        "<action end>"};
    // Checks an order, not a complete list: the position moves on when a line starts with the next
    // expected text, and other lines may stand between. It reaches the end just when all of them
    // came in this order.
    std::size_t at = 0;
    for (const auto& line : f.host.protocol) {
        if (at < protocol_order.size() && line.find(protocol_order[at]) == 0) ++at;
    }
    EXPECT_EQ(at, protocol_order.size()) << "protocol out of order";
    EXPECT_TRUE(
        f.host.logged(f.host.events, "PRECHECK MAGIKA_END file=" + mp4.string() +
                                         " success=True label=mp4 score=0.9990 level=plausibel"));
    EXPECT_TRUE(f.host.logged(f.host.runtime, "MediaInfo-Daten erfolgreich abgerufen"));
    EXPECT_TRUE(f.host.logged(f.host.runtime, "has_ffprobe=True, has_mediainfo=True"));
}

// A prober that hangs with the check time-out 0 still ends the pre-check: with its failure, the
// cache emptied and precheck_done last.
TEST(PrecheckWorker, HangingProberWithoutTimeOutFails) {
    PrecheckFixture f;
    const fs::path file = f.file("a.mp4");
    // An older result is stored first, so that the empty cache at the end shows it was cleared and
    // not merely never filled.
    f.cache.set(std::make_shared<PrecheckResult>(), file.string(), 1.0);
    ASSERT_TRUE(f.cache.try_begin());
    const auto start = std::chrono::steady_clock::now();
    f.worker(1s)._run_precheck_on_select(
        PrecheckRequest{file.string(), fake(f.dir, "prober-hang"), 0, std::nullopt, std::nullopt});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Title, info map, map data and preview are missing, since nothing was read that could fill
    // them.
    EXPECT_EQ(f.host.kinds(),
              (std::vector<std::string>{"status", "precheck_stage", "precheck_done"}));
    EXPECT_EQ(f.host.first<msg::Status>()->text, "[precheck_failed]");
    EXPECT_EQ(f.host.first<msg::PrecheckStage>()->card.status, "fehler");
    EXPECT_FALSE(f.host.first<msg::PrecheckStage>()->card.tooltip.has_value());
    EXPECT_FALSE(f.host.first<msg::PrecheckDone>()->ok);
    EXPECT_FALSE(f.cache.has_result());
    EXPECT_FALSE(f.cache.running());
    // The worker catches the exception, hands it to the host and still posts its messages; nothing
    // is thrown at the caller.
    EXPECT_TRUE(f.host.logged(f.host.exceptions, "Fehler in _run_precheck_on_select"));
    EXPECT_TRUE(f.host.logged(f.host.protocol, "[precheck_failed_log]"));
}

TEST(PrecheckWorker, NoVideoFileAndMapFailure) {
    ASSERT_TRUE(test::MediaSamples::instance().tools_present())
        << "tools missing (scripts/install-deps installs them)";
    PrecheckFixture f;
    const fs::path junk = f.file("junk.mkv", std::string(2048, '\x11'));
    const std::string prober = test::MediaSamples::instance().ffprobe();
    // Here the cache was not marked as running beforehand, and the pre-check works all the same.
    // MediaInfo is left out by passing std::nullopt.
    f.worker()._run_precheck_on_select(
        PrecheckRequest{junk.string(), prober, 0, std::nullopt, fake(f.dir, "magika-empty")});
    // "Finished with error" differs from the "failed" of the hanging prober: the check ran to its
    // end, and the file was rejected.
    EXPECT_EQ(f.host.first<msg::Status>()->text, "[precheck_finished_error]");
    EXPECT_EQ(f.host.first<msg::PrecheckStage>()->card.status, "fehler");
    EXPECT_EQ(f.host.first<msg::PrecheckStage>()->card.detail, "[no_video_file_card] | t");
    EXPECT_EQ(f.host.first<msg::VideoHeading>()->title, "junk");
    EXPECT_TRUE(f.host.first<msg::PrecheckDone>()->ok);  // a cached, failed result
    EXPECT_TRUE(f.host.logged(f.host.protocol, "[magika_log_error]"));
    // An empty classifier answer leaves three traces: a protocol line, the runtime hint and a
    // warning event that names the reason.
    EXPECT_TRUE(f.host.logged(f.host.runtime, "runtime hint"));
    EXPECT_TRUE(f.host.logged(f.host.events, "WARNING PRECHECK MAGIKA_END file=" + junk.string() +
                                                 " success=False error=empty_result"));
    // "nicht_aktiv" means that the classifier contributed nothing, so its failure does not count
    // against the file.
    EXPECT_EQ(f.cache.get().result->type_integrity_extended->level, "nicht_aktiv");

    // Without prober data the map record is the empty one, not a record of no-data texts.
    const auto map = f.host.first<msg::MapData>();
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->map_data.empty());
}

}  // namespace
}  // namespace mq::engine

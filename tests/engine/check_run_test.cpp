// Whole check runs: real ffmpeg on media made here (intact, truncated, damaged early or late),
// fake decoders for the stop, and the report, cards, progress and escalation they leave.

#include "engine/check_run.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "check_test_support.h"
#include "core/active_process.h"
#include "core/constants.h"
#include "core/run_records.h"
#include "core/window_facts.h"
#include "engine/diagnostic_run.h"
#include "engine/stage_source.h"
#include "engine_test_support.h"

namespace mq::engine {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The cache of one file and a repeat that asks the real prober for the duration.
class FakePrecheck : public CheckPrecheck {
public:
    // The flag chooses the road: true serves the result from cached_for, false gives null there,
    // so the run has to come to run_precheck.
    explicit FakePrecheck(bool cached) : cached_(cached) {}
    std::shared_ptr<const PrecheckResult> cached_for(const std::string& file) override {
        if (!cached_) return nullptr;
        return make(file);
    }
    std::shared_ptr<const PrecheckResult> run_precheck(const std::string&, const std::string& file,
                                                       long long) override {
        ++repeats;
        return make(file);
    }
    json build_map_analysis(const PrecheckResult&, const std::string&) override {
        return json::object();
    }
    int repeats = 0;

private:
    // The result is ok for whatever path it gets, even when ffprobe is missing or finds no
    // duration; duration then keeps its default.
    std::shared_ptr<const PrecheckResult> make(const std::string& file) {
        auto r = std::make_shared<PrecheckResult>();
        r->ok = true;
        r->summary = "precheck summary";
        r->title = fs::path(file).stem().string();
        const auto ffprobe = test::find_tool("ffprobe");
        if (!ffprobe.empty()) {
            const json probe = test::run_json(
                {ffprobe, "-v", "error", "-print_format", "json", "-show_format", file});
            // ffprobe prints the duration as a JSON string like "4.000000", hence the conversion
            // by stod. The check before it matters for the dummy clips of plain x bytes, which
            // hold no media.
            if (probe.is_object() && probe["format"].contains("duration"))
                r->duration = std::stod(probe["format"]["duration"].get<std::string>());
        }
        return r;
    }
    bool cached_;
};

struct RunFixture {
    explicit RunFixture(bool cached = true) : precheck(cached) {}

    // The members are built from top to bottom and lean on each other: src needs the folder,
    // active refers into src, runs takes facts. Another order would use objects that do not exist
    // yet.
    test::ScratchDir dir;
    test::RecordingHost host;
    test::CheckSourceFixture src{dir.path()};
    // The same ActiveProcess that the source monitor in src was given, so a stop set here by a
    // test is visible to both the run and the monitor.
    core::ActiveProcess& active = src.active;
    core::WindowFacts facts;
    core::RunRecords runs{[](const std::string&, const std::string&) {},
                          [](std::string_view key) { return "[" + std::string(key) + "]"; }, facts};
    FakePrecheck precheck;
    std::map<std::string, std::string> cards;
    std::mutex cards_lock;
    ReportText report;
    DiagnosticReportSlot diagnostics;

    // The CheckRun gets non-owning pointers and a callback into this fixture, so it must not
    // outlive it. The tests use it as a temporary: f.make()._run_check(...) is over before f goes.
    CheckRun make() {
        return CheckRun(CheckRunContext{test::unowned(host), test::key_texts(), active, runs,
                                        test::unowned(*src.stage_guard), test::unowned(precheck),
                                        [this](const std::string& stage) {
                                            // cards[stage] inserts an empty text for an unknown
                                            // stage, so even the reading side changes the map. The
                                            // lock also keeps it apart from the stopper thread,
                                            // which writes a card during the run.
                                            std::lock_guard lock(cards_lock);
                                            return cards[stage];
                                        },
                                        test::unowned(report), test::unowned(diagnostics)});
    }
    CheckRunRequest request(const std::string& file, const std::string& mode,
                            const std::string& ffmpeg = test::find_tool("ffmpeg")) {
        CheckRunRequest r;
        r.input_file = file;
        r.ffprobe = test::find_tool("ffprobe");
        r.ffmpeg = ffmpeg;
        r.mode = core::from_word<core::CheckMode>(mode).value();
        r.cpu = cpu_mode_config(core::CpuMode::balanced, 4);
        return r;
    }
    // Final stage updates by stage.
    std::map<std::string, msg::Stage> finals() const {
        // Updates whose detail is not a StageResultDetail are passed over. A later result for the
        // same stage replaces the earlier one, so the map holds the last.
        std::map<std::string, msg::Stage> out;
        for (const auto& st : host.posted<msg::Stage>())
            if (std::holds_alternative<msg::StageResultDetail>(st.detail))
                out[std::string(core::word_of(st.stage))] = st;
        return out;
    }
    static std::string classification(const msg::Stage& st) {
        // std::get throws for an update without a result, so this is meant for entries out of
        // finals().
        return std::get<msg::StageResultDetail>(st.detail).classification;
    }
};

// Media made with the real ffmpeg, once per test process.
class Media {
public:
    static Media& get() {
        // Built on first use and shared by the tests of the process; its folder is removed when
        // the process ends normally.
        static Media m;
        return m;
    }
    bool ok() const { return !ffmpeg_.empty() && !test::find_tool("ffprobe").empty(); }
    std::string make(const std::string& name, const std::vector<std::string>& args) {
        const auto path = dir_.path() / name;
        // The name is the key: a file that exists is returned without looking at args. One name
        // must therefore stand for one set of arguments, as "long.ts" with 45 seconds does in two
        // tests.
        if (!fs::exists(path)) {
            CommandLine cmd{ffmpeg_, "-v", "error", "-y"};
            cmd.insert(cmd.end(), args.begin(), args.end());
            cmd.push_back(path.string());
            const auto out = test::run_plain(cmd);
            EXPECT_TRUE(out && out->exit_code == 0) << name;
        }
        return path.string();
    }
    std::string h264(const std::string& name, int seconds, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "-f",      "lavfi",
            "-i",      "testsrc2=size=320x240:rate=25:duration=" + std::to_string(seconds),
            "-f",      "lavfi",
            "-i",      "sine=duration=" + std::to_string(seconds),
            "-c:v",    "libx264",
            "-preset", "ultrafast",
            "-c:a",    "aac"};
        // The extras come after the defaults because ffmpeg takes the last of repeated options:
        // {"-c:a", "ac3"} wins over the aac above.
        args.insert(args.end(), extra.begin(), extra.end());
        return make(name, args);
    }
    // A copy with random bytes over [from, to) of its length, or cut at `to`.
    std::string damaged(const std::string& source, const std::string& name, double from, double to,
                        bool truncate = false) {
        const auto path = dir_.path() / name;
        std::ifstream in(source, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), {});
        // With 0.2 and 0.3, a file of 1,000,000 bytes has bytes 200,000 to 299,999 overwritten.
        // With truncate only the upper bound counts, and 0.5 keeps the first half.
        const auto a = static_cast<std::size_t>(data.size() * from);
        const auto b = static_cast<std::size_t>(data.size() * to);
        if (truncate) {
            data.resize(b);
        } else {
            // The fixed seed gives the same sequence of bytes on each call, so the noise does not
            // vary between test runs.
            std::mt19937 rng(11);
            for (std::size_t i = a; i < b; ++i) data[i] = static_cast<char>(rng());
        }
        // The temporary stream closes at the end of this statement, so the data is written out
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << data;
        return path.string();
    }

private:
    Media() : ffmpeg_(test::find_tool("ffmpeg")) {}
    std::string ffmpeg_;
    test::ScratchDir dir_;
};

// FAIL returns from the function it stands in, so this has to be used directly in a test body,
// before the first media file is made.
#define MEDIA_OR_SKIP() \
    if (!Media::get().ok()) FAIL() << "ffmpeg or ffprobe missing"

// Progress never falls, stays within each stage's range while that stage runs, and ends at 100.
void expect_progress_in_ranges(const std::vector<WorkerMessage>& messages, double integrity_end) {
    double last = 0.0;
    std::string running;
    for (const auto& m : messages) {
        if (const auto* st = std::get_if<msg::Stage>(&m)) {
            // An update with a text detail means the stage is running; one with a result clears
            // the name, so progress sent between the stages is checked for not falling, but
            // against no upper limit.
            running = std::holds_alternative<std::string>(st->detail)
                          ? std::string(core::word_of(st->stage))
                          : "";
        } else if (const auto* p = std::get_if<msg::Progress>(&m)) {
            EXPECT_GE(p->percent, last);
            last = p->percent;
            if (running == "integrity") {
                EXPECT_LE(p->percent, integrity_end);
            }
            if (running == "full") {
                // The full stage itself ends at 99 at most; the step to 100 has to come after its
                // result has been posted.
                EXPECT_LE(p->percent, 99.0);
            }
        }
    }
    // This also guards against silence: without a Progress message last stays at 0.
    EXPECT_EQ(last, 100.0);
}

TEST(CheckRun, IntactMediaAreCleanInBothModes) {
    MEDIA_OR_SKIP();
    auto& media = Media::get();
    const std::vector<std::string> files = {
        media.h264("intact.mp4", 4),
        media.h264("bframes.mkv", 4, {"-bf", "3"}),
        media.make("intact.ts",
                   {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi",
                    "-i", "sine=duration=4", "-c:v", "mpeg2video", "-c:a", "mp2"}),
        media.h264("intact.m2ts", 4, {"-c:a", "ac3"}),
    };
    for (const auto& file : files) {
        // Four files, two modes and two cache states make 16 runs, each on a fresh fixture so that
        // messages and counters do not mix.
        for (const std::string mode : {"integrity", "full"}) {
            for (bool cached : {true, false}) {
                RunFixture f(cached);
                f.make()._run_check(f.request(file, mode));
                const auto finals = f.finals();
                ASSERT_EQ(finals.size(), mode == "full" ? 2u : 1u) << file << " " << mode;
                for (const auto& [stage, st] : finals) {
                    EXPECT_EQ(RunFixture::classification(st), "[classification_clean_check]")
                        << file << " " << mode << " " << stage;
                    EXPECT_EQ(st.status, core::STATUS_OK);
                }
                EXPECT_EQ(f.precheck.repeats, cached ? 0 : 1);
                // The end of the integrity range: alone the stage may go to 100; before a full
                // stage it has to stop at 40, or at 52 when the precheck is repeated first.
                const double end = mode == "full" ? (cached ? 40.0 : 52.0) : 100.0;
                expect_progress_in_ranges(f.host.messages(), end);
                const auto report = f.report.get();
                EXPECT_NE(report.find("[report_total_result]"), std::string::npos) << report;
                EXPECT_TRUE(f.host.posted<msg::EscalationOffer>().empty());
                EXPECT_EQ(f.host.posted<msg::ResetMode>().size(), mode == "full" ? 1u : 0u);
                ASSERT_FALSE(f.host.messages().empty());
                EXPECT_TRUE(std::holds_alternative<msg::Done>(f.host.messages().back()));
            }
        }
    }
}

TEST(CheckRun, DamagedMediaAreFileStreamErrors) {
    MEDIA_OR_SKIP();
    auto& media = Media::get();
    const auto long_ts = media.h264("long.ts", 45);
    const auto mp4 = media.h264("whole.mp4", 6);
    // ffmpeg writes the mp4 index at the end of the file unless told otherwise, so cutting the
    // file in half takes the index away. In the second case, with evenly spread data, 0.2 to 0.3
    // of 45 seconds lies at about 9 to 13.5 seconds.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"truncated mp4", media.damaged(mp4, "truncated.mp4", 0, 0.5, true)},
        {"random bytes early", media.damaged(long_ts, "early.ts", 0.2, 0.3)},
    };
    for (const auto& [name, file] : cases) {
        for (const std::string mode : {"integrity", "full"}) {
            RunFixture f;
            f.make()._run_check(f.request(file, mode));
            const auto finals = f.finals();
            ASSERT_TRUE(finals.count("integrity")) << name;
            EXPECT_EQ(RunFixture::classification(finals.at("integrity")),
                      "[classification_file_stream_error]")
                << name << " " << mode;
            EXPECT_EQ(finals.at("integrity").status, core::STATUS_ERROR);
            // A standard run with an error offers the diagnostic run.
            EXPECT_EQ(f.host.posted<msg::EscalationOffer>().size(), 1u) << name << " " << mode;
        }
    }
}

TEST(CheckRun, DamageAfterThirtySecondsIsFoundOnlyByTheFullStage) {
    MEDIA_OR_SKIP();
    auto& media = Media::get();
    // 0.85 to 0.9 of 45 seconds is about 38 to 40.5 seconds. The integrity stage has to report
    // clean here, so a change that lets it read that far would break this test.
    const auto late = media.damaged(media.h264("long.ts", 45), "late.ts", 0.85, 0.9);
    RunFixture f;
    f.make()._run_check(f.request(late, "full"));
    const auto finals = f.finals();
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(RunFixture::classification(finals.at("integrity")), "[classification_clean_check]");
    EXPECT_EQ(RunFixture::classification(finals.at("full")), "[classification_file_stream_error]");
    // The total follows the full stage alone.
    EXPECT_NE(f.report.get().find("[report_total_result]"), std::string::npos);
    EXPECT_EQ(f.host.posted<msg::EscalationOffer>().size(), 1u);
}

TEST(CheckRun, StopInTheIntegrityStageNeverStartsTheFullStage) {
    for (bool marked_by_stop_request : {false, true}) {
        RunFixture f;
        const auto file = f.dir.media_file();
        const auto hang = f.dir.fake_decoder("silent-hang");
        std::thread stopper([&] {
            // Gives the run time to start the decoder, so that there is a process to end.
            std::this_thread::sleep_for(400ms);
            // The stop request: cards first (when the window had drawn the running card), the
            // flag, then the end of the process.
            if (marked_by_stop_request) {
                std::lock_guard lock(f.cards_lock);
                f.cards["integrity"] = std::string(core::STATUS_ABORTED);
            }
            // The flag goes up before the process is ended: a decoder that is ended without it can
            // count as a terminated stage, which the time-out test below expects to be a warning.
            f.active.stop_requested = true;
            f.active.terminate_process(0.25);
        });
        f.make()._run_check(f.request(file, "full", hang));
        stopper.join();
        int full_updates = 0, aborted_updates = 0;
        for (const auto& st : f.host.posted<msg::Stage>()) {
            if (st.stage == core::CheckStage::full) ++full_updates;
            if (st.status == core::STATUS_ABORTED) ++aborted_updates;
        }
        EXPECT_EQ(full_updates, 0);
        // A card that already says aborted gets no second update; otherwise the run posts exactly
        // one.
        EXPECT_EQ(aborted_updates, marked_by_stop_request ? 0 : 1);
        const std::string report = f.report.get();
        EXPECT_TRUE(report.ends_with("[report_abort]\n[cancelled_by_user]")) << report;
        EXPECT_EQ(report.find("[report_total_result]"), std::string::npos);
        EXPECT_TRUE(f.host.posted<msg::EscalationOffer>().empty());
        EXPECT_TRUE(std::holds_alternative<msg::Done>(f.host.messages().back()));
    }
}

TEST(CheckRun, DiagnoseModeRunsTheDiagnosticBeforeTheTotalResult) {
    MEDIA_OR_SKIP();
    RunFixture f;
    auto request = f.request(Media::get().h264("intact.mp4", 4), "integrity");
    request.run_mode = core::RunMode::diagnose;
    f.make()._run_check(request);
    const std::string report = f.report.get();
    const auto block = report.find("[diag_report_section_header]");
    ASSERT_NE(block, std::string::npos) << report;
    EXPECT_LT(block, report.find("[report_total_result]")) << report;
    EXPECT_NE(report.find("[diag_summary_no_anomalies]"), std::string::npos) << report;
    ASSERT_NE(f.diagnostics.get(), nullptr);
    EXPECT_EQ(f.diagnostics.get()->overall_severity, "hinweis");
    EXPECT_EQ(f.host.posted<msg::DiagnosticDone>().size(), 1u);
    EXPECT_TRUE(f.host.posted<msg::EscalationOffer>().empty());
    EXPECT_TRUE(std::holds_alternative<msg::Done>(f.host.messages().back()));
}

// A stage that has to be ended (here by the user time-out) is a warning and the run goes on;
// the full mode offers the diagnostic run for it, the integrity mode does not.
TEST(CheckRun, TimedOutStagesAreWarningsAndTheFullStageStillRuns) {
    for (const std::string mode : {"integrity", "full"}) {
        RunFixture f;
        auto request = f.request(f.dir.media_file(), mode, f.dir.fake_decoder("silent-hang"));
        request.timeout = 1;
        f.make()._run_check(request);
        const auto finals = f.finals();
        ASSERT_EQ(finals.size(), mode == "full" ? 2u : 1u) << mode;
        for (const auto& [stage, st] : finals) {
            EXPECT_EQ(st.status, core::STATUS_WARN) << mode << " " << stage;
            EXPECT_EQ(RunFixture::classification(st), "[classification_process_terminated]");
        }
        EXPECT_EQ(f.host.posted<msg::EscalationOffer>().size(), mode == "full" ? 1u : 0u) << mode;
        EXPECT_NE(f.report.get().find("[report_total_result]"), std::string::npos);
        // RecordingHost joins domain, action and level with spaces, so this one text also checks
        // the level.
        EXPECT_TRUE(f.host.has_event("FFMPEG STAGE_FAILURE WARNING"));
    }
}

TEST(CheckRun, LostSourceBeforeTheRepeatedPrecheckIsAnError) {
    RunFixture f(false);
    f.make()._run_check(f.request((f.dir.path() / "gone.mp4").string(), "integrity"));
    // The lost file is found before the precheck is asked for, so the fake must not have been
    // called.
    EXPECT_EQ(f.precheck.repeats, 0);
    const std::string report = f.report.get();
    EXPECT_NE(report.find("[report_error]\nMediendatei nicht lesbar"), std::string::npos) << report;
    EXPECT_EQ(f.host.posted<msg::Status>().back().text, "[check_error]");
}

TEST(CheckRun, ElapsedTimeAsTheCardsShowIt) {
    // 3.25 is exact in binary, so one decimal is a true tie and goes to the even digit 2; rounding
    // half up would show 3,3.
    EXPECT_EQ(format_elapsed_human(3.25, "de"), "3,2s");
    EXPECT_EQ(format_elapsed_human(3.25, "en"), "3.2s");
    // 125 is 2 × 60 + 5, and the seconds beside the minutes carry no decimal.
    EXPECT_EQ(format_elapsed_human(125, "de"), "2m 5s");
    // A negative time is held at zero.
    EXPECT_EQ(format_elapsed_human(-4, "de"), "0,0s");
}

}  // namespace
}  // namespace mq::engine

// The decoder stage runner against fake decoders that hang, flood, crash or end oddly, and the
// progress estimator on an injected clock.

#include "engine/stage_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "check_test_support.h"
#include "core/active_process.h"
#include "core/constants.h"
#include "engine/info_map.h"
#include "engine/stage_source.h"
#include "engine_test_support.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace mq::engine {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Everything one stage needs, fresh for each run. The members build on one another in this order:
// src and media use dir, and active is src's own process slot, so the test, the runner and the
// source fixture look at the same running process.
struct StageFixture {
    test::ScratchDir dir;
    test::RecordingHost host;
    test::CheckSourceFixture src{dir.path()};
    core::ActiveProcess& active = src.active;
    StageTiming timing;
    std::string media = dir.media_file();

    // The mode picks how the fake decoder behaves and arg is its one parameter, such as a line
    // count or a file to write to. The stage covers 0 to 40 % of the bar; tests overwrite what
    // they need afterwards.
    StageRequest request(const std::string& mode, const std::string& arg = {}) {
        StageRequest r;
        r.ffmpeg = dir.fake_decoder(mode, arg);
        r.input_file = media;
        r.duration = 60.0;
        r.duration_limit = 30;
        r.label = "Integritätsprüfung";
        r.progress_start = 0;
        r.progress_end = 40;
        return r;
    }
    // Change timing before calling this, because the runner is given it at construction.
    StageRunner runner() {
        return StageRunner(host, test::key_texts(), active, *src.stage_guard, timing);
    }
};

// A decoder that prints nothing gives the reading loop nothing to wake up for, so the time-out has
// to come from the clock and not from arriving output.
TEST(StageRunner, UserTimeOutEndsASilentDecoderOnTheClock) {
    StageFixture f;
    auto r = f.request("silent-hang");
    r.timeout = 1;
    auto runner = f.runner();
    const auto t0 = Clock::now();
    try {
        runner.run_ffmpeg_check(r);
        // FAIL returns from the test and throws nothing, so the handlers below cannot swallow it.
        FAIL() << "no time-out";
    } catch (const StopInterruption&) {
        FAIL() << "a time-out is no stop";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "[classification_timeout]: 1 s");
    }
    const double took = seconds_since(t0);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.0 + 0.1 + 0.6);  // the time-out, one turn, the 0.2 s end and slack
    EXPECT_TRUE(f.host.has_event("FFMPEG TIMEOUT WARNING"));
    // The slot must be empty again, or a later stop request would aim at a process that has
    // already ended.
    EXPECT_EQ(f.active.get_active_process(), nullptr);
    // What the run makes of it: a warning that the process had to be ended.
    const CheckResult failed =
        runner._stage_failure_result(std::current_exception(), r.label, r.input_file);
    EXPECT_EQ(failed.status, core::STATUS_WARN);
    EXPECT_EQ(failed.classification, "[classification_process_terminated]");
}

// A stop must cut through a silent decoder just as a time-out does, but surface as its own
// exception type, so that callers can tell the user's wish from a failure.
TEST(StageRunner, StopEndsASilentDecoderWithinASecond) {
    StageFixture f;
    auto runner = f.runner();
    std::atomic<bool> flag_seen_before_end{false};
    // Needs no lock: the stopper thread writes it, and this thread reads it after join().
    Clock::time_point stopped_at;
    std::thread stopper([&] {
        std::this_thread::sleep_for(400ms);
        // As the stop request does it: the flag first, then the end of the process.
        stopped_at = Clock::now();
        // With the process ended first, the runner could meet a dead decoder while the flag is
        // still down and take the stop for a crash.
        f.active.stop_requested = true;
        f.active.terminate_process(0.25);
    });
    try {
        runner.run_ffmpeg_check(f.request("silent-hang"));
        // Not FAIL here: returning with the thread still joinable would call std::terminate.
        ADD_FAILURE() << "no stop";
    } catch (const StopInterruption& e) {
        EXPECT_EQ(std::string(e.what()), "[cancelled_by_user]");
        flag_seen_before_end = true;
    }
    stopper.join();
    EXPECT_TRUE(flag_seen_before_end);
    EXPECT_LT(seconds_since(stopped_at), 1.0);
    EXPECT_EQ(f.active.get_active_process(), nullptr);
}

// The decoder reports the end of its work but does not exit. The runner waits out the grace, ends
// the process itself and returns a warning, without throwing.
TEST(StageRunner, ProgressEndThenHangIsEndedAfterTheGrace) {
    StageFixture f;
    // Shortened so that the full wait fits well within the 3 s bound below.
    f.timing.teardown_grace = 800ms;
    const auto t0 = Clock::now();
    const CheckResult result = f.runner().run_ffmpeg_check(f.request("progress-end-hang"));
    EXPECT_LT(seconds_since(t0), 3.0);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, core::STATUS_WARN);
    EXPECT_EQ(result.classification, "[classification_process_terminated]");
    EXPECT_TRUE(f.host.has_event("FFMPEG TEARDOWN_TIMEOUT WARNING"));
}

TEST(StageRunner, OutputEndingGoesToTheGraceWhichReturnsAtTheExit) {
    StageFixture f;
    // Far longer than the 2 s allowed below, so the test passes just when the wait ends at the
    // process's exit and not when the grace runs out.
    f.timing.teardown_grace = 20s;
    const auto t0 = Clock::now();
    const CheckResult result = f.runner().run_ffmpeg_check(f.request("output-closed-exit"));
    EXPECT_LT(seconds_since(t0), 2.0);
    EXPECT_EQ(result.returncode, 1);
    EXPECT_EQ(result.classification, "[classification_file_stream_error]");
    EXPECT_EQ(result.status, core::STATUS_ERROR);
}

// Reads the process state from /proc. A missing file leaves the text empty and counts as gone, and
// so does a zombie, which no longer runs but still waits for its parent to collect it.
bool process_gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program name stands in parentheses and may contain a closing one itself, so the last one
    // is searched: in "7 (a) b) S 1" the state is the S two characters after it.
    const auto close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// A helper that inherited the output pipe keeps it open after the decoder's exit, so the end of
// the output may never come. The stage must finish on the exit itself and still report the error
// line read before.
TEST(StageRunner, ADecoderThatEndsWhileItsHelperHoldsTheOutputEndsTheStage) {
    for (const std::string mode : {"exit-leaving-helper", "exit-leaving-session"}) {
        StageFixture f;
        // Much longer than the 5 s bound, so waiting for the pipe to close would fail the test.
        f.timing.teardown_grace = 60s;
        // Passed to the fake decoder, which leaves its helper's process id there.
        const std::string pid_file = (f.dir.path() / "helper.pid").string();
        const auto t0 = Clock::now();
        const CheckResult result = f.runner().run_ffmpeg_check(f.request(mode, pid_file));
        EXPECT_LT(seconds_since(t0), 5.0) << mode;
        EXPECT_EQ(result.returncode, 1) << mode;
        EXPECT_EQ(result.classification, "[classification_file_stream_error]") << mode;
        EXPECT_NE(result.summary.find("[h264] error while decoding MB 1 2"), std::string::npos);
        int helper = 0;
        std::ifstream(pid_file) >> helper;
        // Must be fatal: after a failed read helper is still 0, and kill(0, ...) below would hit
        // the test's own process group.
        ASSERT_GT(helper, 0) << mode;
        // A helper in the decoder's process group ends with it; one that left the group is
        // only cut off.
        if (mode == "exit-leaving-helper") {
            // Polls, because a signal takes effect a little after it is sent.
            EXPECT_TRUE(mq::test::wait_until([&] { return process_gone(helper); }, 5s));
        }
        ::kill(helper, SIGKILL);
    }
}

// Exit code 0 alone is no proof of a check. If the file is known to have media streams but the
// decoder showed no progress, the result drops to a warning; without such streams the same silent
// exit counts as clean.
TEST(StageRunner, ADecoderEndingWithoutProgressOrDecodedFramesIsNoCleanCheck) {
    struct Case {
        const char* mode;
        bool streams;
        std::string_view status;
        const char* classification;
    };
    for (const Case& c :
         {Case{"silent-exit0", true, core::STATUS_WARN, "[classification_ffmpeg_notice]"},
          Case{"json-exit0", true, core::STATUS_WARN, "[classification_ffmpeg_notice]"},
          Case{"silent-exit0", false, core::STATUS_OK, "[classification_clean_check]"}}) {
        StageFixture f;
        auto r = f.request(c.mode);
        r.has_media_streams = c.streams;
        const CheckResult result = f.runner().run_ffmpeg_check(r);
        EXPECT_EQ(result.ok, c.status == core::STATUS_OK) << c.mode << c.streams;
        EXPECT_EQ(result.status, c.status) << c.mode << c.streams;
        EXPECT_EQ(result.classification, c.classification) << c.mode << c.streams;
        // The note about missing progress must appear exactly in the rows with streams, so the
        // clean result stays free of it.
        EXPECT_EQ(result.summary.find("[report_no_decoding_progress]") != std::string::npos,
                  c.streams)
            << c.mode;
    }
}

// Memory, protocol and report must stay bounded however much a broken file makes the decoder
// print, while the count keeps the true total.
TEST(StageRunner, AMillionStderrLinesKeepTheirFirstLinesOnly) {
    StageFixture f;
    auto runner = f.runner();
    const CheckResult result = runner.run_ffmpeg_check(f.request("flood", "1000000"));
    // The facts belong to the runner and are asked for after the run, so this test keeps a named
    // runner and not a temporary one.
    const auto& e = runner.last_facts().evaluation;
    EXPECT_EQ(e.meaningful_count, 1000000);
    EXPECT_EQ(e.first_meaningful.size(), StderrStream::MAX_KEPT_LINES);
    EXPECT_EQ(result.classification, "[classification_file_stream_error]");
    const auto protocol = f.host.protocol();
    // The "n more" entry is added once at the end, so one million lines still leave just one entry
    // beyond the limit.
    EXPECT_EQ(protocol.size(), StderrStream::MAX_PROTOCOL_LINES + 1);  // and one "n more"
    EXPECT_EQ(protocol.back(), "[stderr_more_lines_log]");
    EXPECT_NE(result.summary.find("[report_more_lines]"), std::string::npos);
    // Keeps the report readable and shows that the cut applies to the text too, not just to the
    // counters.
    EXPECT_LT(result.summary.size(), 10000u);
}

// Neither an aborting exit code nor a death by signal says that the media is broken, so both end
// as a warning, and the report's first line tells which of the two it was.
TEST(StageRunner, ExitCodesOfCrashingDecoders) {
    struct Case {
        const char* mode;
        const char* report_line;
        std::string_view status;
    };
    for (const Case& c : {Case{"exit255", "[report_return_code_aborted]", core::STATUS_WARN},
                          Case{"signal", "[report_return_code_signal]", core::STATUS_WARN}}) {
        StageFixture f;
        const CheckResult result = f.runner().run_ffmpeg_check(f.request(c.mode));
        EXPECT_FALSE(result.ok) << c.mode;
        // Takes the text up to the first line break; without a break find() gives npos and the
        // whole summary is compared.
        EXPECT_EQ(result.summary.substr(0, result.summary.find('\n')), c.report_line) << c.mode;
        EXPECT_EQ(result.status, c.status) << c.mode;
        EXPECT_EQ(result.classification, "[classification_ffmpeg_notice]") << c.mode;
        // A decoder killed by a signal has no exit code of its own, yet the result must still
        // carry a value other than zero.
        EXPECT_TRUE(result.returncode && *result.returncode != 0) << c.mode;
    }
}

// Needs a user that may not raise priorities.
TEST(StageRunner, ARefusedPriorityRaiseIsSaidOnceAndTheToolRunsAtNormal) {
    // The variable marks the rerun in the child process. If that child is still root, a raise
    // would succeed and there would be nothing to observe.
    if (::geteuid() == 0 && std::getenv("MQ_PRIORITY_CHILD")) GTEST_SKIP() << "could not drop root";
    // The filter repeats the beginning of this test's name, so renaming the test means changing it
    // here too; otherwise the child would run no test.
    if (mq::test::rerun_without_priority_rights("StageRunner.ARefusedPriorityRaise*")) return;
    StageFixture f;
    auto r = f.request("exit255");
    r.cpu.priority = "high";
    f.runner().run_ffmpeg_check(r);
    const auto protocol = f.host.protocol();
    const auto refused =
        std::count_if(protocol.begin(), protocol.end(), [](const std::string& line) {
            // Compared up to the colon, since the reason that follows depends on the system.
            return line.starts_with("CPU-Priorität konnte nicht gesetzt werden: ");
        });
    EXPECT_EQ(refused, 1);
}

// The silent decoder would hang on regardless of the missing file, so the stage can end here just
// because the runner watches the source while it waits.
TEST(StageRunner, DeletingTheSourceEndsTheStageWithTheSourceMessage) {
    StageFixture f;
    std::thread remover([&] {
        std::this_thread::sleep_for(300ms);
        std::filesystem::remove(f.media);
    });
    const auto t0 = Clock::now();
    try {
        f.runner().run_ffmpeg_check(f.request("silent-hang"));
        // As in the stop test, a return at this point would leave the thread unjoined.
        ADD_FAILURE() << "the loss went unseen";
    } catch (const SourceAccessError& e) {
        EXPECT_NE(std::string(e.what()).find("Quelle während der Prüfung nicht mehr lesbar"),
                  std::string::npos);
    }
    remover.join();
    EXPECT_LT(seconds_since(t0), 2.0);
    EXPECT_EQ(f.active.get_active_process(), nullptr);
}

// The report's video duration is the info map's time: one formatter, half seconds to even, and a
// broken duration never overflows.
TEST(StageRunner, ReportTellsTheVideoDurationAsTheInfoMapDoes) {
    // These texts append the "value" parameter to the key, as in key=00:00:40. The usual key texts
    // would hide the number this test is about.
    const TextContext texts{[](const std::string& key, const core::TextParams& params) {
                                const auto value = params.find("value");
                                return key + (value == params.end() ? "" : "=" + value->second);
                            },
                            "de"};
    for (const auto& [duration, shown] :
         {std::pair{40.5, std::string("00:00:40")}, std::pair{1e300, _format_seconds(1e300)}}) {
        StageFixture f;
        auto r = f.request("exit255");
        r.duration = duration;
        const CheckResult result =
            StageRunner(f.host, texts, f.active, *f.src.stage_guard, f.timing).run_ffmpeg_check(r);
        // The line break at the end pins the complete value, so a longer text that merely starts
        // the same way does not pass.
        EXPECT_NE(result.summary.find("report_video_duration_precheck=" + shown + "\n"),
                  std::string::npos)
            << result.summary;
    }
}

// A file renamed over the checked one while the decoder still reads the old one is no longer the
// file being checked: the stage ends with the source message instead of a verdict.
TEST(StageRunner, ReplacingTheSourceEndsTheStageWithTheSourceMessage) {
    StageFixture f;
    // Lies in the same folder, so the rename swaps the files in one step. The path always exists,
    // and the loss can be noticed just by seeing that it now names a different file.
    const std::string other = f.dir.media_file("other.mp4");
    std::thread replacer([&] {
        std::this_thread::sleep_for(300ms);
        std::filesystem::rename(other, f.media);
    });
    try {
        f.runner().run_ffmpeg_check(f.request("silent-hang"));
        ADD_FAILURE() << "the replaced file went unseen";
    } catch (const SourceAccessError& e) {
        // The detail sets this case apart from a deleted source, which shares the first sentence.
        EXPECT_NE(std::string(e.what()).find("Quelle während der Prüfung nicht mehr lesbar. "
                                             "Detail: Datei wurde während der Prüfung ersetzt"),
                  std::string::npos)
            << e.what();
    }
    replacer.join();
    EXPECT_EQ(f.active.get_active_process(), nullptr);
}

// A program that cannot be started must throw and also leave a line in the subprocess log, so the
// cause can be found later.
TEST(StageRunner, AMissingDecoderFailsTheStart) {
    StageFixture f;
    auto r = f.request("silent-hang");
    r.ffmpeg = (f.dir.path() / "no-such-ffmpeg").string();
    EXPECT_THROW(f.runner().run_ffmpeg_check(r), std::runtime_error);
    // Fatal, because back() on an empty list is undefined.
    ASSERT_FALSE(f.host.subprocess().empty());
    EXPECT_TRUE(f.host.subprocess().back().starts_with("ffmpeg: STARTFEHLER"));
}

// Quotes are added for a blank or an empty argument. A quote inside gets a backslash, and
// backslashes stay single unless a quote follows, so the two at the end of the last argument are
// unchanged.
TEST(StageRunner, WindowsCommandText) {
    EXPECT_EQ(command_line_text({"ffmpeg", "-i", "C:\\My Films\\a.mp4", "", "x\"y", "a\\\\"}),
              "ffmpeg -i \"C:\\My Films\\a.mp4\" \"\" x\\\"y a\\\\");
}

// The estimator on a clock the test moves.
struct FakeClock {
    // Starts away from the zero time point, so that a time never set cannot be mistaken for the
    // current one.
    Clock::time_point now = Clock::time_point() + 1h;
    ProgressEstimator::Clock fn() {
        // Captures this object's address, so the clock must stay in place for as long as an
        // estimator uses it.
        return [this] { return now; };
    }
};

TEST(ProgressEstimator, FollowsTheDecoderAndLetsTheWallClockLeadWhenItStalls) {
    FakeClock clock;
    ProgressEstimator e(0, 40, 25.0, clock.fn());
    EXPECT_EQ(e.cap(), 40);
    clock.now += 2s;
    e.record_real(4.0);  // ratio 0.1 at 2 s: the expectation adapts
    // 4 of 40 is a tenth after 2 s, which projects 20 s. With the factor 0.95 that is 19 s, and
    // averaged with the former 25 s it gives 22 s.
    EXPECT_NEAR(e.expected_duration(), (25.0 + 2.0 / 0.1 * 0.95) / 2.0, 1e-9);
    auto v = e.tick();  // fresh real progress: the bar never runs ahead of the decoder
    ASSERT_TRUE(v);
    EXPECT_LE(*v, 4.0);
    clock.now += 500ms;
    e.record_real(4.4);
    v = e.tick();
    ASSERT_TRUE(v);
    EXPECT_NEAR(*v, 4.4, 1e-9);
    e.record_real(4.0);  // the same position is no fresh progress
    clock.now += 1500ms;
    v = e.tick();  // stalled for 1.5 s: the wall clock leads
    ASSERT_TRUE(v);
    EXPECT_GT(*v, 4.0);
    clock.now += 1h;
    // After an hour the wall clock alone would be far beyond the stage, so the cap holds the bar
    // at 40.
    EXPECT_EQ(e.tick(), std::optional<double>(40.0));
    EXPECT_EQ(e.tick(), std::nullopt);  // never past the cap, never twice
}

// Covers the pure calculations behind the bar. An unknown duration gives an empty result instead
// of a guess, unless a limit or a default can stand in.
TEST(ProgressEstimator, StageArithmetic) {
    EXPECT_EQ(_estimated_phase_duration(StageKind::integrity, 7200.0), 25.0);
    EXPECT_EQ(_estimated_phase_duration(StageKind::full, 7200.0), 240.0);
    EXPECT_EQ(_estimated_phase_duration(StageKind::full, std::nullopt), 60.0);
    // The file's own length applies when it is shorter than the limit. Missing and zero both count
    // as unknown and fall back to the limit.
    EXPECT_EQ(effective_stage_duration(10.0, 30), 10.0);
    EXPECT_EQ(effective_stage_duration(std::nullopt, 30), 30.0);
    EXPECT_EQ(effective_stage_duration(0.0, 30), 30.0);
    EXPECT_EQ(effective_stage_duration(std::nullopt, std::nullopt), std::nullopt);
    // Half of the 30 s maps to half of the range from 0 to 40.
    EXPECT_EQ(real_progress_value(15.0, 30.0, 0, 40, 40), 20.0);
    // A position beyond the duration would give 40 + 60 * 3.3 = 238; the last argument holds it at
    // 99.
    EXPECT_EQ(real_progress_value(99.0, 30.0, 40, 100, 99), 99.0);
    EXPECT_EQ(real_progress_value(5.0, std::nullopt, 0, 40, 40), std::nullopt);
    // In spite of its name ffmpeg's out_time_ms counts microseconds, so 2500000 is 2.5 s.
    EXPECT_EQ(out_time_seconds("out_time_ms=2500000"), 2.5);
    // N/A is a progress line without a position yet and reads as 0, whereas an unrelated line
    // gives no value at all.
    EXPECT_EQ(out_time_seconds("out_time_ms=N/A"), 0.0);
    EXPECT_EQ(out_time_seconds("progress=end"), std::nullopt);
}

// Waits at most `limit` for `done`.
template <typename Pred>
bool wait_for(Pred done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    // Asks once more, so a condition that comes true just as the limit passes still counts.
    return done();
}

// Once stop() has returned, the callback must not run again, because callers then free what it
// captured. A turn already under way has to be waited for, however long it takes.
TEST(EstimatorThread, StopWaitsForATurnInProgressSoNothingCapturedIsUsedLater) {
    // With 10 ms as the expected duration the bar rises at once, so the first turn comes quickly.
    auto estimator = std::make_shared<ProgressEstimator>(0, 100, 0.01);
    std::atomic<bool> in_turn{false};
    auto seen = std::make_unique<std::vector<double>>();  // freed right after the stop
    {
        EstimatorThread thread(
            "EstimatorSlowTurn", estimator,
            [&](double percent) {
                // Set before the sleep, so that stop() below is called in the middle of the turn.
                in_turn = true;
                std::this_thread::sleep_for(700ms);  // longer than any former stop grace
                seen->push_back(percent);
            },
            1ms);
        estimator->record_real(50);
        ASSERT_TRUE(wait_for([&] { return in_turn.load(); }, 5000ms));
        thread.stop();
        // Reading without a lock is sound here since the thread has finished. One entry means the
        // running turn was completed and no other was started.
        ASSERT_EQ(seen->size(), 1u) << "stop returned while the turn was still running";
        thread.stop();  // a second stop is harmless
    }
    // Were a turn still running, its push_back would now reach freed memory.
    seen.reset();
}

TEST(EstimatorThread, AFailedTurnIsReportedAndTheTurnsGoOnUntilStopped) {
    // A short expectation: the wall clock lets the bar rise at nearly every turn.
    auto estimator = std::make_shared<ProgressEstimator>(0, 100, 0.05);
    // The callbacks run on the estimator's thread, so the counter and the error list are touched
    // under this lock.
    std::mutex lock;
    std::size_t rises = 0;
    std::vector<std::string> errors;
    auto thread = std::make_unique<EstimatorThread>(
        "EstimatorErrors", estimator,
        [&](double) {
            std::lock_guard guard(lock);
            // Unwinding releases the lock before the error callback takes the same one, so the two
            // do not block each other.
            if (++rises == 1) throw std::runtime_error("queue gone");
        },
        1ms,
        [&](std::exception_ptr error) {
            std::lock_guard guard(lock);
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                errors.push_back(e.what());
            }
        });
    const auto count = [&] {
        std::lock_guard guard(lock);
        return rises;
    };
    estimator->record_real(10);
    // The first rise throws, so a count of three proves that later turns took place.
    EXPECT_TRUE(wait_for([&] { return count() >= 3; }, 5000ms)) << "the turns ended at the error";
    // Destroying the object without calling stop() first must end the turns as well.
    thread.reset();
    const std::size_t at_stop = count();
    // Long enough for about twenty turns at 1 ms, so a thread still running would very likely
    // raise the count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(count(), at_stop) << "a turn after the stop";
    std::lock_guard guard(lock);
    // Exactly one entry: the error is reported once and not again at the turns that follow.
    EXPECT_EQ(errors, (std::vector<std::string>{"queue gone"}));
}

}  // namespace
}  // namespace mq::engine

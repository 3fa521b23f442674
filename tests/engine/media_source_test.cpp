// The source tests before and during a check: local reads, the network child probe (a fake
// child), the guard's texts, and the source monitor of a decoder stage.

#include "engine/media_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/active_process.h"
#include "core/app_log.h"
#include "core/mediqor_runtime.h"
#include "engine/result_records.h"
#include "engine/source_monitor.h"
#include "platform/network_path.h"
#include "platform/process.h"
#include "source_fixture.h"
#include "support/hung_share.h"

namespace mq::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::SourceFixture;

// Matches part of a line, so the checks hold whatever else an outlet writes around the message.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(MediaSource, DescribeAndLogLine) {
    SourceFixture f;
    const fs::path p = f.file("a.mkv", "12345");
    MediaSourceInfo info = f.guard.describe(p.string());
    EXPECT_TRUE(info.exists && info.is_file);
    EXPECT_FALSE(info.networked());
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.root, "/");
    EXPECT_EQ(_format_source_info(info),
              "Quelle: lokaler Datenträger | Root: / | Grösse: 5 Bytes | Pfad: " + p.string());

    // A UNC path is recognised from its text alone. It is described as not existing, with size and
    // root unknown.
    info = f.guard.describe("\\\\server\\share\\film.mkv");
    EXPECT_TRUE(info.is_unc && info.networked());
    EXPECT_FALSE(info.exists);
    EXPECT_EQ(_format_source_info(info),
              "Quelle: Netzlaufwerk/UNC | Root: - | Grösse: unbekannt "
              "Bytes | Pfad: \\\\server\\share\\film.mkv");
    // A blank path is not taken for a network path.
    EXPECT_FALSE(_looks_like_network_path("   "));
    EXPECT_FALSE(_is_network_source_path(p.string()));
    // Whole seconds keep one decimal, because the text is handed to the child on its command line.
    EXPECT_EQ(format_probe_seconds(4.0), "4.0");
    EXPECT_EQ(format_probe_seconds(2.5), "2.5");
}

TEST(MediaSource, LocalProbeReadsAtMostTheSample) {
    SourceFixture f;
    // Larger than the sample of 4096 bytes, so the count shows that reading stops early.
    const fs::path p = f.file("big.mp4", std::string(10000, 'x'));
    SourceAccess a = f.guard._probe_media_source_access(p.string());
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.detail, "Quelle ist erreichbar.");
    EXPECT_EQ(a.info.sample_bytes_read, 4096u);
    // A sample size of 0 is raised to one byte; otherwise nothing would be read and the probe
    // would prove nothing.
    EXPECT_EQ(f.guard._probe_media_source_access(p.string(), 0).info.sample_bytes_read, 1u);

    a = f.guard._probe_media_source_access((f.dir / "gone.mp4").string());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.detail, "Datei existiert nicht oder Quelle ist derzeit nicht erreichbar.");
    // A directory exists but is refused with its own text, different from that for a missing path.
    a = f.guard._probe_media_source_access(f.dir.string());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.detail, "Pfad ist keine regulaere Datei.");

    // Without read permission the file still exists and is regular, so the failure has to come
    // from the read itself.
    if (geteuid() != 0) {  // root reads anything
        const fs::path locked = f.file("locked.mp4");
        fs::permissions(locked, fs::perms::none);
        a = f.guard._probe_media_source_access(locked.string());
        EXPECT_FALSE(a.ok);
        EXPECT_NE(a.detail.find("locked.mp4"), std::string::npos) << a.detail;
        // The reason is kept in the description too, for those who are handed just the info.
        EXPECT_EQ(a.info.probe_error, a.detail);
    }
}

TEST(MediaSource, NetworkPathsGoThroughTheChild) {
    SourceFixture f;
    struct Case {
        std::string name;
        bool ok;
        std::string detail;
    };
    // This test creates none of these files: flag and text come from what the child answers for
    // the name. An answer without a text of its own ends as "unknown".
    const std::vector<Case> cases = {
        {"net-ok.mkv", true, "Quelle ist erreichbar."},
        {"net-exit1.mkv", false, "Datei existiert nicht oder ist nicht erreichbar."},
        {"net-exit2.mkv", false, "Zeitüberschreitung bei der Netzwerk-Quellenprüfung."},
        {"net-exit3.mkv", false, "Eingabe-/Ausgabefehler beim Lesen"},
        {"net-exit7.mkv", false, "unknown"},
    };
    for (const Case& c : cases) {
        const SourceAccess a = f.guard._probe_media_source_access((f.dir / c.name).string());
        EXPECT_EQ(a.ok, c.ok) << c.name;
        EXPECT_EQ(a.detail, c.detail) << c.name;
        EXPECT_TRUE(a.info.is_network);
        if (c.ok) {
            // A successful network probe counts one byte, where the local one counts its whole
            // sample.
            EXPECT_EQ(a.info.sample_bytes_read, 1u);
        } else {
            EXPECT_EQ(a.info.probe_error, c.detail);
        }
    }
    // The child gets the path and the time-out as a decimal number.
    std::ifstream log(f.dir / "logs" / "subprocess.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The process limit of 5 seconds is one longer than the 4.0 handed to the child, so a child
    // that keeps its own limit can still report the time-out itself.
    EXPECT_NE(text.find("START network_source_probe | cwd= | timeout=5 | cmd=" MQ_FAKES_DIR
                        "/source_probe_child.sh --source-probe " +
                        (f.dir / "net-ok.mkv").string() + " 4.0"),
              std::string::npos)
        << text;
}

TEST(MediaSource, HangingChildIsEndedAfterFiveSeconds) {
    SourceFixture f;
    const auto start = std::chrono::steady_clock::now();
    // The child is told 1.0 second and ignores it. The outer limit stays at about 5 seconds, which
    // the lower bound below proves.
    const auto [ok, detail] =
        f.guard._probe_media_source_access_subprocess((f.dir / "net-hang.mkv").string(), 1.0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(ok);
    EXPECT_NE(detail.find("Zeitüberschreitung"), std::string::npos) << detail;
    EXPECT_GE(took, 4900ms);
    // Leaves a few seconds for ending the process on a busy machine, while still catching a wait
    // without end.
    EXPECT_LT(took, 9s);
    EXPECT_TRUE(contains(f.outlets.exception_contexts(),
                         "Fehler in der Netzwerk-Quellenprüfung per Hilfsprozess"));
}

// The child reports the identity of the file it read; a network source's description comes
// from it (the parent never looks at the path itself).
TEST(MediaSource, NetworkProbeTakesTheFilesIdentityFromTheChild) {
    SourceFixture f;
    // The four numbers on standard output are the file's identity in the order of FileIdentity;
    // the third, 1234, is also taken as the size.
    const fs::path script = f.file("probe.sh", "#!/bin/sh\necho '7 42 1234 99'\nexit 0\n");
    fs::permissions(script, fs::perms::owner_all);
    // A second guard is built with the script as its child program and a check that calls every
    // path a network path, so a path that need not exist goes through the child.
    MediaSourceGuard guard(f.runtime.subprocess, f.app_log, script.string(),
                           [](const std::string&) { return true; });
    const SourceAccess a = guard._probe_media_source_access("/share/film.mkv");
    ASSERT_TRUE(a.ok) << a.detail;
    EXPECT_TRUE(a.info.exists && a.info.is_file);
    EXPECT_EQ(a.info.size, 1234u);
    ASSERT_TRUE(a.info.identity.has_value());
    EXPECT_EQ(*a.info.identity, (platform::FileIdentity{7, 42, 1234, 99}));
}

TEST(MediaSource, GuardLogsAndRaisesTheRightText) {
    SourceFixture f;
    const fs::path p = f.file("ok.mkv");
    // Success goes to the runtime log and leaves the protocol empty; the failure below is written
    // to the protocol as well.
    EXPECT_TRUE(f.guard._ensure_media_source_access(p.string(), "Vorprüfung").ok);
    EXPECT_TRUE(contains(f.outlets.runtime(), "Quellenprüfung (Vorprüfung) – Quelle: lokaler"));
    EXPECT_TRUE(contains(f.outlets.runtime(),
                         "Quellenprüfung (Vorprüfung) erfolgreich: Quelle ist "
                         "erreichbar."));
    EXPECT_TRUE(f.protocol().empty());

    const std::string gone = (f.dir / "gone.mkv").string();
    try {
        f.guard._ensure_media_source_access(gone, "Vorprüfung");
        // ADD_FAILURE records the missing exception but lets the later checks still run.
        ADD_FAILURE() << "no SourceAccessError";
    } catch (const SourceAccessError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Mediendatei nicht lesbar: Datei existiert nicht oder "
                  "Quelle ist derzeit nicht erreichbar.");
    }
    EXPECT_TRUE(contains(f.protocol(), "Quellenprüfung (Vorprüfung) fehlgeschlagen: Datei"));
    EXPECT_TRUE(
        contains(f.outlets.subprocess(), "source: Quellenprüfung (Vorprüfung) fehlgeschlagen"));
    try {
        f.guard._ensure_media_source_access((f.dir / "net-exit1.mkv").string(), "Prüfablauf");
        ADD_FAILURE() << "no SourceAccessError";
    } catch (const SourceAccessError& e) {
        // For a network source the raised text is a general one about the connection, where the
        // local case above carries the probe's detail.
        EXPECT_EQ(std::string(e.what()),
                  "Netzwerkquelle während der Prüfung nicht erreichbar oder instabil.");
    }
    // With the last argument false, a failure is returned and not thrown, so the caller has to
    // look at ok.
    const SourceAccess quiet = f.guard._ensure_media_source_access(gone, "Prüfstart", false);
    EXPECT_FALSE(quiet.ok);
}

// A decoder stand-in made the active process by the test thread, which acts as the stage runner.
struct Stage {
    // The referenced ActiveProcess must outlive the stage, because the destructor still uses it.
    // The tests therefore declare it first.
    explicit Stage(core::ActiveProcess& active) : active(active) {
        // 30 seconds is longer than any wait below, so an end within the limit cannot be the sleep
        // finishing by itself.
        auto started = platform::Process::start({"sleep", "30"});
        // Shared ownership: the stage can still wait for the process after the monitor has ended
        // it.
        process = std::shared_ptr<platform::Process>(std::move(*started));
        active.set_active_process(process);
    }
    // The stage runner's wait: true when the process ended (the monitor's thread ends it).
    bool ended_within(std::chrono::milliseconds limit) {
        return process->wait_for(limit).has_value();
    }
    // Kills and waits before clearing the entry, so no process is left behind when a test returns
    // early. If the monitor has already ended the process, this merely tidies up.
    ~Stage() {
        process->kill();
        process->wait_for(2s);
        active.clear_active_process(process);
    }
    core::ActiveProcess& active;
    std::shared_ptr<platform::Process> process;
};

// A share that hangs: the guard asks the child first and nothing in-process touches the path,
// so the caller is back after the child's time-out with the failure, and the monitor of a stage
// on that share raises its alarm and ends the decoder.
TEST(MediaSource, HungShareBlocksOnlyTheChild) {
    SourceFixture f;
    mq::test::HungShare share(f.dir / "net-hung-share");
    // Where a FUSE mount is not possible the test is skipped, not failed.
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount allowed here (needs root and /dev/fuse)";
    const std::string path = share.file().string();
    EXPECT_TRUE(platform::is_network_path(path)) << "the mount table types the share as sshfs";

    const auto started = std::chrono::steady_clock::now();
    // Runs on its own thread so that a guard that blocks can be noticed; called directly, it would
    // hang the whole test run.
    auto guarded = std::async(std::launch::async, [&] {
        return f.guard._ensure_media_source_access(path, "Vorprüfung", false);
    });
    if (guarded.wait_for(15s) != std::future_status::ready) {
        // Needed before FAIL returns: the destructor of a future from std::async waits for its
        // thread, which is stuck until the share is dropped.
        share.drop();  // lets the blocked call return before the test ends
        FAIL() << "the guard blocked on the hung share";
    }
    const SourceAccess access = guarded.get();
    // The child is ended after about 5 seconds; the rest is slack.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
    EXPECT_FALSE(access.ok);
    EXPECT_NE(access.detail.find("Zeitüberschreitung"), std::string::npos) << access.detail;
    EXPECT_TRUE(access.info.is_network);
    // The parent has not looked at the path itself, and the child gave no identity, so the file is
    // not reported as existing.
    EXPECT_FALSE(access.info.exists);

    core::ActiveProcess active;
    // Held by pointer so that it can be destroyed at a chosen point at the end of the test.
    auto monitor = std::make_unique<SourceMonitor>(f.guard, active, f.runtime.workers);
    Stage stage(active);
    monitor->_start_source_monitor(path, "Vollprüfung", 50ms);
    const bool ended = stage.ended_within(15s);
    // Frees a monitor thread that might be stuck on the share, so that the cleanup can finish
    // after a failure.
    if (!ended) share.drop();
    EXPECT_TRUE(ended) << "the monitor raised no alarm";
    const auto issue = monitor->issue();
    ASSERT_TRUE(issue.has_value());
    EXPECT_NE(issue->detail.find("Zeitüberschreitung"), std::string::npos) << issue->detail;
    EXPECT_NE(monitor->_source_issue_message()->find("NAS-/Netzwerkverbindung"), std::string::npos);
    // The monitor goes first, while the stage, the active process and the share it may still be
    // using exist.
    monitor.reset();
}

TEST(SourceMonitor, DeletedFileEndsTheStageWithTheSourceMessage) {
    SourceFixture f;
    core::ActiveProcess active;
    SourceMonitor monitor(f.guard, active, f.runtime.workers);
    const fs::path p = f.file("stage.mkv");
    Stage stage(active);
    monitor._start_source_monitor(p.string(), "Integritätsprüfung", 50ms);
    // About three polling intervals on an intact file, to show that the alarm comes from the
    // deletion and not from the start.
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(monitor.issue().has_value());
    fs::remove(p);
    // The monitor ends the process from its own thread, and the issue is read after that. The
    // record must therefore be in place before the process is ended.
    EXPECT_TRUE(stage.ended_within(5s));
    const auto issue = monitor.issue();
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->mode, "Integritätsprüfung");
    EXPECT_EQ(issue->detail, "Datei existiert nicht oder Quelle ist derzeit nicht erreichbar.");
    // For a local file the message carries the probe's detail, unlike the NAS hint for a hung
    // share.
    EXPECT_EQ(monitor._source_issue_message(),
              "Quelle während der Prüfung nicht mehr lesbar. Detail: " + issue->detail);
    EXPECT_TRUE(contains(f.protocol(), "Quellen-Watchdog Alarm: Datei existiert nicht"));
    EXPECT_TRUE(contains(f.outlets.subprocess(), "WATCHDOG-ALARM Integritätsprüfung: Datei"));
    EXPECT_TRUE(contains(f.outlets.runtime(), "Quellen-Watchdog gestartet: Integritätsprüfung"));
    EXPECT_EQ(to_json(*issue)["mode"], "Integritätsprüfung");
    monitor._stop_source_monitor();
    EXPECT_TRUE(monitor.issue().has_value());  // stays after the stage
}

// Another file renamed over the watched one is a loss, though the name can still be read.
TEST(SourceMonitor, FileReplacedUnderItsNameEndsTheStage) {
    SourceFixture f;
    core::ActiveProcess active;
    SourceMonitor monitor(f.guard, active, f.runtime.workers);
    const fs::path p = f.file("stage.mkv", "same content");
    // Name, size and content are the same after the swap, so nothing but the file's identity can
    // give it away.
    const fs::path other = f.file("other.mkv", "same content");
    Stage stage(active);
    monitor._start_source_monitor(p.string(), "Integritätsprüfung", 50ms);
    // Lets the monitor poll the original several times before it is replaced.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(monitor.issue().has_value());
    // A rename within one directory replaces the name in one step. No poll finds the name missing,
    // and the detail must be the one for a replaced file.
    fs::rename(other, p);
    EXPECT_TRUE(stage.ended_within(5s));
    const auto issue = monitor.issue();
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->detail, SOURCE_REPLACED_DETAIL);
    EXPECT_EQ(monitor._source_issue_message(),
              std::string("Quelle während der Prüfung nicht mehr lesbar. Detail: ") +
                  SOURCE_REPLACED_DETAIL);
    monitor._stop_source_monitor();
}

// A network probe of an earlier stage that fails only after that stage has ended (stopped, or
// a newer stage started) records nothing and ends nothing.
TEST(SourceMonitor, EarlierStageNeverReachesALaterOne) {
    // Runs both ways a stage can be over: stopped with nothing after it, and followed by a newer
    // watch.
    for (const bool newer_started : {false, true}) {
        SourceFixture f;
        core::ActiveProcess active;
        SourceMonitor monitor(f.guard, active, f.runtime.workers);
        const std::string slow = (f.dir / "net-slow-fail.mkv").string();
        {
            Stage first(active);
            // The short interval makes sure the slow probe is under way before the stop.
            monitor._start_source_monitor(slow, "Integritätsprüfung", 10ms);
            std::this_thread::sleep_for(300ms);  // its child probe now runs for a second
            monitor._stop_source_monitor();
        }
        // Takes over as the active process while the first watch's probe is still running. A late
        // failure that ended whatever is active would hit this process.
        Stage later(active);
        if (newer_started) {
            // Watches a file that stays readable, so an alarm could come from nothing but the
            // earlier probe.
            monitor._start_source_monitor(f.file("ok.mkv").string(), "Vollprüfung", 5s);
        }
        // The probe has about 0.7 seconds left, so 1500 ms covers its late failure.
        EXPECT_FALSE(later.ended_within(1500ms)) << newer_started;
        EXPECT_EQ(active.get_active_process(), later.process) << newer_started;
        EXPECT_FALSE(monitor.issue().has_value()) << newer_started;
        EXPECT_FALSE(contains(f.protocol(), "Quellen-Watchdog Alarm")) << newer_started;
        monitor._stop_source_monitor();
    }
}

TEST(SourceMonitor, UserStopAndProcessEndStopPolling) {
    SourceFixture f;
    core::ActiveProcess active;
    SourceMonitor monitor(f.guard, active, f.runtime.workers);
    const fs::path p = f.file("a.mkv");
    Stage stage(active);
    monitor._start_source_monitor(p.string(), "Vollprüfung", 50ms);
    // Set while the watch is running. The pause of four intervals lets the thread notice it before
    // the file disappears.
    active.stop_requested = true;
    std::this_thread::sleep_for(200ms);
    fs::remove(p);
    std::this_thread::sleep_for(200ms);
    // The file is gone, but after a user stop that must not be reported as a lost source.
    EXPECT_FALSE(monitor.issue().has_value());
    // Reset so that the second half tests the other stop signal alone.
    active.stop_requested = false;

    // Puts the deleted file back under the same path, so the new watch starts on a readable
    // source.
    f.file("a.mkv");
    monitor._start_source_monitor(p.string(), "Vollprüfung", 50ms);
    active.source_monitor_stop.set();  // what ending the active process does
    std::this_thread::sleep_for(200ms);
    fs::remove(p);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(monitor.issue().has_value());
}

// The decoder stages' guard: each stage's watch reports only its own loss, and a late stop of an
// earlier watch leaves the later one running.
TEST(SourceMonitor, StageGuardKeepsWatchesApart) {
    SourceFixture f;
    core::ActiveProcess active;
    SourceMonitor monitor(f.guard, active, f.runtime.workers);
    // Declared after the monitor it refers to, so it is destroyed before it.
    const auto guard = monitored_stage_source_guard(f.guard, monitor, 50ms);
    const fs::path p = f.file("stage.mkv");
    EXPECT_NO_THROW(guard->ensure_media_source_access(p.string(), "Integritätsprüfung Start"));
    // The wrapper passes the guard's exception on to the stage instead of returning a failure.
    EXPECT_THROW(guard->ensure_media_source_access((f.dir / "x.mkv").string(), "Vollprüfung Start"),
                 SourceAccessError);

    // Atomic because the callbacks run on another thread while this one polls the counters.
    std::atomic<int> lost_first{0}, lost_second{0};
    auto first =
        guard->start_source_monitor(p.string(), "Integritätsprüfung", [&] { ++lost_first; });
    // Started without stopping the first, which leaves the first handle outdated.
    auto second = guard->start_source_monitor(p.string(), "Vollprüfung", [&] { ++lost_second; });
    first->stop();  // stale: must not stop the second watch
    fs::remove(p);
    // Polls up to a deadline, so the test goes on as soon as the loss is reported and cannot hang
    // if it never is.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (lost_second == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    // One loss gives one call, although the file stays missing for later polls.
    EXPECT_EQ(lost_second.load(), 1);
    EXPECT_EQ(lost_first.load(), 0);
    // The first handle stays empty even though both watches named the same path: a message belongs
    // to the watch, not to the file.
    EXPECT_FALSE(first->issue_message().has_value());
    EXPECT_EQ(second->issue_message(),
              "Quelle während der Prüfung nicht mehr lesbar. Detail: Datei existiert nicht oder "
              "Quelle ist derzeit nicht erreichbar.");
    second->stop();
}

}  // namespace
}  // namespace mq::engine

// The Windows implementation of the platform layer, run under wine: child processes, the atomic
// writer and the instance lock. MQ_WIN_CHILD names the helper child (win_child.exe).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/instance_lock.h"
#include "platform/process.h"

namespace mq::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string child() {
    const char* path = std::getenv("MQ_WIN_CHILD");
    return path != nullptr ? path : "win_child.exe";
}

fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("mq_platform_win_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WinProcess, RunCollectsBothStreamsAndTheExitCode) {
    auto run = Process::run({child(), "out", "3", "err", "bad thing", "exit", "7"}, {}, 20s);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->out, "line 0\nline 1\nline 2\n");
    EXPECT_EQ(run->err, "bad thing\n");
}

TEST(WinProcess, ExitCodesArriveUnchanged) {
    for (int code : {0, 1, 2, 3, 4, 255, 1000}) {
        auto run = Process::run({child(), "exit", std::to_string(code)}, {}, 20s);
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, code);
    }
}

TEST(WinProcess, AFinishedChildsRemainingOutputIsReadBeforeReturning) {
    // Much more than a pipe buffer, written just before the child ends.
    auto run = Process::run({child(), "burst", "3000000", "exit", "0"}, {}, 30s);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->out.size(), 3000000u);
    EXPECT_EQ(run->exit_code, 0);
}

TEST(WinProcess, TimeOutKillsTheChildAndKeepsWhatCameBefore) {
    const auto begin = std::chrono::steady_clock::now();
    auto run = Process::run({child(), "out", "2", "sleep", "60000"}, {}, 800ms);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->out, "line 0\nline 1\n");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

TEST(WinProcess, KillEndsAWaitWithinItsBound) {
    auto started = Process::start({child(), "sleep", "60000"});
    ASSERT_TRUE(started) << started.error().message;
    auto& proc = *started;
    EXPECT_FALSE(proc->wait_for(200ms).has_value());
    EXPECT_TRUE(proc->running());
    proc->kill();
    EXPECT_TRUE(proc->wait_for(10s).has_value());
    EXPECT_FALSE(proc->running());
    proc->close_pipes();
}

TEST(WinProcess, AStopFromAnotherThreadEndsAStreamedRun) {
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(500ms);
        stop.request_stop();
    });
    int lines = 0;
    const auto begin = std::chrono::steady_clock::now();
    auto run = Process::stream({child(), "out", "1", "sleep", "60000"}, {},
                               {.out = [&](std::string_view) { ++lines; }, .err = {}}, 60s,
                               stop.get_token());
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->stopped);
    EXPECT_EQ(lines, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

TEST(WinProcess, AMissingProgramIsAnErrorResult) {
    auto run = Process::run({"C:\\no\\such\\program.exe"}, {}, 10s);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code, "not_found");
}

TEST(WinAtomicFile, WritesAndReplacesWholly) {
    const fs::path folder = freshFolder("atomic");
    const fs::path target = folder / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    EXPECT_EQ(readAll(target), "first");
    ASSERT_TRUE(write_file_atomically(target, "second, longer"));
    EXPECT_EQ(readAll(target), "second, longer");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(WinAtomicFile, AFailureBeforeTheRenameKeepsTheOldFile) {
    const fs::path folder = freshFolder("atomic_fail");
    const fs::path target = folder / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "kept"));
    const Status failed =
        write_file_atomically(target, "lost", [](const fs::path&, const fs::path&) {
            return Status(make_error("io", "forced failure before the rename"));
        });
    EXPECT_FALSE(failed);
    EXPECT_EQ(readAll(target), "kept");
}

TEST(WinInstanceLock, OneHolderPerNameUntilReleased) {
    const fs::path folder = freshFolder("lock");
    InstanceLock first;
    InstanceLock second;
    EXPECT_EQ(first.acquire("mediqor_test", folder), InstanceLock::Outcome::acquired);
    EXPECT_EQ(second.acquire("mediqor_test", folder), InstanceLock::Outcome::held_elsewhere);
    InstanceLock other;
    EXPECT_EQ(other.acquire("mediqor_other", folder), InstanceLock::Outcome::acquired);
    first.release();
    EXPECT_EQ(second.acquire("mediqor_test", folder), InstanceLock::Outcome::acquired);
}

}  // namespace
}  // namespace mq::platform

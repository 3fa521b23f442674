/*
 * Drives the debug runtime against a fresh temporary folder and judges it largely by the log and
 * dump files it leaves there. Where time matters, a test passes in its own clock and a scheduler
 * that runs timers on demand, so nothing has to wait. The crash test forks, because the path it
 * follows ends the process with SIGABRT. The parent then learns the outcome from the wait status
 * and from the files in the folder both processes share.
 */
#include "core/mediqor_runtime.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/controller_fakes.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace mq::core;

namespace {

class RuntimeTest : public ::testing::Test {
protected:
    TempDir temp_;
    // Initialised from temp_, so it has to stay declared after it; members are built in
    // declaration order.
    const fs::path base_ = temp_.path();
};

}  // namespace

TEST_F(RuntimeTest, StartInstallsHandlersStartsTheWatchdogAndLogs) {
    MediqorRuntime runtime(base_);
    EXPECT_EQ(runtime.logger.log_dir(), base_ / "logs");
    runtime.start();
    EXPECT_TRUE(runtime.diagnostics.installed());
    EXPECT_TRUE(runtime.watchdog.running());
    EXPECT_TRUE(fs::exists(base_ / "logs" / "faulthandler.log"));
    const std::string log = read_file(runtime.logger.runtime_log());
    const auto hooks = log.find("Globale Exception-Hooks und faulthandler aktiviert");
    const auto watchdog = log.find("GUI-Watchdog gestartet | timeout=12.0s | poll=2.0s");
    const auto ready = log.find("[INFO] Mediqor 1.4.8 Debug-Laufzeit initialisiert\n");
    // find gives npos, the largest value, for an absent text. The two EXPECT_LT below therefore
    // also fail when hooks or watchdog is absent, and ready alone needs its own check.
    ASSERT_NE(ready, std::string::npos) << log;
    EXPECT_LT(hooks, watchdog);
    EXPECT_LT(watchdog, ready);
}

TEST_F(RuntimeTest, HeartbeatChainTicksUntilTheTimerFails) {
    std::atomic<double> now{500.0};
    MediqorRuntime runtime(base_, [&] { return now.load(); });
    mq::test::ManualScheduler scheduler;
    runtime.tk_heartbeat(scheduler);
    ASSERT_EQ(scheduler.pending_delays(), std::vector<int>{1000});

    // Clock and scheduler move separately. Setting now to 520 ages the beat of 500 to 20 seconds;
    // advance(1000) then runs the due timer, which beats at 520 and arms the next one.
    now = 520.0;
    EXPECT_DOUBLE_EQ(runtime.diagnostics.seconds_since_heartbeat(), 20.0);
    EXPECT_EQ(scheduler.advance(1000), 1);
    EXPECT_DOUBLE_EQ(runtime.diagnostics.seconds_since_heartbeat(), 0.0);
    ASSERT_EQ(scheduler.pending_delays(), std::vector<int>{1000});

    scheduler.refuse = true;  // the window is gone
    now = 530.0;
    // The last timer still runs and beats at 530 before its attempt to arm another is refused. The
    // refusal ends the chain with a log line, not an exception.
    EXPECT_EQ(scheduler.advance(1000), 1);
    EXPECT_TRUE(scheduler.pending.empty());
    EXPECT_DOUBLE_EQ(runtime.diagnostics.seconds_since_heartbeat(), 0.0);
    EXPECT_NE(read_file(runtime.logger.runtime_log()).find("GUI-Heartbeat endet"),
              std::string::npos);
}

TEST_F(RuntimeTest, HangSnapshotReturnsTheFullDump) {
    MediqorRuntime runtime(base_);
    runtime.set_context_provider([] { return nlohmann::ordered_json{{"state", "stopping"}}; });
    fs::path full = runtime.capture_hang_snapshot("manual_abort_request");
    EXPECT_EQ(full.filename().string().rfind("thread_dump_manual_abort_request_", 0), 0u) << full;
    EXPECT_NE(read_file(full).find("\"state\": \"stopping\""), std::string::npos);
}

namespace {
// Kept out of line so that the function has a stack frame of its own, whose name the test looks
// for in exceptions.log.
[[gnu::noinline]] void load_settings_and_fail() {
    throw std::logic_error("Einstellungen unlesbar");
}
// noexcept turns the escaping exception into std::terminate. Without it the exception would travel
// on into googletest, which catches exceptions by default, and the child would not abort.
[[gnu::noinline]] void run_main_flow() noexcept {
    load_settings_and_fail();
}
}  // namespace

TEST_F(RuntimeTest, ExceptionEndingTheMainThreadIsLoggedDumpedAndCrashLogged) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MediqorRuntime runtime(base_);
        runtime.start();
        run_main_flow();  // ends in std::terminate
        // Reached only if the flow above returns. The child then leaves at once instead of running
        // on through the test program, and its normal exit fails the WIFSIGNALED check in the
        // parent.
        _exit(0);
    }
    const auto ended = mq::test::wait_for_child(child, std::chrono::seconds(60));
    ASSERT_TRUE(ended) << "the child did not end within a minute";
    const int status = *ended;
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    const fs::path logs = base_ / "logs";
    const std::string exceptions = read_file(logs / "exceptions.log");
    EXPECT_NE(exceptions.find("[ERROR] Unbehandelte Exception im Hauptthread\nStack beim Auslösen"),
              std::string::npos)
        << exceptions;
    EXPECT_NE(exceptions.find("load_settings_and_fail"), std::string::npos) << exceptions;
    EXPECT_NE(exceptions.find("std::logic_error: Einstellungen unlesbar"), std::string::npos);
    int dumps = 0;
    for (const auto& entry : fs::directory_iterator(logs / "hangs")) {
        // Adds 1 for a matching name and 0 otherwise, so unrelated files in the folder do not
        // disturb the count.
        dumps +=
            entry.path().filename().string().find("unhandled_main_exception_") != std::string::npos;
    }
    EXPECT_EQ(dumps, 2);
    const std::string crash = read_file(logs / "faulthandler.log");
    EXPECT_NE(crash.find("Signal 6 (SIGABRT)"), std::string::npos) << crash;
    EXPECT_NE(crash.find("run_main_flow"), std::string::npos) << crash;
}

/*
 * Tests the thread dumps written for hangs and aborts, the installation of crash handling, and the
 * watchdog that asks for dumps when heartbeats stop. A capture first writes a quick emergency
 * dump, then a full one that names the first and adds application context and registered workers.
 * The fixture joins logger, registry and manager over a temporary folder and supplies a clock the
 * tests set by hand, so hangs of many seconds take no real time. Results are read back from the
 * dump files and the runtime log.
 */
#include "core/diagnostics_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "core/debug_logger.h"
#include "core/gui_watchdog.h"
#include "core/thread_registry.h"
#include "dump_files.h"
#include "platform/thread_start.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace mq::core;
using nlohmann::ordered_json;

namespace {

// The section of one thread in a dump, from its header to the empty line that ends it.
std::string section_of(const std::string& dump, const std::string& header_start) {
    auto begin = dump.find(header_start);
    // An empty result stands for a thread missing from the dump. The last section may have no
    // empty line after it and then reaches to the end of the text.
    if (begin == std::string::npos) return {};
    auto end = dump.find("\n\n", begin);
    return dump.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the registry is built from the logger, and the manager from both. The
        // manager's clock reads now_, so a test moves time by assigning to it.
        logger_ = std::make_unique<DebugLogger>(base_);
        registry_ = std::make_unique<ThreadRegistry>(*logger_);
        diagnostics_ = std::make_unique<DiagnosticsManager>(*logger_, *registry_,
                                                            [this] { return now_.load(); });
    }
    // Ends the manager while the logger, the registry and the clock value it works with are still
    // there.
    void TearDown() override { diagnostics_.reset(); }
    std::size_t dump_count() const {
        // Emergency and full dumps land in the same folder, so one capture adds two to this
        // number.
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(logger_->hang_dir()), {}));
    }

    TempDir temp_;
    const fs::path base_ = temp_.path();
    // Atomic, because the manager's clock can be read from other threads, such as the watchdog's,
    // while a test sets it.
    std::atomic<double> now_{1000.0};
    std::unique_ptr<DebugLogger> logger_;
    std::unique_ptr<ThreadRegistry> registry_;
    std::unique_ptr<DiagnosticsManager> diagnostics_;
};

// Workers parked in functions with recognisable names until released.
struct ParkedWorkers {
    // Must be declared before released, which takes its future from it. As that future is shared,
    // a single set_value wakes all the workers.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> threads;
    std::vector<mq::platform::ThreadId> ids;

    // noinline keeps the function as a frame of its own, so its name can be looked for in a dump.
    // From the moment the id is reported the thread stays in here, and the 60 s limit ends it even
    // if no release comes.
    [[gnu::noinline]] static void park_in_decoder_wait(
        std::shared_future<void> until, std::promise<mq::platform::ThreadId>* started) {
        started->set_value(mq::platform::current_thread_id());
        until.wait_for(std::chrono::seconds(60));
    }
    [[gnu::noinline]] static void park_in_source_poll(
        std::shared_future<void> until, std::promise<mq::platform::ThreadId>* started) {
        started->set_value(mq::platform::current_thread_id());
        until.wait_for(std::chrono::seconds(60));
    }

    // Returns once the worker has reported its id, so a dump taken afterwards meets it inside the
    // given function. The thread uses this object's future through this, so the object must not
    // move while workers run.
    void start(const std::string& name,
               void (*function)(std::shared_future<void>, std::promise<mq::platform::ThreadId>*)) {
        // Shared: a thread that starts after the limit below still finds its promise.
        auto started = std::make_shared<std::promise<mq::platform::ThreadId>>();
        // Threads and ids grow in step, so ids[0] belongs to the first worker started.
        auto id = started->get_future();
        threads.push_back(mq::platform::start_thread(
            name, [this, function, started] { function(released, started.get()); }));
        // A thread that does not start within the limit leaves a zero id, which fails the test.
        ids.push_back(id.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? id.get()
                                                                                         : 0);
    }
    ~ParkedWorkers() {
        // Release comes before the joins; the other way round each join would wait for the 60 s
        // limit.
        release.set_value();
        for (auto& t : threads) t.join();
    }
};

}  // namespace

TEST_F(DiagnosticsTest, EmergencyDumpShowsEveryNamedThreadInItsFunction) {
    ParkedWorkers workers;
    // The name is far longer than the 15 bytes Linux keeps for a thread and contains an umlaut, so
    // finding it whole in the dump shows that it does not come from the system's shortened copy.
    workers.start("ProcStderr-Vorprüfung (Stufe 1) mit langem Namen",
                  ParkedWorkers::park_in_decoder_wait);
    workers.start("SourceMonitor-Vorprüfung", ParkedWorkers::park_in_source_poll);

    fs::path path = diagnostics_->_write_emergency_thread_dump("manual");
    EXPECT_TRUE(path.filename().string().rfind("thread_dump_emergency_manual_", 0) == 0) << path;
    const std::string dump = read_file(path);
    EXPECT_EQ(dump.rfind("Mediqor 1.4.8\nZeitpunkt: ", 0), 0u) << dump;
    // Reason, heading and first thread section must follow each other directly; an error note in
    // between would break the match.
    EXPECT_NE(dump.find("\nGrund: manual\n\n=== SOFORTDUMP THREAD-STACKS ===\n\n--- Thread "),
              std::string::npos)
        << dump;

    struct Expected {
        std::string name;
        mq::platform::ThreadId id;
        std::string function;
    };
    // MainThread is the thread running this test. Its stack holds the test's name, because gtest
    // builds the class of the test body from it.
    const Expected expected[] = {
        {"ProcStderr-Vorprüfung (Stufe 1) mit langem Namen", workers.ids[0],
         "park_in_decoder_wait"},
        {"SourceMonitor-Vorprüfung", workers.ids[1], "park_in_source_poll"},
        {"MainThread", mq::platform::current_thread_id(),
         "EmergencyDumpShowsEveryNamedThreadInItsFunction"},
    };
    for (const Expected& e : expected) {
        // Searching within one thread's section matters: a search of the whole dump would also
        // succeed if the stacks were listed under the wrong threads.
        std::string section = section_of(
            dump, "--- Thread " + e.name + " | ident=" + std::to_string(e.id) + " ---\n");
        ASSERT_FALSE(section.empty()) << e.name << "\n" << dump;
        EXPECT_NE(section.find(e.function), std::string::npos) << section;
        // File name and line show that addresses were resolved to source positions, which takes
        // debug information in the build.
        EXPECT_NE(section.find("diagnostics_manager_test.cpp\", line "), std::string::npos)
            << section;
    }
}

TEST_F(DiagnosticsTest, CaptureWritesEmergencyThenFullDumpWithContextAndWorkers) {
    // Enters the test's own thread as a worker, so that the section on registered workers has a
    // known name and detail to show.
    registry_->register_current_thread("MainCheckWorker", "Medienprüfung",
                                       ordered_json{{"file", "/m/ä.mkv"}});
    diagnostics_->set_context_provider([] {
        return ordered_json{{"ui_state", "checking"}, {"datei", "ä.mkv"}};
    });

    fs::path full = diagnostics_->capture_all_thread_stacks("manual_abort_request");
    // The reason follows different prefixes in the two names, "thread_dump_emergency_" and
    // "thread_dump_", so this picks out the quick dump alone.
    auto emergencies =
        dumps_with_prefix(logger_->hang_dir(), "thread_dump_emergency_manual_abort_request_");
    ASSERT_EQ(emergencies.size(), 1u);
    ASSERT_EQ(dump_count(), 2u);
    EXPECT_TRUE(full.filename().string().rfind("thread_dump_manual_abort_request_", 0) == 0)
        << full;

    const std::string dump = read_file(full);
    const std::string head = "Mediqor 1.4.8\nZeitpunkt: ";
    ASSERT_EQ(dump.rfind(head, 0), 0u);
    // Covers the part from the reason to the start of the worker list in one piece, which also
    // fixes the order of the sections. ordered_json keeps "ui_state" before "datei", where sorted
    // keys would swap them, and the umlaut is written unescaped.
    const std::string expected_middle =
        "\nGrund: manual_abort_request\nSofortdump: " + emergencies[0].string() +
        "\n\n=== APP-KONTEXT ===\n{\n  \"ui_state\": \"checking\",\n  \"datei\": \"ä.mkv\"\n}\n\n"
        "=== REGISTRIERTE WORKER ===\n{\n  \"created_at\": ";
    EXPECT_NE(dump.find(expected_middle), std::string::npos) << dump;
    EXPECT_NE(dump.find("\"name\": \"MainCheckWorker\""), std::string::npos);
    EXPECT_NE(dump.find("\"file\": \"/m/ä.mkv\""), std::string::npos);
    EXPECT_NE(dump.find("}\n\n=== THREAD-STACKS ===\n\n--- Thread "), std::string::npos) << dump;
    // The log line carries the same path that the caller got back, so a dump can be found from the
    // runtime log.
    EXPECT_NE(read_file(logger_->runtime_log())
                  .find("[WARNING] Thread-Stacks gesichert: " + full.string() + "\n"),
              std::string::npos);
}

TEST_F(DiagnosticsTest, ContextSectionForEachKindOfProvider) {
    struct Case {
        const char* label;
        ContextProvider provider;
        std::string expected;
    };
    // Without a provider the context is an empty object. A result that is not an object is turned
    // into indented JSON text and stored as a string under "context", hence the escaped line
    // breaks. A provider that throws leaves its message under "context_error", and the dump still
    // goes on to the stacks.
    const Case cases[] = {
        {"none", nullptr, "=== APP-KONTEXT ===\n{}\n"},
        {"list",
         [] {
             return ordered_json::array({1, 2});
         },
         "=== APP-KONTEXT ===\n{\n  \"context\": \"[\\n  1,\\n  2\\n]\"\n}\n"},
        {"failing", []() -> ordered_json { throw std::runtime_error("kein Kontext"); },
         "=== APP-KONTEXT ===\n{\n  \"context_error\": \"kein Kontext\"\n}\n"},
    };
    for (const Case& c : cases) {
        diagnostics_->set_context_provider(c.provider);
        // The label doubles as the reason, which gives each case its own file name.
        std::string dump = read_file(diagnostics_->capture_all_thread_stacks(c.label));
        EXPECT_NE(dump.find(c.expected), std::string::npos) << c.label << "\n"
                                                            << dump.substr(0, 400);
        EXPECT_NE(dump.find("=== THREAD-STACKS ==="), std::string::npos) << c.label;
    }
}

TEST_F(DiagnosticsTest, FailingEmergencyDumpReachesTheCaller) {
    // Without its folder the emergency dump cannot be written, and capture passes that error on
    // instead of returning a path.
    fs::remove_all(logger_->hang_dir());
    EXPECT_THROW(diagnostics_->capture_all_thread_stacks(), std::exception);
}

TEST_F(DiagnosticsTest, CapturesOfTwoThreadsRunOneAfterTheOther) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    diagnostics_->set_context_provider([&] {
        // The provider runs in the middle of a capture, so a count above 1 means that two captures
        // overlapped. The yield offers the other threads a chance to get in, which makes a missing
        // lock more likely to show.
        if (++inside > 1) overlapped = true;
        std::this_thread::yield();
        --inside;
        return ordered_json::object();
    });
    std::vector<std::thread> threads;
    for (const char* reason : {"a", "b", "c"}) {
        threads.push_back(mq::platform::start_thread(reason, [this, reason] {
            std::string full = read_file(diagnostics_->capture_all_thread_stacks(reason));
            // Each full dump names the emergency dump of its own capture.
            EXPECT_NE(
                full.find(std::string("Sofortdump: ") +
                          (logger_->hang_dir() / "thread_dump_emergency_").string() + reason + "_"),
                std::string::npos);
        }));
    }
    // overlapped and the folder are final once all three threads are joined; a check before that
    // could pass too early.
    for (auto& t : threads) t.join();
    EXPECT_FALSE(overlapped);
    // Three captures with an emergency and a full dump each.
    EXPECT_EQ(dump_count(), 6u);
}

TEST_F(DiagnosticsTest, InstallingTwiceOpensOneCrashLogAndLogsOnce) {
    diagnostics_->install_global_exception_hooks();
    diagnostics_->install_global_exception_hooks();
    EXPECT_TRUE(diagnostics_->installed());
    EXPECT_TRUE(fs::exists(logger_->log_dir() / "faulthandler.log"));
    std::string log = read_file(logger_->runtime_log());
    const std::string line = "[INFO] Globale Exception-Hooks und faulthandler aktiviert\n";
    ASSERT_NE(log.find(line), std::string::npos);
    // The first and the last place found are the same, so the line is there exactly once despite
    // two installs.
    EXPECT_EQ(log.find(line), log.rfind(line));
}

TEST_F(DiagnosticsTest, UnopenableCrashLogFailsTheInstallButKeepsTheExceptionHandlers) {
    fs::create_directories(logger_->log_dir() / "faulthandler.log");  // a folder in its place
    // The install reports failure and does not count as done, yet the handlers for exceptions stay
    // in force. The thread below shows it: its uncaught exception becomes a log entry under the
    // thread's name instead of ending the process.
    EXPECT_THROW(diagnostics_->install_global_exception_hooks(), std::runtime_error);
    EXPECT_FALSE(diagnostics_->installed());
    mq::platform::start_thread("Helfer", [] { throw std::runtime_error("im Helfer"); }).join();
    const std::string exceptions = read_file(logger_->exception_log());
    EXPECT_NE(exceptions.find("[ERROR] Unbehandelte Exception im Thread 'Helfer'\n"),
              std::string::npos)
        << exceptions;
}

TEST_F(DiagnosticsTest, HeartbeatAgeFollowsTheClock) {
    // Creating the manager counts as the first heartbeat, at 1000.0, so the age starts at zero and
    // not at the clock's value.
    EXPECT_DOUBLE_EQ(diagnostics_->seconds_since_heartbeat(), 0.0);
    now_ = 1003.5;
    EXPECT_DOUBLE_EQ(diagnostics_->seconds_since_heartbeat(), 3.5);
    diagnostics_->heartbeat();
    now_ = 1004.0;
    // Measured from the heartbeat at 1003.5, not from the one at the start: 1004.0 - 1003.5 = 0.5.
    EXPECT_DOUBLE_EQ(diagnostics_->seconds_since_heartbeat(), 0.5);
}

TEST_F(DiagnosticsTest, WatchdogDumpsOncePerTimeoutWhileTheHangLasts) {
    GuiWatchdog watchdog(*diagnostics_, *logger_);
    // One trigger leaves three files: the watchdog's own emergency dump, the emergency dump of the
    // capture that follows, and the full dump. The first two names begin alike, so "gui_hang_2"
    // finds the second by the leading digit of its date stamp, where the first goes on with
    // "watchdog".
    auto files_of_one_trigger = [this] {
        return std::vector<std::size_t>{
            dumps_with_prefix(logger_->hang_dir(), "thread_dump_emergency_gui_hang_watchdog_")
                .size(),
            dumps_with_prefix(logger_->hang_dir(), "thread_dump_emergency_gui_hang_2").size(),
            dumps_with_prefix(logger_->hang_dir(), "thread_dump_gui_hang_").size()};
    };
    struct Step {
        double at;
        std::size_t dumps_per_kind;
    };
    // Heartbeat at 1000.0; the hang triggers past 12.0 s, and again only past 12.0 s later.
    const Step steps[] = {{1012.0, 0}, {1012.1, 1}, {1020.0, 1}, {1024.1, 1}, {1024.2, 2}};
    for (const Step& step : steps) {
        now_ = step.at;
        // Runs a single check on the test's own thread, so the steps need neither the watchdog's
        // thread nor real waiting.
        watchdog.poll_once();
        // Equal counts for all three kinds show that a trigger writes its whole set or nothing.
        EXPECT_EQ(files_of_one_trigger(), std::vector<std::size_t>(3, step.dumps_per_kind))
            << "at " << step.at;
    }
    // A resumed heartbeat ends the hang without a line or dump.
    now_ = 1040.0;
    diagnostics_->heartbeat();
    now_ = 1045.0;
    watchdog.poll_once();
    // Two triggers with three files each. The poll at 1045.0 came 5 s after the new heartbeat and
    // added none.
    EXPECT_EQ(dump_count(), 6u);

    const std::string log = read_file(logger_->runtime_log());
    auto trigger = log.find("[ERROR] GUI-Watchdog ausgelöst: letzter Heartbeat vor 12.1s\n");
    auto written =
        log.find("[WARNING] GUI-Watchdog-Sofortdump geschrieben: " + logger_->hang_dir().string() +
                 "/thread_dump_emergency_gui_hang_watchdog_");
    auto saved = log.find("[WARNING] Thread-Stacks gesichert: ");
    ASSERT_NE(trigger, std::string::npos) << log;
    // Places in the log stand for the order in time: the trigger is noted first, then the quick
    // dump, then the full capture. The quick one is thus already on disk if the full capture gets
    // stuck.
    EXPECT_LT(trigger, written);
    EXPECT_LT(written, saved);
    // The second message gives the age since the last heartbeat, 1024.2 - 1000.0, and not the time
    // since the previous dump.
    EXPECT_NE(log.find("[ERROR] GUI-Watchdog ausgelöst: letzter Heartbeat vor 24.2s\n"),
              std::string::npos);
}

TEST_F(DiagnosticsTest, WatchdogThreadStartsOnceAndLogsItsSettings) {
    // now_ stays at 1000.0 here, so the heartbeat's age is 0 and the running thread finds no
    // reason to dump.
    GuiWatchdog watchdog(*diagnostics_, *logger_, 12.0, 2.0);
    watchdog.start();
    // A second start must leave the running thread alone; the single log line checked below is the
    // sign of that.
    watchdog.start();
    EXPECT_TRUE(watchdog.running());
    std::string log = read_file(logger_->runtime_log());
    const std::string line = "[INFO] GUI-Watchdog gestartet | timeout=12.0s | poll=2.0s\n";
    ASSERT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line));
}

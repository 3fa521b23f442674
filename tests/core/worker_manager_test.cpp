/*
 * Starts real workers through a WorkerManager that shares one logger, one thread registry and one
 * diagnostics manager on a temporary folder. A worker is registered, runs its target and leaves
 * the registry again; the tests follow that path in registry snapshots, in the order of the log
 * lines and in the dump files. The cases are a worker that succeeds, one that throws, one that
 * throws while its dump cannot be written, and a shutdown with a willing and an unwilling worker.
 * The logs are read after the worker has been joined or shutdown has returned.
 */
#include "core/worker_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/debug_logger.h"
#include "core/diagnostics_manager.h"
#include "core/thread_registry.h"
#include "dump_files.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace mq::core;

namespace {

// Positions of `needles` in `text`, each searched after the previous one; npos when missing.
std::vector<std::size_t> positions_in_order(const std::string& text,
                                            const std::vector<std::string>& needles) {
    std::vector<std::size_t> out;
    std::size_t from = 0;
    for (const auto& needle : needles) {
        // After the first missing needle the remaining ones are reported as npos too, so a failed
        // check points at the place where the order broke.
        std::size_t at = from == std::string::npos ? std::string::npos : text.find(needle, from);
        out.push_back(at);
        // The search goes on behind the match, so a needle listed twice needs two occurrences:
        // "ab", "ab" in "abab" gives 0 and 2, in "abc" 0 and npos.
        from = at == std::string::npos ? std::string::npos : at + needle.size();
    }
    return out;
}

class WorkerManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = std::make_unique<DebugLogger>(base_);
        registry_ = std::make_unique<ThreadRegistry>(*logger_);
        diagnostics_ = std::make_unique<DiagnosticsManager>(*logger_, *registry_);
        workers_ = std::make_unique<WorkerManager>(*logger_, *diagnostics_, *registry_);
    }

    // Members are destroyed from the bottom up, so the manager goes first and the folder last,
    // after the logger that writes into it.
    TempDir temp_;
    const fs::path base_ = temp_.path();
    std::unique_ptr<DebugLogger> logger_;
    std::unique_ptr<ThreadRegistry> registry_;
    std::unique_ptr<DiagnosticsManager> diagnostics_;
    std::unique_ptr<WorkerManager> workers_;
};

// Kept out of line so that the function has its own stack frame and its name can show up in the
// stack text the failing test looks for.
[[gnu::noinline]] void failing_check_step() {
    throw std::runtime_error("Datei verschwunden");
}

}  // namespace

TEST_F(WorkerManagerTest, SuccessfulWorkerWritesFourLinesAndIsRegisteredWhileItRuns) {
    nlohmann::ordered_json seen;
    // The snapshot is taken inside the target, which shows that registration comes before the
    // target runs. seen needs no lock, because the test reads it after join.
    WorkerThread worker =
        workers_->start_worker([&] { seen = registry_->snapshot()["workers"]; }, "PreviewWorker",
                               "Vorschau", nlohmann::ordered_json{{"file", "/m/a.mkv"}});
    worker.join();
    EXPECT_FALSE(worker.running());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["name"], "PreviewWorker");
    EXPECT_EQ(seen[0]["metadata"]["file"], "/m/a.mkv");
    EXPECT_TRUE(registry_->snapshot()["workers"].empty());

    const std::string log = read_file(logger_->runtime_log());
    for (std::size_t at : positions_in_order(
             log, {"[INFO] Thread registriert: PreviewWorker | ident=", " | purpose=Vorschau\n",
                   "[INFO] Worker gestartet: PreviewWorker | purpose=Vorschau\n",
                   "[INFO] Worker erfolgreich beendet: PreviewWorker\n",
                   "[INFO] Thread beendet: PreviewWorker | ident="})) {
        EXPECT_NE(at, std::string::npos) << log;
    }
    EXPECT_FALSE(fs::exists(logger_->exception_log()));
}

TEST_F(WorkerManagerTest, FailingWorkerLeavesRecordsAndDumpsInOrderAndLeavesTheRegistry) {
    workers_->start_worker(failing_check_step, "MainCheckWorker", "Medienprüfung").join();
    EXPECT_TRUE(registry_->snapshot()["workers"].empty());

    const std::string exceptions = read_file(logger_->exception_log());
    // The repeated needles are searched behind the second heading, so one stack text cannot
    // satisfy both records: the worker layer and the thread layer each have to log the exception.
    auto records = positions_in_order(
        exceptions, {"[ERROR] Unbehandelte Exception im Worker MainCheckWorker\n",
                     "failing_check_step", "std::runtime_error: Datei verschwunden\n",
                     "[ERROR] Unbehandelte Exception im Thread 'MainCheckWorker'\n",
                     "failing_check_step", "std::runtime_error: Datei verschwunden\n"});
    for (std::size_t at : records) EXPECT_NE(at, std::string::npos) << exceptions;
    EXPECT_NE(exceptions.find("Stack beim Auslösen"), std::string::npos);

    const std::string runtime = read_file(logger_->runtime_log());
    // The first dump is written while the worker is still registered, the second after its end
    // line; the lists_worker flags below rest on this order.
    auto lines = positions_in_order(
        runtime,
        {"Worker gestartet: MainCheckWorker",
         "Thread-Stacks gesichert: " +
             (logger_->hang_dir() / "thread_dump_worker_exception_MainCheckWorker_").string(),
         "Thread beendet: MainCheckWorker",
         "Thread-Stacks gesichert: " +
             (logger_->hang_dir() / "thread_dump_unhandled_thread_exception_MainCheckWorker_")
                 .string()});
    for (std::size_t at : lines) EXPECT_NE(at, std::string::npos) << runtime;
    EXPECT_EQ(runtime.find("Worker erfolgreich beendet"), std::string::npos);

    struct DumpCase {
        std::string prefix;
        bool lists_worker;
    };
    const DumpCase dumps[] = {{"thread_dump_worker_exception_MainCheckWorker_", true},
                              {"thread_dump_unhandled_thread_exception_MainCheckWorker_", false}};
    for (const DumpCase& d : dumps) {
        // substr(12) drops "thread_dump_", so "thread_dump_worker_exception_..." is looked up as
        // "thread_dump_emergency_worker_exception_...". The full prefix does not match the
        // emergency files, hence two separate counts of one.
        ASSERT_EQ(
            dumps_with_prefix(logger_->hang_dir(), "thread_dump_emergency_" + d.prefix.substr(12))
                .size(),
            1u)
            << d.prefix;
        auto full = dumps_with_prefix(logger_->hang_dir(), d.prefix);
        ASSERT_EQ(full.size(), 1u) << d.prefix;
        const std::string text = read_file(full[0]);
        const auto workers = text.find("=== REGISTRIERTE WORKER ===");
        const auto stacks = text.find("=== THREAD-STACKS ===");
        ASSERT_LT(workers, stacks);
        // The search stays between the two headings, so a name that turns up among the stacks does
        // not count as being listed.
        const bool listed =
            text.substr(workers, stacks - workers).find("\"name\": \"MainCheckWorker\"") !=
            std::string::npos;
        EXPECT_EQ(listed, d.lists_worker) << d.prefix;
    }
}

TEST_F(WorkerManagerTest, FailingDumpDoesNotReplaceTheWorkersOwnException) {
    // With the dump folder gone the dump fails, and that failure is logged between the two records
    // of the original exception, which must still reach the thread layer.
    fs::remove_all(logger_->hang_dir());
    workers_->start_worker(failing_check_step, "MainCheckWorker").join();
    const std::string exceptions = read_file(logger_->exception_log());
    auto records = positions_in_order(
        exceptions, {"Unbehandelte Exception im Worker MainCheckWorker\n", "Datei verschwunden",
                     "Thread-Dump für Worker MainCheckWorker fehlgeschlagen\n",
                     "Unbehandelte Exception im Thread 'MainCheckWorker'\n",
                     "std::runtime_error: Datei verschwunden\n"});
    for (std::size_t at : records) EXPECT_NE(at, std::string::npos) << exceptions;
    EXPECT_TRUE(registry_->snapshot()["workers"].empty());
}

// Shutdown triggers the stop tokens and joins: a worker that looks at its token ends at once.
// A worker that ignores it is named in the log and ends later on its own, after the manager,
// the registry and the logger are gone, without touching them (the sanitizer build would see
// it); what it uses it owns.
TEST_F(WorkerManagerTest, ShutdownStopsAndJoinsAndAStragglerTouchesNothingThatIsGone) {
    using namespace std::chrono_literals;
    WorkerThread polite =
        workers_->start_worker(WorkerManager::StoppableTarget([](std::stop_token stop) {
                                   while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
                               }),
                               "PoliteWorker");
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    WorkerThread stubborn = workers_->start_worker(
        [release, finished] {
            // Bounds the life of the thread if the test ends early and release is not set.
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!*release && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            *finished = true;
        },
        "StubbornWorker");
    EXPECT_EQ(workers_->live_workers(), 2u);

    const auto begin = std::chrono::steady_clock::now();
    workers_->shutdown(300ms);
    // Well under the 30 s deadline of the stubborn worker, so shutdown gave up after its own
    // time-out rather than waiting the worker out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_FALSE(polite.running());
    EXPECT_TRUE(stubborn.running());
    EXPECT_EQ(workers_->live_workers(), 0u);
    EXPECT_THROW(workers_->start_worker([] {}, "LateWorker"), std::runtime_error);
    const std::string log = read_file(logger_->runtime_log());
    EXPECT_NE(
        log.find("[WARNING] Worker noch aktiv nach Join-Timeout beim Beenden: StubbornWorker"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("Worker erfolgreich beendet: PoliteWorker"), std::string::npos);

    // Torn down against the order of SetUp, so that an object goes before those it refers to.
    workers_.reset();
    diagnostics_.reset();
    registry_.reset();
    logger_.reset();
    *release = true;
    // Release, not the deadline, has to end the worker: these 5 s are over long before the 30 s
    // are.
    EXPECT_TRUE(stubborn.wait_for(5s));
    EXPECT_TRUE(*finished);
}

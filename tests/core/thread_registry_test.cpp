/*
 * Checks a registry in which threads enter and remove themselves, which gives its entries as JSON
 * and writes a line to the runtime log for each entry and removal. Entries belong to the calling
 * thread, so a test that wants two workers has to start a second thread. Each test gets its own
 * temporary folder, logger and registry, which keeps the log free of lines from other tests.
 */
#include "core/thread_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/debug_logger.h"
#include "platform/thread_start.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using mq::core::DebugLogger;
using mq::core::ThreadRegistry;
using nlohmann::ordered_json;

namespace {

class ThreadRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = std::make_unique<DebugLogger>(base_);
        registry_ = std::make_unique<ThreadRegistry>(*logger_);
    }
    // The order matters both ways: base_ is read from temp_, and at the end the registry goes
    // first, then the logger it was built on, then the folder with the log.
    TempDir temp_;
    const fs::path base_ = temp_.path();
    std::unique_ptr<DebugLogger> logger_;
    std::unique_ptr<ThreadRegistry> registry_;
};

}  // namespace

TEST_F(ThreadRegistryTest, EmptySnapshot) {
    ordered_json snap = registry_->snapshot();
    ASSERT_EQ(snap.size(), 2u);
    // ordered_json keeps the order of insertion, so the first key can be checked.
    EXPECT_EQ(snap.begin().key(), "created_at");
    EXPECT_EQ(snap["created_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(snap["workers"], ordered_json::array());
}

TEST_F(ThreadRegistryTest, SnapshotListsWorkersInRegistrationOrder) {
    registry_->register_current_thread("MainCheckWorker", "Medienprüfung",
                                       ordered_json{{"file", "/m/a.mkv"}, {"mode", "Schnell"}});
    std::thread other([&] { registry_->register_current_thread("PreviewWorker"); });
    // The thread has ended before the snapshot is taken, and its entry is still expected: entries
    // stay until the thread unregisters itself.
    other.join();

    ordered_json workers = registry_->snapshot()["workers"];
    ASSERT_EQ(workers.size(), 2u);
    const ordered_json& first = workers[0];
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"thread_ident", "name", "purpose", "metadata",
                                              "runtime_seconds"}));
    EXPECT_EQ(first["thread_ident"], mq::platform::current_thread_id());
    EXPECT_EQ(first["name"], "MainCheckWorker");
    EXPECT_EQ(first["purpose"], "Medienprüfung");
    EXPECT_EQ(first["metadata"]["file"], "/m/a.mkv");
    EXPECT_GE(first["runtime_seconds"].get<double>(), 0.0);
    EXPECT_EQ(workers[1]["name"], "PreviewWorker");
    // Purpose and metadata were left out, and still appear as an empty string and an empty object,
    // so readers find the same keys in both entries.
    EXPECT_EQ(workers[1]["purpose"], "");
    EXPECT_EQ(workers[1]["metadata"], ordered_json::object());
    EXPECT_NE(workers[1]["thread_ident"], first["thread_ident"]);
}

// The thread id identifies the entry, so the second call replaces the first. The log, in contrast,
// keeps a line for both.
TEST_F(ThreadRegistryTest, RegisterTwiceKeepsOneEntryWithTheSecondName) {
    registry_->register_current_thread("A", "eins");
    registry_->register_current_thread("B", "zwei");
    ordered_json workers = registry_->snapshot()["workers"];
    ASSERT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers[0]["name"], "B");
    std::string log = read_file(logger_->runtime_log());
    const auto id = std::to_string(mq::platform::current_thread_id());
    EXPECT_NE(log.find("[INFO] Thread registriert: A | ident=" + id + " | purpose=eins\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[INFO] Thread registriert: B | ident=" + id + " | purpose=zwei\n"),
              std::string::npos)
        << log;
}

TEST_F(ThreadRegistryTest, UnregisterRemovesAndLogsOnlyRegisteredThreads) {
    registry_->unregister_current_thread();
    // Even the log's existence is checked: neither building the logger nor an unregister without
    // an entry may create it.
    EXPECT_FALSE(fs::exists(logger_->runtime_log()));

    registry_->register_current_thread("Worker");
    registry_->unregister_current_thread();
    // Repeated on purpose: with the entry gone, this call must not log a second end.
    registry_->unregister_current_thread();
    EXPECT_TRUE(registry_->snapshot()["workers"].empty());
    std::string log = read_file(logger_->runtime_log());
    const std::string ended = "[INFO] Thread beendet: Worker | ident=" +
                              std::to_string(mq::platform::current_thread_id()) + "\n";
    ASSERT_NE(log.find(ended), std::string::npos) << log;
    // The first and the last match are at the same place, so the line occurs exactly once.
    EXPECT_EQ(log.find(ended), log.rfind(ended));
}

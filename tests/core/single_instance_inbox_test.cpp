/*
 * Checks a lock-file guard that admits one holder per folder, the choice of a file path from
 * command-line arguments, an inbox folder that stores one path per file, and a queue filled from
 * another thread. The file tests work on real files in a TempDir, which is wiped before and after
 * use. Entry ages are made by setting write times, so no test has to wait.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/inbox.h"
#include "core/message_queue.h"
#include "core/single_instance.h"

namespace mq::core {
namespace {

namespace fs = std::filesystem;

// Named after the process and the running test, so it must be created inside a test, where
// current_test_info is not null. Two in one test would share a folder, and the second would wipe
// the first one's files.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("mq_si_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Replaces existing content and closes the file before returning. It creates no folders and
// reports no failure, so the parent folder must exist.
void touch(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p, std::ios::binary) << text;
}

TEST(SingleInstanceGuard, SecondGuardIsRefusedUntilTheFirstReleases) {
    TempDir dir;
    // Both guards live in one process, so the lock has to clash between two objects, not just
    // between processes. Declared after dir, they are destroyed before the folder is removed.
    SingleInstanceGuard first(dir.path), second(dir.path);
    EXPECT_TRUE(first.acquire_single_instance());
    EXPECT_FALSE(second.acquire_single_instance());
    first.release_single_instance();
    first.release_single_instance();  // harmless twice
    EXPECT_TRUE(second.acquire_single_instance());
    EXPECT_TRUE(fs::exists(dir.path / "mediqor.lock"));
}

TEST(SingleInstanceGuard, UnusableFolderRunsWithoutGuard) {
    TempDir dir;
    touch(dir.path / "file");
    SingleInstanceGuard guard(dir.path / "file" / "sub");  // cannot be created under a file
    // True here means "go on", not "lock owned"; only held() tells the two apart.
    EXPECT_TRUE(guard.acquire_single_instance());
    EXPECT_FALSE(guard.held());
}

TEST(SingleInstanceGuard, LockFolderPrefersRuntimeDir) {
    TempDir dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because setenv may invalidate the pointer from getenv. Afterwards old only
    // tells whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    EXPECT_EQ(single_instance_lock_folder("/user/data"), dir.path);
    ::setenv("XDG_RUNTIME_DIR", (dir.path / "missing").c_str(), 1);
    EXPECT_EQ(single_instance_lock_folder("/user/data"), fs::path("/user/data"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(single_instance_lock_folder("/user/data"), fs::path("/user/data"));
    if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(ExtractArgvFilePath, TakesFirstExistingRegularFile) {
    TempDir dir;
    const auto video = dir.path / "clip.mp4";
    const auto other = dir.path / "first.mkv";
    touch(video);
    touch(other);
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> expected;
    };
    // In the second row first.mkv exists but is passed over as a value of --source-probe, while -x
    // does not swallow the path behind it. A folder and a missing file are skipped, and outer
    // blanks and quotes are stripped.
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--source-probe", other.string(), "5", video.string()}, video.string()},
        {{"-x", video.string()}, video.string()},
        {{dir.path.string(), (dir.path / "nope.mp4").string(), video.string()}, video.string()},
        {{"  \"" + video.string() + "\"  "}, video.string()},
        {{"--flag"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_argv_file_path(c.args), c.expected);
}

TEST(Inbox, WriteCreatesOneCompleteEntryAndNoTemporaryFile) {
    TempDir dir;
    const std::string path = "/media/Filme/Größe \"x\".mkv";
    ASSERT_TRUE(write_inbox_path(dir.path, path));
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.path / "inbox")) files.push_back(e.path());
    // One file also proves that no temporary file was left behind, and it guards the access to
    // files[0].
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.size(), 32u + 5u);
    // The first character that is not a lower-case hex digit is the dot at index 32, so the name
    // is 32 digits plus the five characters of ".path".
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 32u);
    EXPECT_TRUE(name.ends_with(".path"));
    std::ifstream in(files[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), path);
}

TEST(Inbox, WriteFailsWhenTheFolderCannotExist) {
    TempDir dir;
    // A regular file stands where the data folder should be, so no inbox can be created below it;
    // the result must be false, not an exception.
    touch(dir.path / "data");
    EXPECT_FALSE(write_inbox_path(dir.path / "data", "/x.mp4"));
}

TEST(Inbox, EntryNamesAndOrder) {
    EXPECT_TRUE(is_inbox_entry_name("abc.path"));
    EXPECT_TRUE(is_inbox_entry_name("ABC.PATH"));
    EXPECT_FALSE(is_inbox_entry_name("abc.path.bak"));
    EXPECT_FALSE(is_inbox_entry_name(".abc.tmp"));

    TempDir dir;
    // touch makes no folders, so get_inbox_dir has to create the inbox for the files below to
    // exist.
    const auto inbox = get_inbox_dir(dir.path);
    const auto now = fs::file_time_type::clock::now();
    touch(inbox / "b.path", " \"/second.mp4\" \n");
    touch(inbox / "a.PATH", "/first.mp4");
    touch(inbox / ".c.tmp");
    // b.path was created first but is made the younger one, 1 s against 2 s, so a.PATH has to come
    // first by write time.
    fs::last_write_time(inbox / "b.path", now - std::chrono::seconds(1));
    fs::last_write_time(inbox / "a.PATH", now - std::chrono::seconds(2));
    const auto entries = inbox_entries_oldest_first(inbox);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].filename(), "a.PATH");
    EXPECT_EQ(read_inbox_entry(entries[1]), "/second.mp4");
}

TEST(Inbox, StaleEntriesOlderThanSixtySecondsAreRemoved) {
    TempDir dir;
    const auto inbox = get_inbox_dir(dir.path);
    const auto now = fs::file_time_type::clock::now();
    touch(inbox / "old.path");
    touch(inbox / "fresh.path");
    touch(inbox / "old.tmp");
    // 61 s and 59 s enclose the limit of 60 s. The same now is passed to the cleanup, so the
    // test's own run time does not shift the ages.
    fs::last_write_time(inbox / "old.path", now - std::chrono::seconds(61));
    fs::last_write_time(inbox / "fresh.path", now - std::chrono::seconds(59));
    fs::last_write_time(inbox / "old.tmp", now - std::chrono::seconds(600));
    cleanup_stale_inbox_entries(dir.path, now);
    EXPECT_FALSE(fs::exists(inbox / "old.path"));
    EXPECT_TRUE(fs::exists(inbox / "fresh.path"));
    EXPECT_TRUE(fs::exists(inbox / "old.tmp")) << "temporary files are not entries";
}

TEST(MessageQueue, DrainKeepsOrderAcrossThreads) {
    MessageQueue<int> queue;
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i) queue.push(i);
    });
    std::vector<int> seen;
    // A drain may return nothing or only part of the numbers, so batches are appended until all
    // 1000 have arrived.
    while (seen.size() < 1000) {
        auto batch = queue.drain();
        seen.insert(seen.end(), batch.begin(), batch.end());
    }
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program.
    producer.join();
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_FALSE(queue.try_pop().has_value());
}

}  // namespace
}  // namespace mq::core

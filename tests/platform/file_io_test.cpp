/*
 * Tests reading with a size cap, reading parts of a file, replacing a file atomically, removing
 * leftover temporaries and shortening long names. The FileIo tests work on real files, links and
 * FIFOs in a fresh folder that SetUp makes and TearDown removes. Reads that could block go through
 * within_a_second, whose callers must release a stuck reader before they ask for its result. The
 * FileNameFit test needs no folder, as it compares strings only.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/file_name_fit.h"

namespace mq::platform {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "mq_file_io_XXXXXX").string();
        // mkdtemp replaces the Xs inside the string it is given, so the pattern must be writable;
        // dir keeps its own copy of the finished name.
        dir = mkdtemp(pattern.data());
    }
    void TearDown() override {
        // With an error code remove_all reports a failed clean-up there instead of throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path write(const std::string& name, const std::string& content) const {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(dir / name, std::ios::binary) << content;
        return dir / name;
    }
    static std::string content_of(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

// Runs `read` on its own thread and gives it one second; a reader that blocks fails the test
// (the caller unblocks it afterwards).
template <typename Fn>
auto within_a_second(Fn read) {
    // The future must reach the caller even after a failed wait: the destructor of a std::async
    // future waits for its thread, so dropping it here would hang on a blocked reader.
    auto pending = std::async(std::launch::async, read);
    EXPECT_EQ(pending.wait_for(std::chrono::seconds(1)), std::future_status::ready)
        << "the read blocked";
    return pending;
}

TEST_F(FileIo, ReadsOnlyRegularFilesUpToTheCapWithoutBlocking) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    fs::create_directory(dir / "folder");
    // The cap of 100 bytes is inclusive: 100 bytes are read, 101 are refused as too large rather
    // than cut short.
    write("exact", std::string(100, 'x'));
    write("over", std::string(101, 'x'));
    write("empty", "");
    fs::create_symlink(dir / "exact", dir / "link_to_regular");
    struct Case {
        const char* name;
        const char* code;  // nullptr: read
        std::size_t size;
    };
    const Case cases[] = {
        {"exact", nullptr, 100},           {"empty", nullptr, 0},
        {"link_to_regular", nullptr, 100}, {"over", READ_TOO_LARGE, 0},
        {"fifo", READ_NOT_REGULAR, 0},     {"zero", READ_NOT_REGULAR, 0},
        {"folder", READ_NOT_REGULAR, 0},   {"missing", READ_MISSING, 0},
    };
    for (const Case& c : cases) {
        auto pending = within_a_second([&] { return read_regular_file(dir / c.name, 100); });
        // A zero wait only asks whether the read has finished. Without this step get() would wait
        // without end for a reader stuck on a FIFO that nobody writes to.
        if (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            // Release a reader stuck on the FIFO so the test can end.
            std::ofstream(fifo) << "";
        }
        const auto read = pending.get();
        if (c.code == nullptr) {
            ASSERT_TRUE(read.ok()) << c.name << ": " << read.error().message;
            EXPECT_EQ(read->size(), c.size) << c.name;
        } else {
            ASSERT_FALSE(read.ok()) << c.name;
            EXPECT_EQ(read.error().code, c.code) << c.name;
            // The message has to name the file, not only carry the code.
            EXPECT_NE(read.error().message.find(c.name), std::string::npos) << c.name;
        }
    }
}

// The reader of parts of a file (media heads, box walks, hashes) opens as the whole-file reader
// does: a FIFO, a device or a folder is refused at once; a file reads at any offset, and its
// identity tells it from a file renamed over its name.
TEST_F(FileIo, PartReaderRefusesWhatIsNoFileAndTellsFilesApart) {
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero");
    // The dot names the test folder itself and so covers the directory case.
    for (const char* name : {"fifo", "zero", "."}) {
        auto pending = within_a_second([&] { return read_file_head(dir / name, 16); });
        if (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            std::ofstream(fifo) << "";
        }
        const auto head = pending.get();
        ASSERT_FALSE(head.ok()) << name;
        EXPECT_EQ(head.error().code, READ_NOT_REGULAR) << name;
    }
    EXPECT_EQ(ReadableFile::open(dir / "missing").error().code, READ_MISSING);

    const fs::path film = write("film.mp4", "0123456789");
    auto file = ReadableFile::open(film);
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(file->size(), 10u);
    EXPECT_EQ(*file->read_at(3, 4), "3456");
    // A read that runs past the end gives what is there, here the last 2 of 10 bytes, and one that
    // starts beyond the end gives an empty text, not an error.
    EXPECT_EQ(*file->read_at(8, 100), "89");
    EXPECT_EQ(*file->read_at(50, 4), "");
    EXPECT_EQ(read_file_head(film, 4).value_or(""), "0123");
    std::string blocks;
    int count = 0;
    // Ten bytes in blocks of 4 arrive as 4, 4 and 2, hence three calls; the last block may be
    // shorter.
    ASSERT_TRUE(read_file_blocks(film, 4, [&](std::string_view block) {
        blocks += block;
        ++count;
    }));
    EXPECT_EQ(blocks, "0123456789");
    EXPECT_EQ(count, 3);

    const FileIdentity first = file->identity();
    EXPECT_EQ(identity_from_text(identity_text(first)), first);
    EXPECT_FALSE(identity_from_text("1 2 3"));
    EXPECT_FALSE(identity_from_text("1 2 3 4 5"));
    EXPECT_EQ(ReadableFile::open(film)->identity(), first);
    // The new file has the same name, size and content, so none of these can tell the two apart.
    // Both files exist at once before the rename, so they cannot share an inode.
    fs::rename(write("other.mp4", "0123456789"), film);
    EXPECT_NE(ReadableFile::open(film)->identity(), first);
}

TEST_F(FileIo, AtomicWriteKeepsTheReplacedFilesMode) {
    const fs::path file = write("settings.json", "old");
    // The mode is 0600 first and 0744 below. Two different modes show that the mode comes from the
    // replaced file, since one fixed mode for new files could match only one of them.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(write_file_atomically(file, "new").ok());
    EXPECT_EQ(content_of(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(write_file_atomically(file, "newer").ok());
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(FileIo, AtomicWriteThroughALinkReplacesTheTargetAndKeepsTheLink) {
    fs::create_directory(dir / "dotfiles");
    const fs::path target = write("dotfiles/settings.json", "old");
    const fs::path link = dir / "settings.json";
    fs::create_symlink("dotfiles/settings.json", link);  // relative, as users make them
    const fs::path chain = dir / "chain.json";
    // The write has to follow two links, chain.json to settings.json to dotfiles/settings.json.
    // The last step is relative and counts from the folder that holds the link, not from the
    // working directory.
    fs::create_symlink(link, chain);

    ASSERT_TRUE(write_file_atomically(chain, "new").ok());
    EXPECT_TRUE(fs::is_symlink(chain));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(content_of(target), "new");

    // A dangling link into an existing folder creates its target.
    fs::create_symlink("dotfiles/later.json", dir / "later.json");
    ASSERT_TRUE(write_file_atomically(dir / "later.json", "made").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "later.json"));
    EXPECT_EQ(content_of(dir / "dotfiles" / "later.json"), "made");

    // A link to a device or into a missing folder is replaced itself: the device is never
    // touched.
    fs::create_symlink("/dev/null", dir / "device.json");
    fs::create_symlink(dir / "nowhere" / "x.json", dir / "nowhere.json");
    for (const char* name : {"device.json", "nowhere.json"}) {
        ASSERT_TRUE(write_file_atomically(dir / name, "plain").ok()) << name;
        EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(content_of(dir / name), "plain") << name;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    // No temporary file stays behind anywhere.
    for (const auto& folder : {dir, dir / "dotfiles"}) {
        // Both folders are searched because a write through a link could leave its temporary
        // beside the link or beside the target.
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(is_own_temporary_name(entry.path().filename().string())) << entry.path();
        }
    }
}

TEST_F(FileIo, LeftoverTemporariesOfOurNamingAreRemovedWhenOld) {
    const std::string hex(32, 'a');
    // One fixed time serves both for the file stamps and for the clean-up call, so the ages are
    // exactly five minutes or zero however slowly the test runs.
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        std::string name;
        bool old;
        bool removed;
    };
    // A name counts as ours when it starts with a dot and ends in 32 lowercase hex digits and
    // .tmp. The near misses each break one part of this: 31 digits, capital letters, text after
    // .tmp or no leading dot. The last case has a fitting name but is too young.
    const Case cases[] = {
        {".mq-" + hex + ".tmp", true, true},
        {".mediqor_settings.json." + hex + ".tmp", true, true},  // an earlier version's
        {"." + hex + ".tmp", true, true},                        // an inbox entry being written
        {".mq-" + std::string(31, 'a') + ".tmp", true, false},
        {"x.mq-" + hex + ".tmp", true, false},
        {".mediqor_settings.json." + hex + ".tmp.keep", true, false},
        {".mediqor_settings.json." + std::string(31, 'a') + ".tmp", true, false},
        {".mediqor_settings.json." + std::string(32, 'A') + ".tmp", true, false},
        {"mediqor_settings.json." + hex + ".tmp", true, false},
        {"download.tmp", true, false},
        {"mediqor_settings.json", true, false},
        {".module_sources.json." + hex + ".tmp", false, false},  // a write in progress
    };
    for (const Case& c : cases) {
        const fs::path file = write(c.name, "partial");
        fs::last_write_time(file, c.old ? now - std::chrono::minutes(5) : now);
    }
    fs::create_directory(dir / ("." + std::string(32, 'b') + ".tmp"));  // not a file

    EXPECT_EQ(remove_leftover_temporaries(dir, now), 3u);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir / ("." + std::string(32, 'b') + ".tmp")));

    // A write killed before its rename leaves exactly such a file.
    const fs::path target = dir / "tool.json";
    fs::path left;
    // The callback is handed the path of the temporary and returns an error, which makes the whole
    // write fail while the temporary stays on disk. Its name must be one that the clean-up
    // recognises, or such files would pile up.
    ASSERT_FALSE(write_file_atomically(target, "x",
                                       [&](const fs::path& temporary, const fs::path&) -> Status {
                                           left = temporary;
                                           return make_error("test", "killed");
                                       })
                     .ok());
    EXPECT_TRUE(is_own_temporary_name(left.filename().string())) << left;
}

TEST_F(FileIo, NamesUpToTheFileSystemsLimitSaveAndLeaveNoTemporary) {
    const std::size_t limit = file_name_limit(dir);
    // The names below rely on this: the first is 250 bytes long, and limit - 4 - 240 is unsigned
    // and would wrap around for a limit under 244. With a limit of 255 it gives 11 letters.
    ASSERT_GE(limit, 250u);
    std::string chinese;  // 80 characters of 3 bytes
    for (int i = 0; i < 40; ++i) chinese += "视频";
    const std::string names[] = {
        std::string(246, 'a') + ".pdf",                        // 250 bytes
        std::string(limit - 4, 'b') + ".pdf",                  // exactly the limit
        std::string(limit - 4 - 240, 'c') + chinese + ".pdf",  // the limit, mostly Chinese
    };
    for (const std::string& name : names) {
        ASSERT_LE(name.size(), limit);
        ASSERT_TRUE(write_file_atomically(dir / name, "first").ok()) << name.size();
        // The second write replaces an existing file of the same length. A temporary named by
        // adding to the full name would go over the limit here.
        const Status again = write_file_atomically(dir / name, "second");
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_EQ(content_of(dir / name), "second");
    }
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        EXPECT_FALSE(is_own_temporary_name(entry.path().filename().string())) << entry.path();
    }
    // One entry for each name also shows that no name was shortened into another and nothing else
    // was left in the folder.
    EXPECT_EQ(files, std::size(names));
}

TEST(FileNameFit, CutsTheHeadAtACharacterBoundaryAndKeepsTheTail) {
    const std::string zh = "视";  // 3 bytes
    // The limit counts bytes of head and tail together. With limit 12 and a 4-byte tail, 8 bytes
    // are left for the head: two characters take 6 and a third would need 9, so the result has 10
    // bytes. In the _MAP_1_X.pdf case the tail takes 12 of 15 bytes, and of the 3 left only "ab"
    // can be used.
    struct Case {
        std::string head, tail;
        std::size_t limit;
        std::string want;
    } cases[] = {
        {"kurz", ".pdf", 255, "kurz.pdf"},  // fits: unchanged
        {std::string(300, 'a'), ".pdf", 255, std::string(251, 'a') + ".pdf"},
        {zh + zh + zh, ".pdf", 12, zh + zh + ".pdf"},  // 10 bytes, not 12
        {zh + zh + zh, ".pdf", 9, zh + ".pdf"},        // never half a character
        {"ab" + zh, "_MAP_1_X.pdf", 15, "ab_MAP_1_X.pdf"},
        {"abc", "toolongtail", 5, "abctoolongtail"},  // tail alone too long
        {"", ".pdf", 3, ".pdf"},
    };
    for (const Case& c : cases) {
        // The result can be longer than the limit: when the tail alone does not fit, head and tail
        // come back joined and uncut, as with "abc" and "toolongtail", 14 bytes for a limit of 5.
        const std::string got = fit_file_name(c.head, c.tail, c.limit);
        EXPECT_EQ(got, c.want) << c.head.size() << " " << c.limit;
    }
}

}  // namespace
}  // namespace mq::platform

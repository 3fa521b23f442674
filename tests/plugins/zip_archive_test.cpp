/*
 * Builds small archives with ZipWriter, reads them back with ZipReader and checks what lands on
 * disk. A writer is closed before its file is opened for reading, and extraction takes the raw
 * member names and turns them into paths below the target folder. Some tests patch the bytes of a
 * finished archive to see how extraction copes with false sizes and damaged data. The fixture
 * gives each test its own temporary folder.
 */
#include "plugins/zip_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using mq::plugins::safe_member_path;
using mq::plugins::ZipReader;
using mq::plugins::ZipWriter;

namespace {

class ZipArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps parallel runs apart. Ids get reused, so leftovers under
        // the same name are cleared before the folder is made.
        dir_ = fs::temp_directory_path() /
               ("mq_zip_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path dir_;
};

// Backslashes count as separators, and drive letters, leading slashes, "." and ".." are dropped
// rather than resolved: "a/../../b" gives "a/b", not "b". A name with nothing left gives an empty
// path.
TEST(SafeMemberPath, DropsEverythingThatCouldLeaveTheFolder) {
    struct Case {
        const char* member;
        const char* expected;
    } cases[] = {
        {"pkg/bin/ffmpeg.exe", "pkg/bin/ffmpeg.exe"},
        {"pkg\\bin\\ffmpeg.exe", "pkg/bin/ffmpeg.exe"},
        {"/etc/passwd", "etc/passwd"},
        {"C:/Windows/x.dll", "Windows/x.dll"},
        {"C:\\Windows\\x.dll", "Windows/x.dll"},
        {"//server/share/x", "server/share/x"},
        {"a/../../b", "a/b"},
        {"..\\..\\b", "b"},
        {"./a/./b", "a/b"},
        {"..", ""},
        {"/", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(safe_member_path(c.member).generic_string(), c.expected) << c.member;
}

TEST_F(ZipArchiveTest, WritesAndReadsEntriesWithKinds) {
    auto writer = ZipWriter::create(dir_ / "a.zip");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->add_directory("pkg").ok());
    ASSERT_TRUE(writer->add_bytes("pkg/bin/tool", "#!/bin/sh\n", 0755).ok());
    ASSERT_TRUE(writer->add_symlink("pkg/bin/link", "/etc/passwd").ok());
    ASSERT_TRUE(writer->close().ok());

    auto reader = ZipReader::open(dir_ / "a.zip");
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    ASSERT_EQ(reader->entries().size(), 3u);
    EXPECT_TRUE(reader->entries()[0].is_directory);
    EXPECT_EQ(reader->entries()[0].name, "pkg/");
    EXPECT_FALSE(reader->entries()[1].is_symlink);
    EXPECT_TRUE(reader->entries()[2].is_symlink);
}

TEST_F(ZipArchiveTest, ExtractionMakesNoLinksAndSetsExecutableBit) {
    auto writer = ZipWriter::create(dir_ / "a.zip");
    ASSERT_TRUE(writer.ok());
    // Stored as 0644, yet the owner's execute bit is expected below, so the extractor has to set
    // it itself.
    ASSERT_TRUE(writer->add_bytes("pkg\\bin\\tool", "payload", 0644).ok());
    ASSERT_TRUE(writer->add_symlink("pkg/bin/link", "/etc/passwd").ok());
    ASSERT_TRUE(writer->add_bytes("/abs/x", "x").ok());
    ASSERT_TRUE(writer->add_bytes("C:/drive/y", "y").ok());
    ASSERT_TRUE(writer->close().ok());
    auto reader = ZipReader::open(dir_ / "a.zip");
    ASSERT_TRUE(reader.ok());
    fs::path out = dir_ / "extract";
    ASSERT_TRUE(
        reader->extract_members({"pkg\\bin\\tool", "pkg/bin/link", "/abs/x", "C:/drive/y"}, out)
            .ok());

    EXPECT_EQ(slurp(out / "pkg/bin/tool"), "payload");
    EXPECT_TRUE((fs::status(out / "pkg/bin/tool").permissions() & fs::perms::owner_exec) !=
                fs::perms::none);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(out / "pkg/bin/link")));
    // A link member becomes a plain file holding the link's target as text, so nothing in the
    // output points outside the folder.
    EXPECT_EQ(slurp(out / "pkg/bin/link"), "/etc/passwd");
    EXPECT_EQ(slurp(out / "abs/x"), "x");
    EXPECT_EQ(slurp(out / "drive/y"), "y");
}

TEST_F(ZipArchiveTest, ExtractionReplacesAPlantedLinkInsteadOfFollowingIt) {
    auto writer = ZipWriter::create(dir_ / "a.zip");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->add_bytes("victim", "new").ok());
    ASSERT_TRUE(writer->close().ok());
    fs::path out = dir_ / "extract";
    fs::create_directories(out);
    std::ofstream(dir_ / "outside") << "old";
    // The link sits where the member will be written; simply opening that path for writing would
    // follow it and overwrite the outside file.
    fs::create_symlink(dir_ / "outside", out / "victim");
    auto reader = ZipReader::open(dir_ / "a.zip");
    ASSERT_TRUE(reader->extract_members({"victim"}, out).ok());
    EXPECT_EQ(slurp(dir_ / "outside"), "old");
    EXPECT_EQ(slurp(out / "victim"), "new");
}

// A member that declares a small size but unpacks to much more stops at the cap.
TEST_F(ZipArchiveTest, ExtractionStopsAtTheMemberCapWhateverTheMemberDeclares) {
    auto writer = ZipWriter::create(dir_ / "bomb.zip");
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->add_bytes("big.bin", std::string(1 << 20, '\0')).ok());
    ASSERT_TRUE(writer->close().ok());
    std::string bytes = slurp(dir_ / "bomb.zip");
    auto declare_small = [&](std::size_t at) {
        ASSERT_LE(at + 4, bytes.size());
        // The explicit length is needed because the literal holds zero bytes; 0x64 comes first as
        // ZIP numbers are little-endian.
        bytes.replace(at, 4, std::string("\x64\0\0\0", 4));  // 100 bytes
    };
    declare_small(22);  // the local header's uncompressed size
    // The size stands a second time in the central directory, whose header is found by its
    // signature; with one member the first hit is the one wanted.
    const std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    declare_small(central + 24);
    std::ofstream(dir_ / "bomb.zip", std::ios::binary | std::ios::trunc) << bytes;

    auto reader = ZipReader::open(dir_ / "bomb.zip");
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    EXPECT_EQ(reader->entries()[0].size, 100u);
    // The declared 100 bytes fit under the 4096 cap, so checking the header alone would let the
    // member through; the limit has to count bytes as they are unpacked.
    EXPECT_FALSE(reader->extract_members({"big.bin"}, dir_ / "out", 4096).ok());
    std::error_code ec;
    // On an error file_size returns the largest value, so a missing file fails as well: the part
    // written up to the cap has to be there.
    EXPECT_LE(fs::file_size(dir_ / "out" / "big.bin", ec), 4096u);
}

TEST_F(ZipArchiveTest, DamagedArchivesGiveTextsOfADamagedArchive) {
    std::ofstream(dir_ / "not.zip") << "this is no archive at all, just text";
    auto not_zip = ZipReader::open(dir_ / "not.zip");
    ASSERT_FALSE(not_zip.ok());
    EXPECT_NE(not_zip.error().message.find("File is not a zip file"), std::string::npos);

    auto writer = ZipWriter::create(dir_ / "crc.zip");
    // Stored without compression, the text appears literally in the archive and can be found and
    // changed there.
    writer->store_uncompressed(true);
    ASSERT_TRUE(writer->add_bytes("f.txt", "ABCDEFGHIJKLMNOPQRSTUVWXYZ").ok());
    ASSERT_TRUE(writer->close().ok());
    std::string bytes = slurp(dir_ / "crc.zip");
    auto at = bytes.find("ABCDEFGHIJ");
    ASSERT_NE(at, std::string::npos);
    // One letter is swapped for another, so sizes and offsets still fit and just the checksum is
    // wrong; opening therefore succeeds and extraction reports it.
    bytes[at] = 'Z';
    std::ofstream(dir_ / "crc.zip", std::ios::binary) << bytes;
    auto reader = ZipReader::open(dir_ / "crc.zip");
    ASSERT_TRUE(reader.ok());
    auto status = reader->extract_members({"f.txt"}, dir_ / "out");
    ASSERT_FALSE(status.ok());
    // The update error test sorts such a text under invalid_archive, so the two wordings have to
    // stay in step.
    EXPECT_NE(status.error().message.find("Bad CRC"), std::string::npos) << status.error().message;
}

}  // namespace

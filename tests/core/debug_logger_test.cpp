/*
 * Tests the file logger against real files in a temporary folder. A line goes through level, stamp
 * and target to one of three logs, each of which is cut, rotated and reopened on its own. Longer
 * reports go to separate dump files with generated names, by default in the hangs folder. The last
 * tests throw from helper functions and check that the exception record holds the stack of the
 * throw rather than that of the handler. Loggers are made inside the test bodies, since the
 * constructor already creates folders and may throw.
 */
#include "core/debug_logger.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/constants.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using mq::core::_DEBUG_LOG_MAX_BYTES;
using mq::core::DebugLogger;

namespace {

// Replaces earlier content, so the file ends up exactly this many bytes long; the rotation test
// depends on sizes that are right to the byte.
void fill_file(const fs::path& path, std::uintmax_t bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(bytes, 'x');
}

class DebugLoggerTest : public ::testing::Test {
protected:
    // Must stay before base_, whose initialiser reads it. The folder also outlives the loggers,
    // which are locals of the test bodies.
    TempDir temp_;
    const fs::path base_ = temp_.path();
};

// Pattern for the stamp and the blank after it. Tests append level and text, and where they match
// the whole file, an extra line or a second stamp makes them fail.
const char* kStamp = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] )";

}  // namespace

TEST_F(DebugLoggerTest, CreatesLogAndDumpFolders) {
    DebugLogger logger(base_ / "nested" / "data");
    EXPECT_EQ(logger.log_dir(), base_ / "nested" / "data" / "logs");
    EXPECT_TRUE(fs::is_directory(logger.hang_dir()));
    EXPECT_EQ(logger.hang_dir(), logger.log_dir() / "hangs");
    // The constructor makes the folders, but a log file appears with its first line.
    EXPECT_FALSE(fs::exists(logger.runtime_log()));
}

TEST_F(DebugLoggerTest, CreationFailureReachesTheCreator) {
    fs::create_directories(base_);
    fill_file(base_ / "logs", 1);  // a file where the folder should be
    // The plain file called logs stands in the way of the folder, and the constructor lets the
    // error out instead of carrying on without a place to write.
    EXPECT_THROW(DebugLogger logger(base_), fs::filesystem_error);
}

TEST_F(DebugLoggerTest, LinesGoToTheirTargetWithStampAndUpperCaseLevel) {
    DebugLogger logger(base_);
    struct Case {
        std::string level, target;
        fs::path file;
        std::string expected_level;
    };
    // Levels are given in mixed case to show that they are written in capitals. The last row names
    // an unknown target, which ends up in the runtime log.
    const Case cases[] = {
        {"INFO", "runtime", logger.runtime_log(), "INFO"},
        {"warning", "exceptions", logger.exception_log(), "WARNING"},
        {"Error", "subprocess", logger.subprocess_log(), "ERROR"},
        {"INFO", "no-such-target", logger.runtime_log(), "INFO"},
    };
    for (const Case& c : cases) {
        // The first and last rows share the runtime log, so it is emptied between them; the full
        // match below allows just one line in the file.
        fs::remove(c.file);
        logger.write(c.level, "Nachricht für " + c.target, c.target);
        std::string pattern = std::string(kStamp) + R"(\[)" + c.expected_level + R"(\] )" +
                              RE2::QuoteMeta("Nachricht für " + c.target) + "\n";
        EXPECT_TRUE(RE2::FullMatch(read_file(c.file), pattern))
            << c.target << ": " << read_file(c.file);
    }
    logger.info("i");
    logger.warning("w", "subprocess");
    logger.error("e", "exceptions");
    EXPECT_NE(read_file(logger.runtime_log()).find("[INFO] i\n"), std::string::npos);
    EXPECT_NE(read_file(logger.subprocess_log()).find("[WARNING] w\n"), std::string::npos);
    EXPECT_NE(read_file(logger.exception_log()).find("[ERROR] e\n"), std::string::npos);
}

TEST_F(DebugLoggerTest, MultiLineMessageHasOneStamp) {
    DebugLogger logger(base_);
    logger.info("eins\nzwei\ndrei");
    std::string pattern = std::string(kStamp) + R"(\[INFO\] eins\nzwei\ndrei\n)";
    EXPECT_TRUE(RE2::FullMatch(read_file(logger.runtime_log()), pattern));
}

// A tool that printed 100 MB into one message leaves one bounded entry, cut between characters.
TEST_F(DebugLoggerTest, AnEntryIsCutToItsBound) {
    DebugLogger logger(base_);
    std::string flood(100u << 20, 'x');
    // Puts the two bytes of "ä" on either side of the bound: the first is the last byte that fits,
    // the second is one too many. A plain cut would leave half a character, so the logger has to
    // step back, and an "x" stands before the marker.
    flood.replace(DebugLogger::MAX_ENTRY_BYTES - 1, 2, "\xC3\xA4");
    logger.info(flood);
    const std::string text = read_file(logger.runtime_log());
    // The 100 spare bytes leave room for the stamp, the level and the cut marker.
    EXPECT_LT(text.size(), DebugLogger::MAX_ENTRY_BYTES + 100);
    const std::string end = "x\n...[gekürzt]...\n";
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST_F(DebugLoggerTest, RotatesOnceTheFileHasReachedTheLimit) {
    DebugLogger logger(base_);
    const fs::path backup = fs::path(logger.runtime_log()).concat(".1");

    // One byte below the limit the line is still appended, because the size is checked before
    // writing. A log can therefore grow past the limit by its last entry.
    fill_file(logger.runtime_log(), _DEBUG_LOG_MAX_BYTES - 1);
    logger.info("still appended");
    EXPECT_FALSE(fs::exists(backup));
    EXPECT_GT(fs::file_size(logger.runtime_log()), _DEBUG_LOG_MAX_BYTES);

    // Exactly at the limit the file is full: the next line moves it to ".1" and starts a new one.
    fill_file(logger.runtime_log(), _DEBUG_LOG_MAX_BYTES);
    fill_file(backup, 10);  // an older backup is replaced
    fill_file(logger.subprocess_log(), _DEBUG_LOG_MAX_BYTES);
    logger.info("new file");
    // The backup has the full size and not 10 bytes more, so the older one was replaced rather
    // than extended.
    EXPECT_EQ(fs::file_size(backup), _DEBUG_LOG_MAX_BYTES);
    std::string fresh = read_file(logger.runtime_log());
    EXPECT_TRUE(RE2::FullMatch(fresh, std::string(kStamp) + R"(\[INFO\] new file\n)")) << fresh;
    // The other logs rotate only when they receive a line themselves.
    EXPECT_EQ(fs::file_size(logger.subprocess_log()), _DEBUG_LOG_MAX_BYTES);
    EXPECT_FALSE(fs::exists(fs::path(logger.subprocess_log()).concat(".1")));
    logger.info("x", "subprocess");
    EXPECT_EQ(fs::file_size(fs::path(logger.subprocess_log()).concat(".1")), _DEBUG_LOG_MAX_BYTES);
}

// The file stays open between lines; one removed from outside is made again for the next line.
TEST_F(DebugLoggerTest, LogFileRemovedBetweenLinesIsMadeAgain) {
    DebugLogger logger(base_);
    logger.info("first");
    // On POSIX systems an open handle goes on writing into a removed file that no name leads to.
    // The logger has to notice the loss, or "second" would vanish.
    fs::remove(logger.runtime_log());
    logger.info("second");
    const std::string text = read_file(logger.runtime_log());
    EXPECT_TRUE(RE2::FullMatch(text, std::string(kStamp) + R"(\[INFO\] second\n)")) << text;
}

TEST_F(DebugLoggerTest, DeletedLogFolderLosesLinesAndHangDumpsButOtherDumpsRecreateIt) {
    DebugLogger logger(base_);
    fs::remove_all(logger.log_dir());
    logger.info("lost");
    EXPECT_FALSE(fs::exists(logger.log_dir()));
    // A dump named thread_dump_x belongs in the hangs folder, which is not made anew, so the call
    // throws, whereas info above loses its line silently. The next call names its own folder and
    // gets it created, parents included.
    EXPECT_THROW(logger.write_text_dump("thread_dump_x", "content"), std::exception);
    fs::path path = logger.write_text_dump("support", "content", "exports", ".txt");
    EXPECT_EQ(path.parent_path(), logger.log_dir() / "exports");
    EXPECT_EQ(read_file(path), "content");
}

TEST_F(DebugLoggerTest, DumpNamesAreSafeAndNeverOverwriteEachOther) {
    DebugLogger logger(base_);
    fs::path first = logger.write_text_dump("thread_dump_gui_hang", "eins");
    EXPECT_EQ(first.parent_path(), logger.hang_dir());
    // The name is made of the given prefix, date, time to the second and the default ending
    // ".log".
    EXPECT_TRUE(
        RE2::FullMatch(first.filename().string(), R"(thread_dump_gui_hang_\d{8}_\d{6}\.log)"))
        << first;

    // A stage label from the interface may hold anything; it must stay one file name.
    std::vector<fs::path> paths;
    for (int i = 0; i < 3; ++i) {
        // The umlaut, blank, slash and colon turn into underscores while dots and hyphens stay, so
        // "Vorprüfung ../a:b" becomes "Vorpr_fung_.._a_b". Without the slash the dots cannot lead
        // out of the folder.
        paths.push_back(logger.write_text_dump("worker_exception_ProcStderr-Vorprüfung ../a:b",
                                               std::to_string(i)));
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(paths[i].parent_path(), logger.hang_dir());
        // Three dumps may fall within one second and then share a stamp; the optional number at
        // the end keeps them apart. Reading each one back shows that no later dump took its place.
        EXPECT_TRUE(RE2::FullMatch(
            paths[i].filename().string(),
            R"(worker_exception_ProcStderr-Vorpr_fung_\.\._a_b_\d{8}_\d{6}(_\d+)?\.log)"))
            << paths[i];
        EXPECT_EQ(read_file(paths[i]), std::to_string(i));
    }
}

namespace {
// Depth 2 puts the throw three calls deep. noinline keeps the function as a frame of its own, so
// its name can be found in the stack.
[[gnu::noinline]] void throw_from_parser(int depth) {
    if (depth > 0) {
        throw_from_parser(depth - 1);
        return;
    }
    throw std::invalid_argument("kaputte Eingabe");
}
}  // namespace

TEST_F(DebugLoggerTest, ExceptionRecordShowsTheStackOfTheThrow) {
    DebugLogger logger(base_);
    try {
        throw_from_parser(2);
    } catch (...) {
        // Has to be called inside the handler: the logger is handed no exception object and works
        // from the one being handled.
        logger.exception("Fehler beim Lesen");
    }
    std::string log = read_file(logger.exception_log());
    EXPECT_TRUE(
        RE2::PartialMatch(log, std::string("^") + kStamp + R"(\[ERROR\] Fehler beim Lesen\n)"))
        << log;
    EXPECT_NE(log.find("Stack beim Auslösen"), std::string::npos) << log;
    EXPECT_NE(log.find("throw_from_parser"), std::string::npos) << log;
    EXPECT_NE(log.find("debug_logger_test.cpp"), std::string::npos) << log;
    EXPECT_NE(log.find("std::invalid_argument: kaputte Eingabe"), std::string::npos) << log;
    // The innermost frame is the throw, and the record ends with the type line.
    EXPECT_LT(log.rfind("throw_from_parser"), log.find("std::invalid_argument"));
}

namespace {
// Here stoi throws from within the standard library, so the stack must be recorded for throws
// outside the program's own code too. noinline keeps this caller visible in it.
[[gnu::noinline]] int parse_number_in_library(const std::string& text) {
    return std::stoi(text);
}
}  // namespace

TEST_F(DebugLoggerTest, ExceptionThrownInsideTheRuntimeLibraryKeepsItsThrowStack) {
    DebugLogger logger(base_);
    try {
        parse_number_in_library("keine Zahl");
    } catch (...) {
        logger.exception("Fehler");
    }
    std::string log = read_file(logger.exception_log());
    EXPECT_NE(log.find("Stack beim Auslösen"), std::string::npos) << log;
    EXPECT_NE(log.find("parse_number_in_library"), std::string::npos) << log;
    EXPECT_NE(log.find("std::invalid_argument: stoi"), std::string::npos) << log;
}

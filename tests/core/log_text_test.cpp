/*
 * Checks how text of unknown encoding is made fit for the log: log_text replaces invalid UTF-8,
 * and log_name also escapes control characters. The last test sends such text through a real
 * DebugLogger and reads the files back.
 */
#include "core/log_text.h"

#include <gtest/gtest.h>

#include "core/debug_logger.h"
#include "support/temp_dir.h"

namespace mq::core {
namespace {

TEST(LogText, InvalidBytesBecomeQuestionMarksAndValidTextStays) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"Grösse 李 \xF0\x9F\x95\x98", "Grösse 李 \xF0\x9F\x95\x98"},
        {"Film\xFF.mkv", "Film?.mkv"},
        {"cut \xE2\x82", "cut ??"},    // a sequence cut at the end
        {"\xC0\xAF", "??"},            // overlong "/"
        {"\xED\xA0\x80", "???"},       // a UTF-16 surrogate
        {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
        {"\x80 lone", "? lone"},       // a continuation byte without a lead
        {"\xE4\xB8\xAD\xFF\xE4\xB8\xAD", "中?中"},
    };
    for (const Case& c : cases) EXPECT_EQ(log_text(c.in), c.out) << c.in;
}

TEST(LogText, NamesNeverSplitALine) {
    EXPECT_EQ(log_name("a\nb\r\tc\x01\x7F.mkv"), "a\\nb\\r\\tc\\x01\\x7f.mkv");
    // Existing backslashes are not doubled, so the escaped form cannot be turned back into the
    // name with certainty.
    EXPECT_EQ(log_name("C:\\Videos\\Film ä.mkv"), "C:\\Videos\\Film ä.mkv");
}

// The debug log file holds valid UTF-8 whatever bytes a message carries.
TEST(LogText, DebugLogFilesAreValidUtf8) {
    TempDir tmp;
    {
        DebugLogger logger(tmp.path());
        // After its line break the name imitates the head of a log entry. Escaping the break keeps
        // it inside the one real entry.
        logger.info("Datei: " + log_name("/media/Film\xFF\n[2026-01-01 00:00:00] [ERROR] x.mkv"));
        logger.write_text_dump("dump", "bytes \xFE\xFF end");
    }
    const std::string runtime = read_file(tmp / "logs/runtime.log");
    EXPECT_NE(runtime.find("Datei: /media/Film?\\n[2026-01-01 00:00:00] [ERROR] x.mkv\n"),
              std::string::npos)
        << runtime;
    EXPECT_EQ(std::count(runtime.begin(), runtime.end(), '\n'), 1);
    // log_text leaves valid UTF-8 unchanged, so equality shows that the file holds no invalid
    // byte.
    EXPECT_EQ(log_text(runtime), runtime);
    for (const auto& entry : std::filesystem::directory_iterator(tmp / "logs/hangs")) {
        EXPECT_EQ(read_file(entry.path()), "bytes ?? end");
    }
}

}  // namespace
}  // namespace mq::core

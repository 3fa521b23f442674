/*
 * Builds a feedback package from a log full of personal details and searches the members of the
 * finished zip for them. The package code knows redaction only as two callbacks, and here the
 * reports code is plugged into them. That is why the test is compiled only where
 * MQ_HAVE_REPORTS_REDACTION is defined.
 */
#ifdef MQ_HAVE_REPORTS_REDACTION
#include <gtest/gtest.h>

#include <fstream>

#include "campaign/tester_feedback.h"
#include "plugins/zip_archive.h"
#include "reports/redaction.h"
#include "test_https_server.h"

namespace mq::campaign {
namespace {

namespace fs = std::filesystem;

// The package's logs and system information go through the support pack's rules.
TEST(FeedbackRedaction, LogsCarryNoHomeUserHostOrAddresses) {
    testing::ScratchDir dir("redaction");
    // A fixed identity keeps the result independent of the account and machine that run the test.
    reports::RedactionIdentity who;
    who.home = "/home/alice";
    who.names = {"alice"};
    who.host = "alice-pc";
    FeedbackRedaction redaction{
        [] { return std::string("Rechner: alice-pc"); },
        [who](const std::string& text) { return reports::redact_text(text, true, true, who); }};
    fs::create_directories(dir / "logs");
    // The temporary stream closes at the end of this statement, so the log is on disk before the
    // package is built.
    std::ofstream(dir / "logs" / "runtime.log")
        << "open /home/alice/Videos/film.mkv as alice on alice-pc via fe80::1:2:3:4 "
           "mac 00-1A-2B-3C-4D-5E\n";
    FeedbackPackInput input;
    input.outbox_dir = dir / "out";
    input.journal = dir / "none.jsonl";
    input.log_dir = dir / "logs";
    input.tester_id = "MQ-1";
    input.stamp = "20260101_000000";
    auto built = build_feedback_pack(input, json::object(), redaction);
    ASSERT_TRUE(built) << built.error().message;
    auto reader = plugins::ZipReader::open(*built);
    ASSERT_TRUE(reader);
    for (const char* member : {"logs/runtime.log", "system/system_info.log"}) {
        const plugins::ZipEntry* entry = reader->find(member);
        ASSERT_NE(entry, nullptr) << member;
        ASSERT_TRUE(reader->extract_entry(*entry, dir / "m"));
        std::ifstream in(dir / "m");
        std::string text(std::istreambuf_iterator<char>(in), {});
        // Since "alice" is also part of the host name, its absence covers "alice-pc" too.
        for (const char* secret : {"/home/alice", "alice", "fe80::1:2:3:4", "00-1A-2B-3C-4D-5E"}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << member << ": " << text;
        }
    }
}

}  // namespace
}  // namespace mq::campaign
#endif

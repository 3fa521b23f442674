/*
 * Follows feedback from raw answers to the handover: ratings and texts are normalised, joined with
 * optional parts into a payload, zipped with redacted logs, and passed on by opening a folder and
 * a mail draft. PackFixture gives its tests a scratch folder and a fixed stamp, so the name of the
 * zip is known in advance. Source files must be written before the build, which reads them from
 * disk. A simple word replacement stands for the redaction rules, and a function that records its
 * targets stands for the desktop, so no mail program starts.
 */
#include "campaign/tester_feedback.h"

#include <gtest/gtest.h>

#include <fstream>

#include "plugins/zip_archive.h"
#include "test_https_server.h"

namespace mq::campaign {
namespace {

namespace fs = std::filesystem;

// Ratings are held between 0 and 5: 7 becomes 5 and -1 becomes 0, as do null and missing ones.
// Unknown keys such as "extra" and "other" are dropped. Comparing the dumped text also fixes the
// order of the keys.
TEST(TesterFeedback, NormalisesRatingsAndTexts) {
    NormalizedFeedback n = normalize_feedback(
        json{{"workflow", 7}, {"usability", -1}, {"support", nullptr}, {"extra", 3}},
        json{{"best", "gut"}, {"other", "x"}});
    EXPECT_EQ(n.ratings.dump(),
              R"({"workflow":5,"usability":0,"performance":0,"support":0,"recommendation":0})");
    EXPECT_EQ(n.free_text.dump(), R"({"best":"gut","improve":"","notes":""})");
    json draft = feedback_draft_record(json::object(), json::object(), "t");
    // A draft without attachments still carries the key, with an empty list.
    EXPECT_EQ(draft["attachments"], json::array());
}

TEST(TesterFeedback, PayloadKeysAndOptionalParts) {
    FeedbackPayloadInput input;
    input.tester_id = "MQ-1";
    input.diversity = {
        {"pruefungen", 2},          {"containers", {"mkv"}},      {"vcodecs", json::array()},
        {"acodecs", json::array()}, {"ampel_classes", {"gruen"}}, {"pruef_ok", false}};
    json plain = build_feedback_payload(input);
    EXPECT_FALSE(plain.contains("testset"));
    EXPECT_FALSE(plain.contains("score"));
    // The input has pruef_ok, but it must not travel with the payload.
    EXPECT_FALSE(plain["diversity"].contains("pruef_ok"));
    // Zero of zero is not a pass, although both numbers are equal; 8 of 8 further down is. The
    // results were not given and become an empty list.
    input.testset = json{{"passed", 0}, {"total", 0}};
    input.score = 42;
    json full = build_feedback_payload(input);
    EXPECT_EQ(full["testset"]["pass"], false);
    EXPECT_EQ(full["testset"]["results"], json::array());
    // The keys are collected in document order, so the comparison fails if a part is missing,
    // added or moved.
    std::vector<std::string> keys;
    for (const auto& [key, value] : full.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"tester_id", "email", "app_version", "language",
                                              "created_at", "ratings", "free_text", "testset",
                                              "diversity", "score"}));
    input.testset = json{{"passed", 8}, {"total", 8}};
    EXPECT_EQ(build_feedback_payload(input)["testset"]["pass"], true);
}

TEST(TesterFeedback, MailtoEncodesEveryFieldByte) {
    // The body holds &, =, @ and ?, which would start or split fields in a mailto link if they
    // stayed bare. The letter ä becomes its two UTF-8 bytes, %C3%A4, and the line break %0A.
    std::string url = feedback_mailto("team@example.org", "Mediqor Tester-Feedback",
                                      "Hallo ä\nDatei a_b.zip&cc=x@y.z?");
    EXPECT_EQ(url,
              "mailto:team@example.org?subject=Mediqor%20Tester-Feedback&body=Hallo%20%C3%A4%0A"
              "Datei%20a_b.zip%26cc%3Dx%40y.z%3F");
    // An address cannot add a field either.
    EXPECT_EQ(feedback_mailto("a@b.c?bcc=evil@x.y", "", "").find("?bcc"), std::string::npos);
}

struct PackFixture : ::testing::Test {
    testing::ScratchDir dir{"feedback"};
    // Returns a new value on each call, so a test can alter its own copy, as the one with the
    // blocked outbox does.
    FeedbackPackInput input() {
        FeedbackPackInput in;
        in.outbox_dir = dir / "tester_feedback";
        in.journal = dir / "tester_journal.jsonl";
        in.log_dir = dir / "logs";
        in.tester_id = "MQ-ABC";
        in.stamp = "20260611_140322";
        // Two earlier submissions make this the third, which is the submit_count read back from
        // feedback.json.
        in.earlier_submissions = 2;
        return in;
    }
    FeedbackRedaction redaction() {
        return {[] { return std::string("host=secret-host"); },
                [](const std::string& text) {
                    std::string out = text;
                    // Searches from the start after each replacement. It ends because "<x>" cannot
                    // become part of another "secret".
                    for (std::size_t at; (at = out.find("secret")) != std::string::npos;) {
                        out.replace(at, 6, "<x>");
                    }
                    return out;
                }};
    }
};

TEST_F(PackFixture, MembersInOrderRedactedAndTested) {
    fs::create_directories(dir / "logs" / "thread_dumps");
    std::ofstream(dir / "tester_journal.jsonl") << "{\"stage\":\"full\"}\n";
    // Written before the current log, yet the package must list runtime.log first.
    std::ofstream(dir / "logs" / "runtime.log.1") << "old secret";
    // The byte 0xFF is not valid UTF-8 and must arrive as U+FFFD, the bytes EF BF BD, next to the
    // redacted word.
    std::ofstream(dir / "logs" / "runtime.log") << "secret \xff line";
    // Neither this file nor the dump in the subfolder may appear among the members.
    std::ofstream(dir / "logs" / "notes.txt") << "no";
    std::ofstream(dir / "logs" / "thread_dumps" / "dump.log") << "no";
    auto built = build_feedback_pack(input(), json{{"tester_id", "MQ-ABC"}}, redaction());
    ASSERT_TRUE(built) << built.error().message;
    EXPECT_EQ(built->filename(), "Mediqor_Tester_MQ-ABC_20260611_140322.zip");
    // The outbox must hold the zip and nothing else, so no half-written or temporary file is left
    // behind.
    std::vector<std::string> rest;
    for (const auto& e : fs::directory_iterator(input().outbox_dir)) {
        rest.push_back(e.path().filename().string());
    }
    EXPECT_EQ(rest, (std::vector<std::string>{"Mediqor_Tester_MQ-ABC_20260611_140322.zip"}));

    auto reader = plugins::ZipReader::open(*built);
    ASSERT_TRUE(reader);
    std::vector<std::string> names;
    for (const auto& e : reader->entries()) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"feedback.json", "sessions/tester_journal.jsonl",
                                               "system/system_info.log", "logs/runtime.log",
                                               "logs/runtime.log.1"}));
    // Dereferences the result of find directly, so ask only for members that are in the package.
    auto read = [&](const std::string& member) {
        fs::path out = dir / "member";
        EXPECT_TRUE(reader->extract_entry(*reader->find(member), out));
        std::ifstream in(out, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(json::parse(read("feedback.json"))["submit_count"], 3);
    EXPECT_EQ(read("system/system_info.log"), "host=<x>-host");
    EXPECT_EQ(read("logs/runtime.log"), "<x> \xEF\xBF\xBD line");
}

TEST_F(PackFixture, FailuresLeaveNoPackageAndMissingPartsAreTolerated) {
    // Both callbacks throw. The system information is then replaced by a fixed sentence, while a
    // log that cannot be redacted is left out and not packed as it is.
    FeedbackRedaction broken{
        []() -> std::string { throw std::runtime_error("no info"); },
        [](const std::string&) -> std::string { throw std::runtime_error("no redaction"); }};
    fs::create_directories(dir / "logs");
    std::ofstream(dir / "logs" / "runtime.log") << "x";
    auto built = build_feedback_pack(input(), json::object(), broken);
    ASSERT_TRUE(built);
    auto reader = plugins::ZipReader::open(*built);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->entries().size(), 2u);  // no journal, no unredactable log
    fs::path out = dir / "info";
    ASSERT_TRUE(reader->extract_entry(*reader->find("system/system_info.log"), out));
    std::ifstream in(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "(System-Info nicht verfügbar)");

    // An outbox that cannot be created: an error and nothing to transmit.
    std::ofstream(dir / "blocker") << "file";
    FeedbackPackInput blocked = input();
    // The parent of this path is a regular file, so the folder cannot be created whatever rights
    // the test runs with.
    blocked.outbox_dir = dir / "blocker" / "tester_feedback";
    EXPECT_FALSE(build_feedback_pack(blocked, json::object(), redaction()));
}

TEST(TesterFeedback, OpenerFailureIsNotATransmission) {
    std::vector<std::string> opened;
    // Records the target before it fails, so the test can see what was tried.
    DesktopOpener failing = [&](const std::string& target, std::stop_token) -> Status {
        opened.push_back(target);
        return make_error("exit", "xdg-open endete mit 3");
    };
    TransmitOutcome outcome =
        transmit_feedback("/out/Mediqor_Tester_X_1.zip", "team@example.org", "S", "B", failing);
    EXPECT_FALSE(outcome.mail_opened);
    EXPECT_EQ(outcome.outbox, fs::path("/out"));
    EXPECT_EQ(outcome.admin_email, "team@example.org");
    // The folder that holds the zip is tried first, and its failure does not stop the attempt to
    // open the mail.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "/out");
    // A search at position 0 compares the start of the link and leaves open what follows the body
    // text.
    EXPECT_EQ(opened[1].rfind("mailto:team@example.org?subject=S&body=B", 0), 0u);

    DesktopOpener working = [](const std::string&, std::stop_token) -> Status { return Ok{}; };
    EXPECT_TRUE(transmit_feedback("/out/p.zip", "team@example.org", "S", "B", working).mail_opened);

    // Each call adds one to the count, from none to 1 to 2, and replaces the time. The draft stays
    // in the block.
    json block = mark_feedback_submitted(json{{"feedback_draft", json::object()}}, "now");
    block = mark_feedback_submitted(block, "later");
    EXPECT_EQ(feedback_submit_count(block), 2);
    EXPECT_EQ(block["feedback_submitted_at"], "later");
    EXPECT_TRUE(block.contains("feedback_draft"));
}

}  // namespace
}  // namespace mq::campaign

/*
 * Checks the journal file of one JSON object per line, and the figures computed from its entries.
 * Entries are appended to a file in a scratch folder and read back, which shows the size limit and
 * the treatment of damaged lines. The score tests skip the file: they pass entries straight to
 * compute_diversity and its result on to compute_score.
 */
#include "campaign/tester_journal.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_https_server.h"

namespace mq::campaign {
namespace {

// Fixes the time, the rating and the duration of 1.26 s, so a test names only the fields it cares
// about.
json entry(const std::string& stage, std::optional<std::string> container = std::nullopt,
           std::optional<std::string> vcodec = std::nullopt) {
    return journal_entry({stage, container, vcodec, std::nullopt, "gruen", "Ausgeglichen", 1.26},
                         "2026-06-11T14:03:22+02:00");
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The duration 1.26 is written as 1.3, and a codec that is not known appears as null instead of
// being left out.
TEST(TesterJournal, EntryKeysInOrderWithOneDecimal) {
    EXPECT_EQ(entry("full", "mkv", "h264").dump(),
              R"({"ts":"2026-06-11T14:03:22+02:00","stage":"full","container":"mkv",)"
              R"("vcodec":"h264","acodec":null,"ampel":"gruen","cpu_mode":"Ausgeglichen",)"
              R"("dauer_s":1.3,"source":"own"})");
}

TEST(TesterJournal, KeepsTheNewestLinesAndSkipsABrokenOne) {
    testing::ScratchDir dir("journal");
    TesterJournal journal(dir / "tester_journal.jsonl");
    EXPECT_TRUE(journal.read().empty());
    // One entry more than the journal keeps: number 0 drops out, and 1 to 1000 remain.
    for (int i = 0; i < 1001; ++i) {
        json e = entry("integrity");
        e["n"] = i;
        ASSERT_TRUE(journal.append(e));
    }
    std::vector<json> entries = journal.read();
    ASSERT_EQ(entries.size(), 1000u);
    EXPECT_EQ(entries.front()["n"], 1);
    EXPECT_EQ(entries.back()["n"], 1000);
    std::string text = slurp(journal.path());
    // Without the final line break the next entry would be joined to this line.
    EXPECT_EQ(text.back(), '\n');

    // A hand-edited line with bytes that are not UTF-8, one that is not JSON and one that is
    // not an object: skipped by the reader, and later appends still work.
    std::ofstream(journal.path(), std::ios::binary | std::ios::trunc)
        << entry("full").dump() << "\n{\"stage\":\"\xff\xfe\"}\n{broken\n[1]\n\n";
    ASSERT_TRUE(journal.append(entry("diagnostic")));
    entries = journal.read();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["stage"], "full");
    EXPECT_EQ(entries[1]["stage"], "diagnostic");
    // Only our entries' bytes are changed: the broken lines stay for the user to see.
    EXPECT_NE(slurp(journal.path()).find("{broken\n"), std::string::npos);
}

TEST(TesterJournal, ContainerTokens) {
    testing::ScratchDir dir("tokens");
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    // The four bytes of the EBML signature, which Matroska and WebM share, under a name whose
    // ending tells nothing.
    auto mkv = write("a.bin", std::string("\x1a\x45\xdf\xa3") + std::string(12, '\0'));
    auto plain = write("b.MOV", std::string(16, 'x'));
    EXPECT_EQ(journal_container_token(mkv, std::string("WebM")), "webm");
    EXPECT_EQ(journal_container_token(mkv, std::string("Matroska")), "mkv");
    // The prober's name of the whole family says nothing about WebM: every MKV carries it.
    EXPECT_EQ(journal_container_token(mkv, std::string("Matroska / WebM")), "mkv");
    EXPECT_EQ(journal_container_token(mkv, std::string("matroska,webm")), "mkv");
    // A prober's list that contains mp4 wins over the file's ending MOV. With no name given, the
    // next check falls back to the ending in lower case.
    EXPECT_EQ(journal_container_token(plain, std::string("mov,mp4,m4a,3gp,3g2,mj2")), "mp4");
    EXPECT_EQ(journal_container_token(plain, std::nullopt), "mov");
    EXPECT_EQ(journal_container_token(dir / "missing", std::nullopt), std::nullopt);
    // Of a list, the first item counts, without blanks and in lower case.
    EXPECT_EQ(journal_short_container(" Foo , bar"), "foo");
    EXPECT_EQ(journal_short_container(""), std::nullopt);
}

TEST(TesterScore, WorkedValuesCapsAndGate) {
    std::vector<json> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(entry("integrity"));
    json score = compute_score(compute_diversity(ten), 0, 0, 2, 1);
    EXPECT_EQ(score["score"], 15);  // 100 * 0.9 / 7 + 2 = 14.86
    EXPECT_EQ(score["gate_open"], false);

    // 2.5 rounds half to even.
    EXPECT_EQ(compute_score(compute_diversity({entry("integrity")}), 1, 8)["score"], 2);

    json empty = compute_score(compute_diversity({}), 0, 0);
    EXPECT_EQ(empty["score"], 0);
    // With no entries and a total of 0, the ratios must be plain zeros and not the result of a
    // division by zero.
    for (const auto& [key, value] : empty["ratios"].items()) EXPECT_EQ(value, 0.0) << key;

    std::vector<json> all;
    const char* containers[] = {"mkv", "mp4", "avi", "ts"};
    const char* codecs[] = {"h264", "HEVC", "vp9"};
    // Twenty entries: 3 full, 3 diagnostic and 14 integrity, with five for each container. The
    // codecs take turns, so "HEVC" also shows that names are put in lower case and the lists come
    // out sorted.
    for (int i = 0; i < 20; ++i) {
        all.push_back(entry(i < 3   ? "full"
                            : i < 6 ? "diagnostic"
                                    : "integrity",
                            containers[i % 4], codecs[i % 3]));
    }
    json diversity = compute_diversity(all);
    EXPECT_EQ(diversity["vcodecs"], json({"h264", "hevc", "vp9"}));
    EXPECT_EQ(diversity["containers"], json({"avi", "mkv", "mp4", "ts"}));
    json full = compute_score(diversity, 8, 8, 5, 3);
    EXPECT_EQ(full["score"], 100);
    EXPECT_EQ(full["gate_open"], true);
    EXPECT_EQ(full["bonus"], 6);
    // Lowering just the fourth argument from 5 to 4 costs one point.
    EXPECT_EQ(compute_score(diversity, 8, 8, 4, 3)["score"], 99);
    // One failed test of eight closes the gate, whatever the rest looks like.
    EXPECT_EQ(compute_score(diversity, 7, 8, 5, 9)["gate_open"], false);
    // Nine filled texts are counted as three.
    EXPECT_EQ(compute_score(diversity, 7, 8, 5, 9)["filled_texts"], 3);
}

}  // namespace
}  // namespace mq::campaign

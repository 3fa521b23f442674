/*
 * Checks the support pack from the choice of log files to the finished ZIP, and the plain-text
 * protocol export. The tests lay out files in a scratch folder, let the code under test write
 * there, and read the result back as bytes. The pack is written once cleaned and once raw from the
 * same logs, so both forms can be compared with one source. Further tests cover the generated
 * names and what is left on disk after a failed write.
 */
#include "reports/support_pack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "plugins/zip_archive.h"

namespace fs = std::filesystem;
using namespace mq::reports;

namespace {

// A temporary folder for one test, removed when the test leaves its scope, also after a failed
// ASSERT. The random number in the name keeps runs at the same time apart.
struct Scratch {
    fs::path root;
    Scratch() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("mq_pack_" + std::to_string(rd()));
        fs::create_directories(root / "data" / "logs" / "hangs");
    }
    ~Scratch() {
        // With an error code remove_all reports a file system error instead of throwing, which
        // would end the program if it came out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void put(const fs::path& p, const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and can be read at once. Existing content is replaced.
    std::ofstream(p, std::ios::binary) << bytes;
}

std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only names and host are set here; the home path in the log is still masked, by the path rule.
RedactionIdentity someone() {
    RedactionIdentity who;
    who.names = {"max"};
    who.host = "werkbank";
    return who;
}

// Member names in archive order and each member's text.
std::vector<std::pair<std::string, std::string>> members(const fs::path& zip, const fs::path& tmp) {
    std::vector<std::pair<std::string, std::string>> out;
    auto reader = mq::plugins::ZipReader::open(zip);
    EXPECT_TRUE(reader.ok());
    // EXPECT goes on after a failure, and ASSERT cannot be used in a function that returns a
    // value, so the return is written out.
    if (!reader.ok()) return out;
    for (const auto& e : reader->entries()) {
        // Each member is unpacked to the same scratch file and read before the next one overwrites
        // it.
        EXPECT_TRUE(reader->extract_entry(e, tmp / "member").ok());
        out.emplace_back(e.name, get(tmp / "member"));
    }
    return out;
}

}  // namespace

TEST(SupportPack, MembersOrderAndCleaning) {
    Scratch s;
    const fs::path logs = s.root / "data" / "logs";
    put(logs / "runtime.log",
        "max an werkbank 10.1.2.3 /home/max/x.mkv \xff!\n"
        "Geprüft: /home/max/Meine Videos/Urlaub 2023/a b.mp4\n"
        "Öffne file:///home/max/Meine%20Videos/Urlaub%202023/a%20b.mp4\n");
    put(logs / "runtime.log.1", "alt\n");
    put(logs / "notes.txt", "kein Log\n");
    put(logs / "hangs" / "hang_1.log", "dump max\n");
    put(logs / "hangs" / "context.json", "{}");
    // The link ends in .log and points to a real log, yet it must not be collected. Together with
    // notes.txt and context.json that makes three files to leave out and three to find.
    fs::create_symlink(logs / "runtime.log", logs / "link.log");
    const auto found = collect_support_logs(logs);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].filename(), "runtime.log");
    EXPECT_EQ(found[1].filename(), "runtime.log.1");
    EXPECT_EQ(found[2].filename(), "hang_1.log");

    // Both rounds write to the same target, so the second also shows that an existing pack is
    // replaced.
    for (const bool cleaned : {true, false}) {
        SupportPackInput input;
        input.info_text = support_info_text("MQ-1234", "1.4.8", "2026-12-18 01:00:00", cleaned);
        input.system_report = "  Hostname                       werkbank\n";
        input.logs = found;
        input.user_data_dir = s.root / "data";
        input.cleaned = cleaned;
        input.identity = someone();
        const fs::path target = s.root / "pack.zip";
        auto stored = write_support_pack(target, input);
        ASSERT_TRUE(stored.ok()) << stored.error().message;
        // The returned number counts the logs; the two text members come on top, which gives the
        // five entries below.
        EXPECT_EQ(*stored, 3);
        const auto m = members(target, s.root);
        ASSERT_EQ(m.size(), 5u);
        EXPECT_EQ(m[0].first, "mq_support_info.txt");
        EXPECT_EQ(m[1].first, "mq_system_info.log");
        EXPECT_EQ(m[2].first, "logs/runtime.log");
        EXPECT_EQ(m[3].first, "logs/runtime.log.1");
        EXPECT_EQ(m[4].first, "logs/hangs/hang_1.log");
        if (cleaned) {
            EXPECT_NE(m[0].second.find("IP/MAC und Pfade bereinigt\n"), std::string::npos);
            EXPECT_EQ(m[1].second, "  Hostname                       [HOSTNAME]\n");
            // In the cleaned log the invalid byte 0xff has become U+FFFD, in UTF-8 the bytes EF BF
            // BD. The raw round keeps the byte as it was.
            EXPECT_EQ(m[2].second,
                      "[BENUTZER] an [HOSTNAME] [IP-ADRESSE] [...]/x.mkv \xef\xbf\xbd!\n"
                      "Geprüft: [...]/a b.mp4\n"
                      "Öffne file:///[...]/a%20b.mp4\n");
        } else {
            EXPECT_NE(m[0].second.find("Keine Bereinigung vorgenommen\n"), std::string::npos);
            EXPECT_EQ(m[1].second, *input.system_report);
            EXPECT_EQ(m[2].second, get(logs / "runtime.log"));  // byte for byte
        }
    }
}

TEST(SupportPack, InfoTextAndNames) {
    EXPECT_EQ(support_info_text("MQ-1", "1.4.8", "2026-12-18 01:02:03", false),
              "Mediqor Support-Paket\n========================\n"
              "Installations-ID : MQ-1\nVersion          : 1.4.8\n"
              "Erstellt         : 2026-12-18 01:02:03\n"
              "Datenschutz      : Keine Bereinigung vorgenommen\n");
    const auto now = std::chrono::system_clock::now();
    const std::string zip = support_pack_default_name("MQ-1", now);
    EXPECT_TRUE(zip.starts_with("Mediqor_Support_MQ-1_")) << zip;
    // The time in the name depends on the clock, so a sample name of the same shape gives the
    // expected length.
    EXPECT_EQ(zip.size(), std::string("Mediqor_Support_MQ-1_20261218_010203.zip").size());
    const std::string txt = protocol_default_name("Mediqor-Aktion", now);
    EXPECT_EQ(txt.size(), std::string("Mediqor-Aktion-20261218-010203.txt").size()) << txt;
    // "Mediqor-Aktion" fills 0 to 13, a dash 14 and the date 15 to 22, so the dash before the time
    // is at 23.
    EXPECT_EQ(txt[23], '-') << txt;
}

TEST(SupportPack, FailedPackKeepsThePreviousFile) {
    Scratch s;
    const fs::path target = s.root / "pack.zip";
    put(target, "previous");
    SupportPackInput input;
    input.info_text = "x";
    // The callable takes the place of a step that gets two paths, and fails. The old content must
    // survive, and the entry count below shows that no half-written file stays beside it.
    auto result = write_support_pack(target, input, [](const fs::path&, const fs::path&) {
        return mq::Status(mq::make_error("disk", "voll"));
    });
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(get(target), "previous");
    EXPECT_EQ(std::distance(fs::directory_iterator(s.root), fs::directory_iterator()),
              2);  // data, pack
}

TEST(ProtocolExport, CrLfLinesWithoutBom) {
    Scratch s;
    const fs::path target = s.root / "p.txt";
    put(target, "old");
    ASSERT_TRUE(write_protocol_export(target, "a\nb\r\nc\rä").ok());
    // LF, CRLF and a lone CR each become one CRLF; the pair that was already there is not doubled.
    // The text starts directly with "a", so no byte order mark was put in front.
    EXPECT_EQ(get(target), "a\r\nb\r\nc\r\n\xc3\xa4");
}

/*
 * Checks how tool archives are fetched, verified, inspected and copied into place. One fixture
 * downloads from the local HTTPS server and collects the log lines; the other builds small ZIP
 * archives and checks their members without a network. Failures are compared word for word, and
 * many of these texts then go through _classify_update_error_text, which derives the error kind
 * from the text alone. A changed message can therefore break both the comparison and the kind.
 */
#include "plugins/tool_downloads.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "plugins/update_errors.h"
#include "plugins/zip_archive.h"
#include "test_https_server.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using mq::plugins::_classify_update_error_text;
using mq::plugins::InstallProgressEvent;
using mq::plugins::ToolDownloads;
using mq::plugins::ToolEndpoints;
using mq::plugins::ToolError;
using mq::plugins::ToolLog;
using mq::plugins::ZipWriter;
using mq::testing::ScratchDir;
using mq::testing::TestHttpsServer;
using mq::testing::TestResponse;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string sha256_of(const std::string& bytes, const ScratchDir& dir) {
    fs::path p = dir / "digest_input";
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the digest is computed. Later calls overwrite the same file.
    std::ofstream(p, std::ios::binary) << bytes;
    return ToolDownloads::_compute_sha256(p);
}

class ToolDownloadsTest : public ::testing::Test {
protected:
    ToolDownloadsTest() {
        endpoints_.fallback_base = server_.url("/plugins-fallback");
        // Only ffmpeg has a mirror entry here. The mirror test adds the digest itself, and the
        // test without a mirror relies on mediainfo being absent.
        endpoints_.fallbacks = {{"ffmpeg", {"ffmpeg/ffmpeg-win64-lgpl-shared.zip", ""}}};
        endpoints_.extra_ca_file = mq::testing::shared_test_certificate().cert;
    }

    // Builds a new object on each call, so changes a test makes to endpoints_ take effect with the
    // next call. The log lines of all these objects end up in the same log_.
    ToolDownloads downloads() {
        return ToolDownloads(
            endpoints_, ToolLog{[this](const std::string& line) { log_.push_back(line); }, {}});
    }

    bool logged(const std::string& line) const {
        // Compares whole lines; a part of a line is not enough.
        return std::find(log_.begin(), log_.end(), line) != log_.end();
    }

    // Runs `action`, expecting a ToolError; returns its text.
    template <typename F>
    static std::string failure_of(F&& action) {
        // Only ToolError is caught. Another exception type passes through and fails the test, so
        // the helper also pins the type of the failure.
        try {
            action();
        } catch (const ToolError& e) {
            return e.what();
        }
        // The empty text returned after this makes the caller's comparison fail as well.
        ADD_FAILURE() << "no failure";
        return {};
    }

    ScratchDir dir_{"downloads"};
    TestHttpsServer server_{mq::testing::shared_test_certificate()};
    ToolEndpoints endpoints_;
    std::vector<std::string> log_;
};

TEST_F(ToolDownloadsTest, DownloadReportsProgressAndLogs) {
    server_.set_body("/a.zip", std::string(300000, 'a'));
    std::vector<InstallProgressEvent> events;
    downloads()._download_asset(server_.url("/a.zip"), dir_ / "a.zip",
                                [&](const InstallProgressEvent& e) { events.push_back(e); });
    // Only the last event is checked, so the test does not depend on the size of the pieces in
    // which the body arrives.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, "download");
    EXPECT_EQ(events.back().received, 300000u);
    EXPECT_EQ(events.back().total, 300000u);
    EXPECT_TRUE(logged("Download gestartet: " + server_.url("/a.zip")));
    EXPECT_TRUE(logged("Download abgeschlossen: " + (dir_ / "a.zip").string() + " (300000 Bytes)"));
    EXPECT_EQ(server_.requests().at(0).user_agent, "Mediqor/1.4.0Pre_A4_04o");
}

TEST_F(ToolDownloadsTest, DeeplyNestedReleaseIsABadAnswer) {
    // The brackets are balanced, so this is well-formed JSON and only its depth of 200000 can make
    // it fail. Parsing it recursively could exhaust the stack. The refusal has to come back as an
    // error value with the same text as for an answer that is not JSON.
    server_.set_body("/release",
                     "{\"assets\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
    auto release = downloads().fetch_release(server_.url("/release"), "t", 10, true);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error().code, "invalid_release");
    EXPECT_EQ(release.error().message, "Releaseinfo ist kein JSON: " + server_.url("/release"));
}

TEST_F(ToolDownloadsTest, ShortBodyFailsAsIncompleteDownload) {
    TestResponse r;
    r.body = std::string(1000, 'b');
    // The server announces 1000 bytes, sends 500 and then closes the TLS connection in the
    // ordinary way. The missing half therefore shows in the comparison of the two sizes.
    r.mode = TestResponse::Body::Short;
    server_.set("/short.zip", r);
    std::string error =
        failure_of([&] { downloads()._download_asset(server_.url("/short.zip"), dir_ / "s.zip"); });
    EXPECT_EQ(error,
              "Download unvollständig: erwartet 1000 Bytes, erhalten 500 Bytes – Verbindung "
              "möglicherweise unterbrochen");
    EXPECT_TRUE(logged(
        "Groessenpruefung fehlgeschlagen: erwartet 1000 Bytes, erhalten 500 Bytes – Verbindung "
        "möglicherweise unterbrochen"));
    EXPECT_EQ(_classify_update_error_text(error), "network");
}

TEST_F(ToolDownloadsTest, MirrorTakesOverAndItsPinnedDigestIsChecked) {
    std::string archive = "mirror archive bytes";
    server_.set_body("/plugins-fallback/ffmpeg/ffmpeg-win64-lgpl-shared.zip", archive);
    // The digest has to be in place before downloads() is called below, as that call passes on the
    // endpoints.
    endpoints_.fallbacks["ffmpeg"].sha256 = sha256_of(archive, dir_);

    // The server has no route for /gone.zip and answers 404, which sends the download to the
    // mirror. The result true tells the caller that the file came from there.
    bool from_mirror = downloads()._download_asset_with_fallback("ffmpeg", server_.url("/gone.zip"),
                                                                 dir_ / "f.zip", {}, 5);
    EXPECT_TRUE(from_mirror);
    EXPECT_EQ(slurp(dir_ / "f.zip"), archive);
    // The line names both the failure of the first address and the mirror address used instead.
    EXPECT_TRUE(logged("Offizielle Quelle nicht erreichbar (HTTP Error 404: Not Found (" +
                       server_.url("/gone.zip") + ")); weiche auf Fallback aus: " +
                       server_.url("/plugins-fallback/ffmpeg/ffmpeg-win64-lgpl-shared.zip")));
    EXPECT_TRUE(logged("Fallback-Prüfsumme verifiziert."));
    EXPECT_TRUE(logged("Fallback-Download erfolgreich."));

    // Second round with a digest of the right length that does not belong to the archive. The
    // mirror still delivers the same bytes, so only the comparison can fail.
    endpoints_.fallbacks["ffmpeg"].sha256 = std::string(64, 'a');
    std::string error = failure_of([&] {
        downloads()._download_asset_with_fallback("ffmpeg", server_.url("/gone.zip"),
                                                  dir_ / "f.zip", {}, 5);
    });
    // The message shows just the first 12 characters of each digest, hence the substr(0, 12).
    EXPECT_EQ(error, "Fallback-Download hat falsche Prüfsumme (erwartet aaaaaaaaaaaa…, erhalten " +
                         sha256_of(archive, dir_).substr(0, 12) + "…)");
    EXPECT_EQ(_classify_update_error_text(error), "untrusted");
}

TEST_F(ToolDownloadsTest, ShippedMirrorTableWithoutDigestsIsNeverFetched) {
    // The shipped table pins no digest yet: a mirror archive would install unverified.
    ToolEndpoints shipped = mq::plugins::built_in_tool_endpoints();
    // Precondition of this test: as soon as an entry of the shipped table gets a digest, it stops
    // here and its expectations have to be thought over.
    for (const char* module : {"ffmpeg", "mediainfo", "magika"})
        ASSERT_TRUE(shipped.fallbacks.at(module).sha256.empty()) << module;
    shipped.fallback_base = server_.url("/plugins-fallback");
    shipped.extra_ca_file = endpoints_.extra_ca_file;
    endpoints_ = shipped;
    for (const char* module : {"ffmpeg", "mediainfo", "magika"}) {
        // The mirror file is really there to be fetched. If it were not served, a failure would
        // prove nothing about the missing digest.
        server_.set_body("/plugins-fallback/" + shipped.fallbacks.at(module).relative_path,
                         "mirror archive bytes");
        // Cleared for each module, so a line left by the previous one cannot influence the check
        // at the end of the loop.
        log_.clear();
        std::string error = failure_of([&] {
            downloads()._download_asset_with_fallback(module, server_.url("/gone.zip"),
                                                      dir_ / "f.zip", {}, 5);
        });
        EXPECT_EQ(error, "Fallback-Download hat falsche Prüfsumme (erwartet –, erhalten –)");
        EXPECT_EQ(_classify_update_error_text(error), "untrusted");
        EXPECT_FALSE(logged("Fallback-Download erfolgreich.")) << module;
    }
    // The server records requests for unknown paths too, so this shows that the refusal comes
    // before the mirror is contacted and not after a download.
    for (const auto& request : server_.requests())
        EXPECT_EQ(request.path.find("/plugins-fallback/"), std::string::npos) << request.path;
}

TEST_F(ToolDownloadsTest, WithoutMirrorEntryThePrimaryFailureStands) {
    // The fixture has no mirror entry for mediainfo, so the 404 of the first address is reported
    // itself. It counts as invalid_source, not as a network failure.
    std::string error = failure_of([&] {
        downloads()._download_asset_with_fallback("mediainfo", server_.url("/gone.zip"),
                                                  dir_ / "m.zip", {}, 5);
    });
    EXPECT_NE(error.find("HTTP Error 404"), std::string::npos);
    EXPECT_EQ(_classify_update_error_text(error), "invalid_source");
}

TEST_F(ToolDownloadsTest, ConfiguredDigestIgnoresCaseAndRejectsOtherArchives) {
    std::ofstream(dir_ / "a.zip", std::ios::binary) << "archive";
    std::string digest = ToolDownloads::_compute_sha256(dir_ / "a.zip");
    std::string upper = digest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    // Surrounding blanks and upper case in the configured digest must not matter; the log shows
    // the computed lower-case form.
    downloads()._verify_archive_hash(dir_ / "a.zip", json{{"sha256", " " + upper + " "}});
    EXPECT_TRUE(logged("SHA-256-Prüfung erfolgreich: " + digest));
    // Without a configured digest the check passes and only leaves a log line.
    downloads()._verify_archive_hash(dir_ / "a.zip", json::object());
    EXPECT_TRUE(logged("Keine SHA-256-Prüfung konfiguriert"));
    std::string error = failure_of([&] {
        downloads()._verify_archive_hash(dir_ / "a.zip", json{{"sha256", std::string(64, '0')}});
    });
    EXPECT_EQ(error, "SHA-256-Prüfung fehlgeschlagen: erwartet " + std::string(64, '0') +
                         ", erhalten " + digest);
    // The digest from the release information carries the prefix "sha256:". A mismatch there has
    // to be classified as untrusted too.
    EXPECT_EQ(_classify_update_error_text(failure_of([&] {
                  downloads().verify_release_digest(dir_ / "a.zip",
                                                    "sha256:" + std::string(64, '1'));
              })),
              "untrusted");
}

TEST(ToolDownloadTimeout, ReadsWholeSecondsWithFloorAndDefault) {
    // Numbers and numeric strings are accepted. Values under the floor of 5 are raised to it, so 2
    // gives 5; fractions are cut off, so 12.9 gives 12; text without a number and null give the
    // default of 30, as does a missing key.
    struct Case {
        json value;
        int expected;
    } cases[] = {{json(90), 90},    {json(2), 5},        {json("45"), 45},
                 {json("abc"), 30}, {json(nullptr), 30}, {json(12.9), 12}};
    for (const auto& c : cases)
        EXPECT_EQ(
            ToolDownloads::_download_timeout_seconds(json{{"download_timeout_seconds", c.value}}),
            c.expected)
            << c.value.dump();
    EXPECT_EQ(ToolDownloads::_download_timeout_seconds(json::object()), 30);
}

// Archives are described as pairs of member name and kind: "dir" makes a folder entry, "link" a
// symbolic link, and any other kind a file with the content "x".
class ZipMemberChecks : public ::testing::Test {
protected:
    fs::path archive(const std::vector<std::pair<std::string, std::string>>& members) {
        // The counter gives each archive its own name, because the table of cases builds all its
        // archives before the first one is checked.
        fs::path p = dir_ / ("a" + std::to_string(counter_++) + ".zip");
        auto writer = ZipWriter::create(p);
        for (const auto& [name, kind] : members) {
            if (kind == "dir")
                EXPECT_TRUE(writer->add_directory(name).ok());
            else if (kind == "link")
                EXPECT_TRUE(writer->add_symlink(name, "/etc/passwd").ok());
            else
                EXPECT_TRUE(writer->add_bytes(name, "x").ok());
        }
        EXPECT_TRUE(writer->close().ok());
        return p;
    }

    // Reduces the outcome to one string, "ok" or the error text, so that a table can hold it. The
    // accepted names are handed out only on success. With bin set, only members inside a bin
    // folder count.
    std::string check(const fs::path& zip, const json& config, bool bin,
                      std::vector<std::string>* accepted = nullptr) {
        ToolDownloads d(ToolEndpoints{}, ToolLog{});
        try {
            auto result = d._validate_zip_members(zip, config, bin);
            if (accepted) *accepted = result;
            return "ok";
        } catch (const ToolError& e) {
            return e.what();
        }
    }

    ScratchDir dir_{"members"};
    int counter_ = 0;
    // The rules used by most cases: two permitted extensions and two files that must be present.
    // Tests that want no rules pass an empty object instead.
    json ffmpeg_{{"allowed_extensions", {".exe", ".dll"}},
                 {"required_binaries", {"ffmpeg.exe", "ffprobe.exe"}}};
};

TEST_F(ZipMemberChecks, RefusesUnsafePathsAndEnforcesContents) {
    const std::string ok_bin[][2] = {{"pkg/bin/ffmpeg.exe", ""}, {"pkg/bin/ffprobe.exe", ""}};
    // Adds the two required binaries in front of the extra members, so that a case cannot fail
    // merely because they are missing.
    auto with = [&](std::vector<std::pair<std::string, std::string>> extra) {
        std::vector<std::pair<std::string, std::string>> all{{ok_bin[0][0], ""},
                                                             {ok_bin[1][0], ""}};
        all.insert(all.end(), extra.begin(), extra.end());
        return archive(all);
    };
    // Points that are easy to break: an unsafe path is refused even with bin set, although the
    // member lies outside bin. With bin set, a .txt elsewhere is skipped, while without it a .bat
    // is refused for its type. Names without an extension, such as LICENSE or .hidden, pass. In
    // the last case backslashes act as separators and upper and lower case are equal.
    struct Case {
        fs::path zip;
        bool bin;
        // Missing files are listed in the order of the configuration. With bin set,
        // pkg/ffprobe.exe does not count as present because it is not in a bin folder.
        std::string expected;
    } cases[] = {
        {with({{"pkg/../x.exe", ""}}), false, "Unsicherer Archivpfad erkannt: pkg/../x.exe"},
        {with({{"pkg\\..\\x.exe", ""}}), false, "Unsicherer Archivpfad erkannt: pkg\\..\\x.exe"},
        {with({{"pkg/../x.exe", ""}}), true, "Unsicherer Archivpfad erkannt: pkg/../x.exe"},
        {with({{"C:/Windows/x.dll", ""}}), false, "Absoluter Archivpfad erkannt: C:/Windows/x.dll"},
        {with({{"c:\\x.dll", ""}}), false, "Absoluter Archivpfad erkannt: c:\\x.dll"},
        {with({{"\\\\server\\share\\x.dll", ""}}), false,
         "Absoluter Archivpfad erkannt: \\\\server\\share\\x.dll"},
        {with({{"/pkg/bin/avcodec-61.dll", ""}}), false, "ok"},
        {with({{"pkg/bin/run.bat", ""}}), false,
         "Nicht erlaubter Dateityp im Archiv: pkg/bin/run.bat"},
        {with({{"pkg/doc/readme.txt", ""}}), true, "ok"},
        {with({{"pkg/LICENSE", ""}, {"pkg/.hidden", ""}}), false, "ok"},
        {archive({{"pkg/", "dir"}, {"pkg/bin/", "dir"}}), false,
         "Das Archiv enthält keine Dateien."},
        {archive({{"pkg/bin/ffmpeg.exe", ""}, {"pkg/ffprobe.exe", ""}}), true,
         "Erforderliche Dateien im Archiv nicht gefunden: ffprobe.exe"},
        {archive({{"x/readme", ""}}), false,
         "Erforderliche Dateien im Archiv nicht gefunden: ffmpeg.exe, ffprobe.exe"},
        {archive({{"PKG\\BIN\\FFMPEG.EXE", ""}, {"pkg/Bin/FFprobe.Exe", ""}}), true, "ok"},
    };
    for (const auto& c : cases) {
        std::string result = check(c.zip, ffmpeg_, c.bin);
        EXPECT_EQ(result, c.expected);
        // However the texts differ, each refusal has to be classified as a bad archive.
        if (c.expected != "ok") {
            EXPECT_EQ(_classify_update_error_text(result), "invalid_archive") << result;
        }
    }
}

TEST_F(ZipMemberChecks, BinRestrictionAcceptsOnlyBinMembersInArchiveOrder) {
    std::vector<std::string> accepted;
    auto zip = archive({{"pkg/", "dir"},
                        {"pkg/doc/readme.txt", ""},
                        {"pkg/bin/ffprobe.exe", ""},
                        {"pkg/bin/avutil-59.dll", ""},
                        {"pkg/bin/ffmpeg.exe", ""}});
    ASSERT_EQ(check(zip, ffmpeg_, true, &accepted), "ok");
    // The names come back in archive order, with ffprobe.exe before ffmpeg.exe, not in the order
    // of required_binaries. The readme outside bin is left out.
    EXPECT_EQ(accepted, (std::vector<std::string>{"pkg/bin/ffprobe.exe", "pkg/bin/avutil-59.dll",
                                                  "pkg/bin/ffmpeg.exe"}));
    // Without rules and without the bin restriction the four files are accepted, the readme
    // included; the folder entry pkg/ is not among them.
    ASSERT_EQ(check(zip, json::object(), false, &accepted), "ok");
    EXPECT_EQ(accepted.size(), 4u);
}

TEST_F(ZipMemberChecks, DamagedArchiveFailsAsInvalidArchive) {
    // The file exists but holds plain text. The failure must arrive as a ToolError, as check()
    // catches nothing else.
    std::ofstream(dir_ / "bad.zip") << "no zip";
    EXPECT_EQ(_classify_update_error_text(check(dir_ / "bad.zip", ffmpeg_, false)),
              "invalid_archive");
}

TEST(CopyTreeReplace, ReplacesSameNamedEntriesAndKeepsOthers) {
    // Source and target share a.dll and the folder sub; keep exists only in the target. These are
    // the three situations the copy has to tell apart.
    ScratchDir dir("copy");
    fs::create_directories(dir / "src/sub");
    std::ofstream(dir / "src/a.dll") << "new a";
    std::ofstream(dir / "src/sub/b") << "new b";
    fs::create_directories(dir / "dst/sub");
    std::ofstream(dir / "dst/a.dll") << "old a";
    std::ofstream(dir / "dst/sub/stale") << "stale";
    std::ofstream(dir / "dst/keep") << "keep";
    // Two days back, so that a preserved time can be told from the current time a newly written
    // file would get.
    auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(dir / "src/a.dll", stamp);
    ToolDownloads::_copy_tree_replace(dir / "src", dir / "dst");
    EXPECT_EQ(slurp(dir / "dst/a.dll"), "new a");
    EXPECT_EQ(fs::last_write_time(dir / "dst/a.dll"), stamp);
    EXPECT_EQ(slurp(dir / "dst/sub/b"), "new b");
    // A folder present on both sides is replaced as a whole and not merged, so the old file in it
    // has to disappear.
    EXPECT_FALSE(fs::exists(dir / "dst/sub/stale"));
    // No entry of this name in the source, so it stays untouched.
    EXPECT_EQ(slurp(dir / "dst/keep"), "keep");
}

}  // namespace

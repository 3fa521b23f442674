/*
 * Drives PackJobs through downloads and updates of the tester pack over HTTPS and checks what ends
 * up on disk. A job reads the manifest first, then fetches the zip, holds it against the digest in
 * the manifest and installs it; a refusal leaves the former pack and its version in place. The
 * fixture's context() points a job at the local server and collects its pauses and log messages.
 * Completion arrives through the queued GUI, so a test pumps until its callback has run or the job
 * has ended.
 */
#include "campaign/tester_pack.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "plugins/zip_archive.h"
#include "support/queued_gui.h"
#include "test_https_server.h"

namespace mq::campaign {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds a zip from name and content pairs and returns its bytes. Names are passed on as given,
// which lets tests build archives with paths that the installer must refuse.
std::string zip_bytes(const testing::ScratchDir& dir,
                      const std::vector<std::pair<std::string, std::string>>& members) {
    fs::path path = dir / "built.zip";
    // Tests call this several times with one folder, so the previous archive is removed before a
    // new one is created.
    fs::remove(path);
    auto writer = plugins::ZipWriter::create(path);
    EXPECT_TRUE(writer);
    for (const auto& [name, bytes] : members) EXPECT_TRUE(writer->add_bytes(name, bytes));
    // A zip keeps its directory at the end, so the writer must be closed before the bytes are read
    // back.
    EXPECT_TRUE(writer->close());
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary and closes at the end of its statement, so the file is complete when
// it is hashed.
std::string sha_of(const testing::ScratchDir& dir, const std::string& bytes) {
    std::ofstream(dir / "hash.bin", std::ios::binary) << bytes;
    return *file_sha256(dir / "hash.bin");
}

// pauses and logged grow over all jobs of a test. A test that checks them for one job clears them
// first or looks at the last entry.
struct PackTest : ::testing::Test {
    testing::TestHttpsServer server{testing::shared_test_certificate()};
    testing::ScratchDir dir{"pack"};
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> logged;
    test::QueuedGui gui;

    // Each call returns a new context for the same folder, so a later job finds the pack an
    // earlier one installed. The data folder is not created here; a first install works without
    // it.
    PackJobContext context() {
        PackJobContext c;
        c.pack_dir = dir / "data" / "tester_pack";
        c.endpoints.host = "127.0.0.1:" + std::to_string(server.port());
        c.endpoints.extra_ca = testing::shared_test_certificate().cert;
        // Host and certificate are set before the fetcher and the downloader are made from them.
        // Whoever changes the host later should rebuild both, as the last test does.
        c.fetch = https_fetcher(c.endpoints);
        c.download = https_downloader(c.endpoints);
        // Pauses are recorded instead of slept, so the retry schedule can be compared exactly and
        // costs no time.
        c.sleep = [this](std::chrono::milliseconds p) { pauses.push_back(p); };
        c.log_exception = [this](std::string_view, std::string_view m) { logged.emplace_back(m); };
        return c;
    }
    // Sets manifest and archive together, so the server does not offer a new version with an old
    // zip between jobs. An empty digest leaves the key out of the manifest.
    void publish(int version, const std::string& zip, const std::string& digest) {
        json manifest = {{"active", true}, {"version", version}};
        if (!digest.empty()) manifest["zip_sha256"] = digest;
        server.set_body("/tester/manifest.json", manifest.dump());
        server.set_body("/tester/tester_pack.zip", zip);
    }
    // Counts since the server started. To check a single step, take the number before it and
    // compare afterwards.
    int requests_for(const std::string& path) {
        int n = 0;
        for (const auto& r : server.requests()) n += r.path == path;
        return n;
    }
    // Runs one complete download with its own PackJobs and returns its verdict. A job that does
    // not report in time fails the test and counts as false.
    bool first_download() {
        std::optional<bool> done;
        PackJobs jobs(&gui);
        jobs.start_download(context(), {}, [&](bool ok) { done = ok; });
        EXPECT_TRUE(gui.pump_until([&] { return done.has_value(); }));
        return done.value_or(false);
    }
};

TEST_F(PackTest, FirstDownloadInstallsWithManifestAndUpperCaseDigest) {
    std::string zip = zip_bytes(dir, {{"anleitung/Testanleitung.pdf", "%PDF-1.4 guide"}});
    std::string digest = sha_of(dir, zip);
    // The digest is published in capitals to show that the comparison ignores case. The cast is
    // needed because toupper is undefined for negative char values.
    for (char& c : digest) c = char(std::toupper(static_cast<unsigned char>(c)));
    publish(3, zip, digest);
    std::vector<int> percents;
    std::optional<bool> done;
    PackJobs jobs(&gui);
    jobs.start_download(
        context(), [&](int p, std::uint64_t, std::uint64_t) { percents.push_back(p); },
        [&](bool ok) { done = ok; });
    ASSERT_TRUE(gui.pump_until([&] { return done.has_value(); }));
    EXPECT_TRUE(*done);
    EXPECT_EQ(pack_local_version(context().pack_dir), 3);
    EXPECT_FALSE(pack_anleitung_path(context().pack_dir).empty());
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 100);
    // Neither the folder for unpacking nor the partial download may remain after a successful
    // install.
    EXPECT_FALSE(fs::exists(dir / "data" / "tester_pack.new"));
    EXPECT_FALSE(fs::exists(dir / "data" / "tester_pack.zip.part"));
}

// The steps build on one another: version 1 is installed first, two refused updates must leave it
// untouched, and the last one replaces it with version 2.
TEST_F(PackTest, UpdatePaths) {
    std::string v1 = zip_bytes(dir, {{"anleitung/Testanleitung.pdf", "one"}});
    publish(1, v1, sha_of(dir, v1));
    ASSERT_TRUE(first_download());

    auto update = [&] {
        std::vector<std::string> states;
        PackJobs jobs(&gui);
        jobs.check_update(context(), [&](const std::string& s) { states.push_back(s); });
        // Waits for the end of the job and not for a state, because an update check that finds the
        // same version reports none.
        EXPECT_TRUE(gui.pump_until([&] { return !jobs.running(); }));
        return states;
    };
    auto guide = [&] {
        std::ifstream in(pack_anleitung_path(context().pack_dir));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    // Equal version: the manifest only.
    int zips = requests_for("/tester/tester_pack.zip");
    EXPECT_TRUE(update().empty());
    EXPECT_EQ(requests_for("/tester/tester_pack.zip"), zips);

    // Newer version with a wrong digest: "fail", the old pack and version stay.
    std::string v2 = zip_bytes(dir, {{"anleitung/Testanleitung.pdf", "two"}});
    // The digest has the right length but belongs to other bytes, so the refusal comes from the
    // comparison and not from its form.
    publish(2, v2, std::string(64, 'a'));
    // "update" is reported before the archive has proved valid, so a listener must be ready for
    // "fail" to follow it.
    EXPECT_EQ(update(), (std::vector<std::string>{"update", "fail"}));
    EXPECT_EQ(pack_local_version(context().pack_dir), 1);
    EXPECT_EQ(guide(), "one");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "Testerpaket-Prüfsumme stimmt nicht");

    // A refused member name: same.
    std::string evil = zip_bytes(dir, {{"../evil.txt", "x"}});
    // The digest matches this archive, so the job gets past that check and the member name alone
    // causes the refusal.
    publish(2, evil, sha_of(dir, evil));
    EXPECT_EQ(update(), (std::vector<std::string>{"update", "fail"}));
    EXPECT_EQ(logged.back(), "Unsicherer Pfad im Testerpaket");
    EXPECT_EQ(guide(), "one");
    // The name climbs one folder, so where it would land depends on the folder being unpacked
    // into. Both levels above the pack are checked.
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir / "data" / "evil.txt"));

    // A leftover new folder from a killed run does not survive the next job.
    fs::create_directories(dir / "data" / "tester_pack.new" / "junk");
    // The same version 2 that failed before now comes with its true digest. A failed attempt must
    // not mark a version as done.
    publish(2, v2, sha_of(dir, v2));
    EXPECT_EQ(update(), (std::vector<std::string>{"update", "done"}));
    EXPECT_EQ(pack_local_version(context().pack_dir), 2);
    EXPECT_EQ(guide(), "two");
    EXPECT_FALSE(fs::exists(dir / "data" / "tester_pack.new"));
}

TEST_F(PackTest, RefusedFirstInstallLeavesNoPackAndRetriesArePaced) {
    std::string evil = zip_bytes(dir, {{"/abs.txt", "x"}});
    publish(1, evil, sha_of(dir, evil));
    EXPECT_FALSE(first_download());
    // Version 0 stands for no installed pack.
    EXPECT_EQ(pack_local_version(context().pack_dir), 0);

    // No archive on the server: three tries with pauses of 1, 2, 3 s after the manifest.
    server.set("/tester/tester_pack.zip", testing::TestResponse{404, "Not Found", {}, "", {}});
    pauses.clear();
    EXPECT_FALSE(first_download());
    // The pause grows with the attempt, 1000 ms times 1, 2 and 3, and one follows the last failed
    // try too. No 800 ms step appears, since the manifest was read at the first attempt.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 3000ms}));

    // No manifest: three tries with 0.8, 1.6, 2.4 s.
    server.set("/tester/manifest.json", testing::TestResponse{500, "Err", {}, "", {}});
    pauses.clear();
    EXPECT_FALSE(first_download());
    // The steps are 800 ms times the attempt. The archive's 1000 ms is absent, so without a
    // manifest the job ends before it turns to the zip.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{800ms, 1600ms, 2400ms}));
    EXPECT_EQ(pack_local_version(context().pack_dir), 0);
}

TEST_F(PackTest, SecondRequestJoinsTheRunningDownload) {
    std::string zip = zip_bytes(dir, {{"anleitung/Testanleitung.pdf", std::string(1 << 20, 'p')}});
    publish(1, zip, sha_of(dir, zip));
    // The first attempt stalls briefly, so the second request arrives while the job runs.
    std::atomic<bool> release{false};
    PackJobContext c = context();
    FileDownloader real = c.download;
    c.download = [&](const std::string& url, const fs::path& target,
                     std::chrono::milliseconds timeout, std::uint64_t max_bytes,
                     const std::function<bool(std::uint64_t, std::uint64_t)>& progress) {
        // The deadline frees the download after 10 s even if the test stops before it sets
        // release.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return real(url, target, timeout, max_bytes, progress);
    };
    std::vector<bool> dones;
    PackJobs jobs(&gui);
    jobs.start_download(c, {}, [&](bool ok) { dones.push_back(ok); });
    ASSERT_TRUE(jobs.running());
    // This request brings an unmodified context, but the running job keeps its own. Both callbacks
    // get the result, and the server sees one manifest and one zip request.
    jobs.start_download(context(), {}, [&](bool ok) { dones.push_back(ok); });
    release = true;
    ASSERT_TRUE(gui.pump_until([&] { return dones.size() == 2; }));
    EXPECT_EQ(dones, (std::vector<bool>{true, true}));
    EXPECT_EQ(requests_for("/tester/tester_pack.zip"), 1);
    EXPECT_EQ(requests_for("/tester/manifest.json"), 1);
}

TEST(PackManifest, VersionAndDigestAreReadWithTypedDefaults) {
    struct Case {
        json manifest;
        // An empty optional means a version that cannot be read, which differs from 0, the value
        // for a missing, null or empty one.
        std::optional<long long> version;
    };
    const Case cases[] = {
        {json::object(), 0},
        {{{"version", nullptr}}, 0},
        {{{"version", ""}}, 0},
        {{{"version", "5"}}, 5},
        {{{"version", " 7 "}}, 7},
        {{{"version", 5}}, 5},
        {{{"version", 5.0}}, 5},
        {{{"version", 5.5}}, std::nullopt},
        {{{"version", "v5"}}, std::nullopt},
        {{{"version", true}}, std::nullopt},
    };
    // Text is trimmed and read as a whole number, so " 7 " gives 7. A number must be whole: 5.0
    // gives 5, while 5.5 is not rounded but refused, like "v5" and true.
    for (const Case& c : cases) EXPECT_EQ(manifest_version(c.manifest), c.version) << c.manifest;
    EXPECT_EQ(manifest_zip_digest({{"zip_sha256", nullptr}}), "");
    // A digest of the wrong type reads the same as a missing one, and a pack without a digest is
    // not installed.
    EXPECT_EQ(manifest_zip_digest({{"zip_sha256", 12}}), "");
    EXPECT_EQ(manifest_zip_digest({{"zip_sha256", " AB "}}), "ab");
}

TEST_F(PackTest, RemoteVersionWrittenAsTextUpdates) {
    std::string v1 = zip_bytes(dir, {{"anleitung/Testanleitung.pdf", "one"}});
    publish(1, v1, sha_of(dir, v1));
    ASSERT_TRUE(first_download());
    std::string v5 = zip_bytes(dir, {{"anleitung/Testanleitung.pdf", "five"}});
    // The version is the text "5" and must be compared as a number with the installed 1. The
    // active key is left out here, and the update still goes ahead.
    server.set_body("/tester/manifest.json",
                    json{{"version", "5"}, {"zip_sha256", sha_of(dir, v5)}}.dump());
    server.set_body("/tester/tester_pack.zip", v5);
    std::vector<std::string> states;
    PackJobs jobs(&gui);
    jobs.check_update(context(), [&](const std::string& s) { states.push_back(s); });
    ASSERT_TRUE(gui.pump_until([&] { return !jobs.running(); }));
    EXPECT_EQ(states, (std::vector<std::string>{"update", "done"}));
    EXPECT_EQ(pack_local_version(context().pack_dir), 5);
}

// What a broken or hostile server sends ends as a logged failure, never a crash, an unchecked
// install or an unbounded write.
TEST_F(PackTest, HostileServerAnswersAreRefused) {
    const std::string guide = zip_bytes(dir, {{"anleitung/Testanleitung.pdf", "guide"}});
    // The member holds 65,536 zero bytes, four times the limit of 16,384 set for the job below.
    const std::string bomb = zip_bytes(dir, {{"anleitung/big.bin", std::string(64 << 10, '\0')}});
    testing::TestResponse cut;
    cut.body = guide;
    cut.mode = testing::TestResponse::Body::Short;
    struct Case {
        std::string name;
        std::string manifest;
        // Left empty where the job must stop at the manifest. The loop then also checks that the
        // zip was not requested.
        std::optional<testing::TestResponse> archive;
        std::string logged;
    };
    const Case cases[] = {
        {"nested manifest", std::string(100000, '[') + std::string(100000, ']'), std::nullopt,
         "nested deeper"},
        {"digest null", json{{"version", 1}, {"zip_sha256", nullptr}}.dump(), std::nullopt,
         "Testerpaket ohne hinterlegte Prüfsumme abgewiesen"},
        {"no digest", json{{"version", 1}}.dump(), std::nullopt,
         "Testerpaket ohne hinterlegte Prüfsumme abgewiesen"},
        {"short body", json{{"version", 1}, {"zip_sha256", sha_of(dir, guide)}}.dump(), cut,
         "Download unvollständig"},
        {"large member", json{{"version", 1}, {"zip_sha256", sha_of(dir, bomb)}}.dump(),
         testing::TestResponse{200, "OK", {}, bomb, {}}, "Testerpaket zu groß"},
    };
    for (const Case& c : cases) {
        // A new server per case keeps the request log to that case alone. The pack folder is
        // shared, so a case that installed something would show in the version check.
        testing::TestHttpsServer local(testing::shared_test_certificate());
        local.set_body("/tester/manifest.json", c.manifest);
        if (c.archive) local.set("/tester/tester_pack.zip", *c.archive);
        // The local variable hides the method of the same name, hence the call through this.
        PackJobContext context = this->context();
        context.endpoints.host = "127.0.0.1:" + std::to_string(local.port());
        context.fetch = https_fetcher(context.endpoints);
        context.download = https_downloader(context.endpoints);
        context.limits.member_bytes = 16 << 10;
        logged.clear();
        std::optional<bool> done;
        PackJobs jobs(&gui);
        jobs.start_download(context, {}, [&](bool ok) { done = ok; });
        ASSERT_TRUE(gui.pump_until([&] { return done.has_value(); })) << c.name;
        EXPECT_FALSE(*done) << c.name;
        ASSERT_FALSE(logged.empty()) << c.name;
        // Searches for a part of the last message, since the text around it may come from the
        // parser.
        EXPECT_NE(logged.back().find(c.logged), std::string::npos)
            << c.name << ": " << logged.back();
        EXPECT_EQ(pack_local_version(context.pack_dir), 0) << c.name;
        if (!c.archive) {
            for (const auto& r : local.requests()) EXPECT_NE(r.path, "/tester/tester_pack.zip");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "data" / "tester_pack" / "anleitung" / "big.bin"));
}

}  // namespace
}  // namespace mq::campaign

/*
 * Checks the two halves of the test set. download_testset reads testset.json, refuses unsuitable
 * clip names and fetches clips against their pinned digests; run_testset then works on the folder
 * left behind, gives the clips to a judge and compares each verdict with the expected soll_ampel.
 * testset_record and last_testset_result carry the outcome into the settings block and back. The
 * calls run directly in the test and return when they are done, so no GUI is pumped here. The last
 * test puts the real diagnostic in the judge's place.
 */
#include "campaign/tester_testset.h"

#include <gtest/gtest.h>

#include <fstream>

#include "check_test_support.h"
#include "engine/diagnostic_tests.h"
#include "platform/process.h"
#include "platform/utf8_path.h"
#include "test_https_server.h"

namespace mq::campaign {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Hashes bytes by way of a scratch file, which each call overwrites. The temporary stream is
// closed before the file is read.
std::string sha_hex(const fs::path& scratch, const std::string& bytes) {
    std::ofstream(scratch, std::ios::binary) << bytes;
    return *file_sha256(scratch);
}

// logged holds the contexts and messages the texts of the same log calls, so equal positions in
// both belong together.
struct TestsetTest : ::testing::Test {
    testing::TestHttpsServer server{testing::shared_test_certificate()};
    testing::ScratchDir dir{"testset"};
    std::vector<std::chrono::milliseconds> pauses;
    std::vector<std::string> logged;
    std::vector<std::string> messages;

    // Each call names the same folder and server, so a second download in a test meets the files
    // of the first. The folder itself is not created; tests that fill it by hand do so first.
    TestsetContext context() {
        TestsetContext c;
        c.dir = dir / "data" / "tester_testset";
        c.endpoints.host = "127.0.0.1:" + std::to_string(server.port());
        c.endpoints.extra_ca = testing::shared_test_certificate().cert;
        c.fetch = https_fetcher(c.endpoints);
        c.download = https_downloader(c.endpoints);
        c.sleep = [this](std::chrono::milliseconds p) { pauses.push_back(p); };
        c.log_exception = [this](std::string_view context, std::string_view message) {
            logged.emplace_back(context);
            messages.emplace_back(message);
        };
        return c;
    }
    // Counts each request other than the manifest's, retries included, since the server started.
    int clip_requests() {
        int n = 0;
        for (const auto& r : server.requests()) n += r.path != "/tester/testset/testset.json";
        return n;
    }
};

TEST(TestsetNames, RefusedNamesAndEncoding) {
    // A name has to be a bare file name. Backslashes and drive prefixes are refused on every
    // platform, as the name comes from a manifest and not from the local system.
    for (const char* bad :
         {"", ".", "..", "/etc/passwd", "a/b.mp4", "..\\x.mp4", "C:x.mp4", "sub\\clip.mkv"}) {
        EXPECT_FALSE(safe_clip_name(bad)) << bad;
    }
    EXPECT_TRUE(safe_clip_name("clip 1 ä.mkv"));
    // The letter ä becomes its two UTF-8 bytes, %C3%A4. The characters # and ? must be encoded
    // too, because they would otherwise end the path of the URL.
    EXPECT_EQ(percent_encode("clip 1#ä?.mkv"), "clip%201%23%C3%A4%3F.mkv");
}

TEST_F(TestsetTest, DownloadsStreamsHashesAndReusesClips) {
    const std::string a = "clip-a-bytes", b = "clip b bytes";
    json manifest = {
        {"files",
         {{{"name", "a.mp4"}, {"sha256", sha_hex(dir / "h", a)}, {"soll_ampel", "gruen"}},
          {{"name", "b 1.mkv"}, {"sha256", sha_hex(dir / "h", b)}, {"soll_ampel", "rot"}}}}};
    server.set_body("/tester/testset/testset.json", manifest.dump());
    server.set_body("/tester/testset/a.mp4", a);
    // The server knows the clip under its encoded name, while the file on disk keeps the space.
    server.set_body("/tester/testset/b%201.mkv", b);
    std::vector<std::string> reported;
    auto got =
        download_testset(context(), [&](int done, int total, const std::string& name, bool ok) {
            reported.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + name +
                               (ok ? " ok" : " missing"));
        });
    ASSERT_TRUE(got);
    // The count starts at 1 and a clip is reported once its outcome is known, in the order of the
    // manifest.
    EXPECT_EQ(reported, (std::vector<std::string>{"1/2 a.mp4 ok", "2/2 b 1.mkv ok"}));
    EXPECT_EQ(clip_requests(), 2);
    EXPECT_TRUE(fs::exists(context().dir / "b 1.mkv"));

    // Present with matching digests: the manifest only.
    ASSERT_TRUE(download_testset(context()));
    EXPECT_EQ(clip_requests(), 2);

    // Offline with the copy and the clips: still complete.
    TestsetContext offline = context();
    // With the server out of reach, the copy of testset.json saved by the first download takes the
    // manifest's place, and the clips still have to match it.
    offline.endpoints.host = "127.0.0.1:1";
    EXPECT_TRUE(download_testset(offline));
}

TEST_F(TestsetTest, WrongDigestAndUnsafeNamesEndTheDownload) {
    const std::string a = "first";
    // The clips are taken in order: a succeeds, b fails its digest, and the download ends there,
    // so c is not requested.
    json manifest = {{"files",
                      {{{"name", "a.mp4"}, {"sha256", sha_hex(dir / "h", a)}},
                       {{"name", "b.mp4"}, {"sha256", std::string(64, '0')}},
                       {{"name", "c.mp4"}}}}};
    server.set_body("/tester/testset/testset.json", manifest.dump());
    server.set_body("/tester/testset/a.mp4", a);
    server.set_body("/tester/testset/b.mp4", "tampered");
    server.set_body("/tester/testset/c.mp4", "c");
    EXPECT_FALSE(download_testset(context()));
    // A wrong digest is retried like a failed transfer. The pauses are 800 ms times the attempt,
    // and one follows the third try as well.
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds>{800ms, 1600ms, 2400ms}));
    // The finished clip is kept, so a later download can reuse it. The refused one leaves neither
    // a file nor its partial copy.
    EXPECT_TRUE(fs::exists(context().dir / "a.mp4"));
    EXPECT_FALSE(fs::exists(context().dir / "b.mp4"));
    EXPECT_FALSE(fs::exists(context().dir / ".b.mp4.part"));
    EXPECT_EQ(clip_requests(), 4);  // a once, b three times, c never
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "Testset-Download fehlgeschlagen: b.mp4");

    for (const char* name : {"../escape.mp4", "", "/abs.mp4", "C:\\x.mp4"}) {
        json evil = {{"files", {{{"name", name}}}}};
        // A separate server for each name keeps the request count to this manifest. The value 1
        // shows that the name is refused before a clip is requested.
        testing::TestHttpsServer local(testing::shared_test_certificate());
        local.set_body("/tester/testset/testset.json", evil.dump());
        TestsetContext c = context();
        c.endpoints.host = "127.0.0.1:" + std::to_string(local.port());
        EXPECT_FALSE(download_testset(c)) << name;
        EXPECT_EQ(local.requests().size(), 1u) << name;  // the manifest only
    }
    EXPECT_FALSE(fs::exists(dir / "data" / "escape.mp4"));
}

// A document nested 100,000 levels deep, a clip without a pinned digest and a body cut short
// each end the download with a logged failure.
TEST_F(TestsetTest, HostileAnswersEndTheDownloadWithALoggedFailure) {
    // The depth alone has to stop the parser: the message must name the nesting and not some other
    // syntax error.
    const std::string nested = std::string(100000, '{') + std::string(100000, '}');
    server.set_body("/tester/testset/testset.json", nested);
    EXPECT_FALSE(download_testset(context()));
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), "Testset-Manifest nicht erreichbar");
    EXPECT_NE(messages.back().find("nested deeper"), std::string::npos) << messages.back();

    // The same document as the local copy, with the server unreachable.
    fs::create_directories(context().dir);
    // The nested part is wrapped in a files key to look like a test set. A manifest from disk must
    // meet the same end as one from the network.
    std::ofstream(context().dir / "testset.json") << "{\"files\": " + nested + "}";
    TestsetContext offline = context();
    offline.endpoints.host = "127.0.0.1:1";
    EXPECT_FALSE(download_testset(offline));

    const std::string whole = std::string(4000, 'v');
    testing::TestResponse cut;
    cut.body = whole;
    cut.mode = testing::TestResponse::Body::Short;
    server.set("/tester/testset/cut.mp4", cut);
    server.set_body("/tester/testset/open.mp4", "unpinned");
    // The order matters. The checks after the loop read messages and pauses, which the loop clears
    // for each clip, so they see the cut one, and that one has to come last.
    for (const json& file : {json{{"name", "open.mp4"}},
                             json{{"name", "cut.mp4"}, {"sha256", sha_hex(dir / "h", whole)}}}) {
        // The digest of the cut clip belongs to the whole 4,000 bytes, so the manifest is right
        // and the transfer is what fails.
        const std::string name = file["name"];
        server.set_body("/tester/testset/testset.json", json{{"files", {file}}}.dump());
        logged.clear();
        messages.clear();
        pauses.clear();
        EXPECT_FALSE(download_testset(context())) << name;
        ASSERT_FALSE(logged.empty()) << name;
        EXPECT_EQ(logged.back(), "Testset-Download fehlgeschlagen: " + name);
        EXPECT_FALSE(fs::exists(context().dir / name)) << name;
    }
    EXPECT_NE(messages.back().find("Download unvollständig"), std::string::npos) << messages.back();
    EXPECT_EQ(pauses.size(), 3u);  // the cut clip was tried three times
    int unpinned = 0;
    for (const auto& r : server.requests()) unpinned += r.path == "/tester/testset/open.mp4";
    // Without a digest the clip could not be checked, so it must be refused before the request and
    // not after the download.
    EXPECT_EQ(unpinned, 0);
}

// A clip whose name has letters beyond ASCII is stored and judged under that same name.
TEST_F(TestsetTest, NonAsciiClipNameIsSavedAndJudgedUnderOneName) {
    const std::string name = "Prüfung ä 東.mp4";
    const std::string bytes = "clip";
    // The same percent_encode that the names test checks gives the path under which the server
    // offers the clip.
    server.set_body("/tester/testset/" + percent_encode(name), bytes);
    server.set_body(
        "/tester/testset/testset.json",
        json{{"files",
              {{{"name", name}, {"sha256", sha_hex(dir / "h", bytes)}, {"soll_ampel", "gruen"}}}}}
            .dump());
    ASSERT_TRUE(download_testset(context()));
    // The name is UTF-8 text. Building a path straight from a narrow string would use the system's
    // own encoding on Windows, so both directions go through the conversion helpers.
    const fs::path stored = context().dir / platform::path_from_utf8(name);
    EXPECT_TRUE(fs::is_regular_file(stored));
    std::vector<std::string> judged;
    ClipJudge judge = [&](const std::string& input, const std::string&,
                          const std::optional<std::string>&) {
        judged.push_back(input);
        return std::string("gruen");
    };
    json result = run_testset(context().dir, judge, "ffmpeg", std::nullopt);
    EXPECT_EQ(result["passed"], 1);
    // The judge gets the full path as UTF-8 text. If it differed from the stored name, the clip
    // would count as missing and not be judged.
    EXPECT_EQ(judged, std::vector<std::string>{platform::path_to_utf8(stored)});
}

TEST_F(TestsetTest, RunComparesVerdictsExactly) {
    fs::create_directories(context().dir);
    // The judge below answers "gelb" to each call. g.mp4 passes; G.mp4 fails because "Gelb" and
    // "gelb" differ in case; gone.mp4 has no file and gets "rot" instead of "gruen"; ../x.mp4 also
    // gets "rot", which is what it expects. That makes 2 of 4 passed.
    json manifest = {{"files",
                      {{{"name", "g.mp4"}, {"soll_ampel", "gelb"}, {"hinweis", "leicht"}},
                       {{"name", "G.mp4"}, {"soll_ampel", "Gelb"}},
                       {{"name", "gone.mp4"}, {"soll_ampel", "gruen"}},
                       {{"name", "../x.mp4"}, {"soll_ampel", "rot"}}}}};
    std::ofstream(context().dir / "testset.json") << manifest.dump();
    std::ofstream(context().dir / "g.mp4") << "x";
    std::ofstream(context().dir / "G.mp4") << "x";
    int judged = 0;
    ClipJudge judge = [&](const std::string&, const std::string&,
                          const std::optional<std::string>&) {
        ++judged;
        return std::string("gelb");
    };
    json result = run_testset(context().dir, judge, "ffmpeg", std::string("ffprobe"));
    EXPECT_EQ(result["passed"], 2);  // g.mp4, and the unsafe name judged "rot" as expected
    EXPECT_EQ(result["total"], 4);
    // The judge ran for the two existing files. A missing clip and a refused name get their "rot"
    // without it.
    EXPECT_EQ(judged, 2);
    EXPECT_EQ(result["results"][0]["hinweis"], "leicht");
    // Deviations keep the order of the manifest and hold the name with the expected and the actual
    // verdict, in their original spelling.
    EXPECT_EQ(result["deviations"], json::parse(R"([{"name":"G.mp4","soll":"Gelb","ist":"gelb"},
        {"name":"gone.mp4","soll":"gruen","ist":"rot"}])"));

    json block = {{"feedback_submit_count", 2}};
    // A block with other keys but no testset_result gives no result, and neither does the record
    // further down, which was made from a manifest-like object without the figures of a run.
    EXPECT_FALSE(last_testset_result(block));
    block["testset_result"] = testset_record(result, "1.2.3");
    ASSERT_TRUE(last_testset_result(block));
    EXPECT_EQ((*last_testset_result(block))["app_version"], "1.2.3");
    block["testset_result"] = testset_record(json{{"files", json::array()}}, "1.2.3");
    EXPECT_FALSE(last_testset_result(block));
}

TEST_F(TestsetTest, RealClipsJudgedByTheDiagnostic) {
    // A missing tool fails the test instead of skipping it, so a machine without ffmpeg cannot
    // pass unnoticed.
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) {
        FAIL() << "ffmpeg missing";
    }
    fs::create_directories(context().dir);
    const fs::path intact = context().dir / "intact.mp4";
    // Makes a four-second clip with picture and tone, so the test needs no media file of its own.
    auto made = platform::Process::run(
        {"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i", "sine=duration=4", "-c:v",
         "libx264", "-preset", "ultrafast", "-c:a", "aac", intact.string()},
        {}, 60s);
    ASSERT_TRUE(made) << made.error().message;
    ASSERT_EQ(made->exit_code, 0) << made->err;
    std::string bytes;
    {
        std::ifstream in(intact, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // ffmpeg writes the index of an MP4 at the end unless told otherwise. Half of the bytes
    // therefore lacks it, and the clip cannot be opened as a video.
    std::ofstream(context().dir / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    json manifest = {{"files",
                      {{{"name", "intact.mp4"}, {"soll_ampel", "gruen"}},
                       {{"name", "cut.mp4"}, {"soll_ampel", "rot"}}}}};
    std::ofstream(context().dir / "testset.json") << manifest.dump();

    engine::test::RecordingHost host;
    engine::DiagnosticAmpel ampel(host);
    // Adapts the diagnostic to the judge's signature. It takes the input, decoder and prober
    // unchanged, and its verdict is compared as it comes.
    ClipJudge judge = [&](const std::string& input, const std::string& decoder,
                          const std::optional<std::string>& prober) {
        return ampel._diagnose_ampel(input, decoder, prober);
    };
    json result =
        run_testset(context().dir, judge, "/usr/bin/ffmpeg", std::string("/usr/bin/ffprobe"));
    EXPECT_EQ(result["results"][0]["ist"], "gruen");
    EXPECT_EQ(result["results"][1]["ist"], "rot");
    EXPECT_EQ(result["passed"], 2);
    EXPECT_TRUE(host.messages().empty());  // no worker message, no card
}

}  // namespace
}  // namespace mq::campaign

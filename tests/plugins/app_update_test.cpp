/*
 * Checks the app's own update path: deciding whether a remote version is newer, picking a download
 * and its digest from the manifest, fetching it and turning error texts into messages. The first
 * three tests call plain functions on fixed input. The others share a fixture with a local HTTPS
 * server, a scratch folder and a list of progress events. Each download test puts a body on the
 * server, builds a manifest pointing to it, lets choose_app_download make the plan, then runs
 * download_app_update and inspects the returned path, the folder or the recorded events.
 */
#include "plugins/app_update.h"

#include <gtest/gtest.h>

#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::plugins::AppDownloadEvent;
using mq::plugins::AppEndpoints;
using mq::plugins::Json;
using mq::testing::read_file;
using mq::testing::ScratchDir;
using mq::testing::TestHttpsServer;
using mq::testing::TestResponse;
using mq::testing::write_file;

namespace {

// Parts compare as numbers, so 1.4.10 beats 1.4.8 although "10" sorts before "8" as text. A
// leading v is ignored, a trailing zero part adds nothing, and a suffix such as -beta or -rc1
// makes a version not newer even when its numbers are higher.
TEST(AppVersion, ComparisonAgainstTheLocalRelease) {
    struct Case {
        const char* remote;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{{"1.4.8", false},
                                           {"1.4.9", true},
                                           {"1.4.10", true},
                                           {"1.5", true},
                                           {"1.4.8.1", true},
                                           {"1.4", false},
                                           {"1.4.8.0", false},
                                           {"1.5.0-beta", false},
                                           {"2.0-rc1", false},
                                           {"v1.5.0", true},
                                           {"", false},
                                           {"abc", false}})
        EXPECT_EQ(mq::plugins::_is_newer_version(c.remote, "1.4.8"), c.newer) << c.remote;
    // The last element is a marker, not a version part: 1 for a plain version, 0 when a suffix
    // follows. The empty part in "1.4..8-x" is dropped, which leaves 1, 4, 8 and the marker 0.
    EXPECT_EQ(mq::plugins::version_tuple("1.4.8"), (std::vector<long long>{1, 4, 8, 1}));
    EXPECT_EQ(mq::plugins::version_tuple("1.4..8-x"), (std::vector<long long>{1, 4, 8, 0}));
    // A number too long for a whole number counts as not newer instead of failing.
    EXPECT_FALSE(mq::plugins::_is_newer_version("99999999999999999999999.1", "1.4.8"));
}

// An installer address wins over a program address, and each brings its own digest key:
// setup_sha256 for the installer, sha256 for the program. An empty setup_url counts as absent.
// Digests come out in upper case, so "ab" becomes "AB".
TEST(AppUpdatePlan, ChoosesTheFileAndItsDigest) {
    auto installer = mq::plugins::choose_app_download(
        Json{{"setup_url", "https://h/s.exe"}, {"setup_sha256", "ab"}, {"sha256", "cd"}});
    ASSERT_TRUE(installer);
    EXPECT_EQ(installer->file_name, "Mediqor_update-Setup.exe");
    EXPECT_EQ(installer->expected_sha256, "AB");
    auto program = mq::plugins::choose_app_download(
        Json{{"setup_url", ""}, {"exe_url", "https://h/p.exe"}, {"sha256", "cd"}});
    ASSERT_TRUE(program);
    EXPECT_EQ(program->url, "https://h/p.exe");
    EXPECT_EQ(program->file_name, "Mediqor_update.exe");
    EXPECT_EQ(program->expected_sha256, "CD");
    auto none = mq::plugins::choose_app_download(Json{{"version", "1.5"}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Keine Download-URL in latest.json");
}

// Causes are found as parts of the text, without regard to case. A text with no known cause comes
// back unchanged, as "HTTP Error 500" does.
TEST(AppUpdateFailureText, ReplacesKnownCauses) {
    using mq::plugins::app_update_failure_text;
    EXPECT_EQ(app_update_failure_text("[WinError 10054] x"),
              "Netzwerkverbindung unterbrochen – bitte erneut versuchen.");
    EXPECT_EQ(app_update_failure_text("Connection Reset by peer"),
              "Netzwerkverbindung unterbrochen – bitte erneut versuchen.");
    EXPECT_EQ(app_update_failure_text("<urlopen error refused>"),
              "GitHub nicht erreichbar – bitte Internetverbindung prüfen.");
    EXPECT_EQ(app_update_failure_text("Read Timed Out"),
              "Zeitüberschreitung – Server antwortet nicht.");
    EXPECT_EQ(app_update_failure_text("HTTP Error 500"), "HTTP Error 500");
}

// GoogleTest builds a new fixture object for each test, so server content, events and files never
// carry over from one test to the next.
class AppUpdateServerTest : public ::testing::Test {
protected:
    // The extra CA file lets the client accept the test server's certificate, and the wait of 1 ms
    // keeps retries from slowing the tests.
    AppEndpoints endpoints() const {
        AppEndpoints e;
        e.manifest_url = server.url("/latest.json");
        e.changelog_url = server.url("/app-changelog.txt");
        e.extra_ca_file = mq::testing::shared_test_certificate().cert;
        e.retry_wait = std::chrono::milliseconds(1);
        return e;
    }
    // An empty digest leaves the key out altogether, which is how a test gets a manifest without a
    // digest.
    Json manifest(const std::string& digest) const {
        Json m{{"version", "1.4.9"}, {"setup_url", server.url("/setup.exe")}};
        if (!digest.empty()) m["setup_sha256"] = digest;
        return m;
    }
    std::vector<AppDownloadEvent> events;
    // The callback captures this, so it must not be used after the fixture is gone.
    mq::plugins::AppDownloadEvents recorder() {
        return [this](const AppDownloadEvent& e) { events.push_back(e); };
    }

    TestHttpsServer server{mq::testing::shared_test_certificate()};
    ScratchDir temp{"app_update"};
};

// The wait function is passed in, so the test records the pause instead of sleeping. Two requests
// with one wait between them show that nothing is waited for after the last failure.
TEST_F(AppUpdateServerTest, ManifestFetchTriesTwice) {
    server.set("/latest.json", TestResponse{500, "Error", {}, "", TestResponse::Body::Normal});
    std::vector<std::chrono::milliseconds> waits;
    auto failed = mq::plugins::_fetch_app_update_info(
        endpoints(), [&](std::chrono::milliseconds ms) { waits.push_back(ms); });
    EXPECT_FALSE(failed);
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].user_agent, "Mediqor/1.4.8");
    server.set_body("/latest.json", R"({"version": "1.5"})");
    auto fetched = mq::plugins::_fetch_app_update_info(endpoints(), [](auto) {});
    ASSERT_TRUE(fetched);
    EXPECT_EQ((*fetched)["version"], "1.5");
}

// The brackets balance, so the text is well-formed; it is the depth of 200000 that must end in an
// ordinary error instead of exhausting the stack.
TEST_F(AppUpdateServerTest, DeeplyNestedManifestIsABadAnswer) {
    server.set_body("/latest.json",
                    "{\"version\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
    auto fetched = mq::plugins::_fetch_app_update_info(endpoints(), [](auto) {});
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().message, "latest.json ist kein gültiges JSON");
}

TEST_F(AppUpdateServerTest, VerifiedDownloadLiesUnderItsName) {
    server.set_body("/setup.exe", std::string(600000, 'x'));
    // The expected digest comes from a probe file with the same bytes as the served body. The
    // probe stays in the folder, which is why two entries are counted at the end.
    auto hex = mq::plugins::file_sha256_upper([&] {
        write_file(temp / "probe", std::string(600000, 'x'));
        return temp / "probe";
    }());
    ASSERT_TRUE(hex);
    auto plan = mq::plugins::choose_app_download(manifest(*hex));
    auto path = mq::plugins::download_app_update(*plan, temp.path(), endpoints(), recorder());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(*path, temp / "Mediqor_update-Setup.exe");
    EXPECT_EQ(fs::file_size(*path), 600000u);
    std::vector<int> bars;
    for (const auto& e : events)
        if (e.kind != AppDownloadEvent::Kind::digest) bars.push_back(e.bar);
    // At least five entries are required before the list is indexed from its end; this also guards
    // the size() - 3 below against wrapping around.
    ASSERT_GE(bars.size(), 5u);
    EXPECT_EQ(bars.front(), 5);
    EXPECT_EQ(bars[bars.size() - 3], 70);  // the last chunk
    EXPECT_EQ(bars[bars.size() - 2], 72);
    EXPECT_EQ(bars.back(), 80);
    // Only this file is left: the private download folder is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

TEST_F(AppUpdateServerTest, MissingOrWrongDigestDeletesTheFile) {
    server.set_body("/setup.exe", "installer bytes");
    // The second value has the length of a SHA-256 digest in hex but does not match the body, so a
    // missing and a wrong digest must end in the same error.
    for (const std::string& expected : {std::string(), std::string(64, 'A')}) {
        events.clear();
        auto plan = mq::plugins::choose_app_download(manifest(expected));
        auto path = mq::plugins::download_app_update(*plan, temp.path(), endpoints(), recorder());
        ASSERT_FALSE(path);
        EXPECT_EQ(path.error().code, mq::plugins::APP_UPDATE_DIGEST_ERROR);
        EXPECT_FALSE(fs::exists(temp / "Mediqor_update-Setup.exe"));
        // The computed digest was shown before the file went.
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().kind, AppDownloadEvent::Kind::digest);
        EXPECT_EQ(events.back().digest.size(), 64u);
    }
}

// The link already sits under the download's final name. Writing through it would overwrite
// victim.txt, so the link itself must give way to a regular file.
TEST_F(AppUpdateServerTest, PlantedLinkIsReplacedNotFollowed) {
    const fs::path victim = temp / "victim.txt";
    write_file(victim, "precious");
    fs::create_symlink(victim, temp / "Mediqor_update-Setup.exe");
    server.set_body("/setup.exe", "installer bytes");
    write_file(temp / "probe", "installer bytes");
    auto plan =
        mq::plugins::choose_app_download(manifest(*mq::plugins::file_sha256_upper(temp / "probe")));
    auto path = mq::plugins::download_app_update(*plan, temp.path(), endpoints(), recorder());
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(temp / "Mediqor_update-Setup.exe"));
    EXPECT_EQ(read_file(temp / "Mediqor_update-Setup.exe"), "installer bytes");
}

TEST_F(AppUpdateServerTest, WithoutLengthTheBarStaysAtFive) {
    server.set("/setup.exe",
               TestResponse{200, "OK", {}, std::string(400000, 'y'), TestResponse::Body::NoLength});
    // The digest cannot match, so the download's result is ignored; only the progress events
    // matter here. Without a length no share can be worked out, hence no bytes event.
    auto plan = mq::plugins::choose_app_download(manifest(std::string(64, 'A')));
    (void)mq::plugins::download_app_update(*plan, temp.path(), endpoints(), recorder());
    for (const auto& e : events) EXPECT_NE(e.kind, AppDownloadEvent::Kind::bytes);
    EXPECT_EQ(events.front().bar, 5);
}

// A failed fetch gives an empty text instead of an error, so a caller cannot tell it from an empty
// changelog.
TEST_F(AppUpdateServerTest, ChangelogIsFetchedOnceAndEmptyOnFailure) {
    server.set_body("/app-changelog.txt", "## 1.4.8\n");
    EXPECT_EQ(mq::plugins::fetch_changelog_text(endpoints()), "## 1.4.8\n");
    auto missing = endpoints();
    missing.changelog_url = server.url("/none.txt");
    EXPECT_EQ(mq::plugins::fetch_changelog_text(missing), "");
}

}  // namespace

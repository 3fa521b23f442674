/*
 * Tests HttpsClient over real TLS connections to a local test server. Certificates and a scratch
 * folder are made once for the suite, while every test gets its own server and sets the responses
 * it needs. The client() helper builds clients that trust the fixture's certificate. Downloads are
 * checked by the file, the byte counts and the progress calls, failures by the text or code of the
 * returned error.
 */
#include "plugins/https_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "test_https_server.h"

namespace fs = std::filesystem;
using mq::plugins::HttpsClient;
using mq::plugins::HttpsOptions;
using mq::testing::TestCertificate;
using mq::testing::TestHttpsServer;
using mq::testing::TestResponse;

namespace {

fs::path scratch_dir(const std::string& name) {
    // The process id keeps test runs that go on at the same time out of each other's folders.
    fs::path dir =
        fs::temp_directory_path() / ("mq_https_" + name + "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened reads as an empty string, so a comparison with a non-empty body
// still fails.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class HttpsClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(scratch_dir("client"));
        trusted_ = new TestCertificate(mq::testing::make_test_certificate(*dir_, "trusted"));
        stranger_ = new TestCertificate(mq::testing::make_test_certificate(*dir_, "stranger"));
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        delete trusted_;
        delete stranger_;
    }

    // Returns a fresh client per call. The timeout is a parameter so that the stall test can fail
    // within a fraction of a second instead of waiting five.
    HttpsClient client(std::chrono::milliseconds inactivity = std::chrono::seconds(5)) const {
        HttpsOptions o;
        o.user_agent = "Mediqor/test";
        o.connect_timeout = std::chrono::seconds(5);
        o.inactivity_timeout = inactivity;
        o.extra_ca_file = trusted_->cert;
        return HttpsClient(o);
    }

    // Plain pointers, filled in SetUpTestSuite and deleted in TearDownTestSuite, so the objects
    // live exactly as long as the suite.
    static inline fs::path* dir_ = nullptr;
    static inline TestCertificate* trusted_ = nullptr;
    static inline TestCertificate* stranger_ = nullptr;
    // Constructed for each test from the shared certificate, which must exist by then; googletest
    // runs SetUpTestSuite before it creates the first fixture object.
    TestHttpsServer server_{*trusted_};
};

TEST_F(HttpsClientTest, DownloadStreamsToFileWithProgressAndUserAgent) {
    std::string body(600000, 'x');
    server_.set_body("/a.zip", body);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    fs::path target = *dir_ / "a.zip";
    auto outcome = client().download(server_.url("/a.zip"), target, [&](auto got, auto total) {
        calls.emplace_back(got, total);
        return true;
    });
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(slurp(target), body);
    EXPECT_EQ(outcome->announced, body.size());
    // 600000 bytes are two full chunks of 262144 plus 75712, so at least three calls are needed.
    // The loop below checks that no step between calls exceeds one chunk.
    ASSERT_GE(calls.size(), 3u);  // 256 KiB chunks at most
    EXPECT_EQ(calls.back().first, 600000u);
    EXPECT_EQ(calls.back().second, 600000u);
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_LE(calls[i].first - calls[i - 1].first, 262144u);
    EXPECT_EQ(server_.requests().at(0).user_agent, "Mediqor/test");
}

TEST_F(HttpsClientTest, BodyWithoutLengthReportsTotalZero) {
    TestResponse r;
    r.body = "abcdef";
    r.mode = TestResponse::Body::NoLength;
    server_.set("/n", r);
    // Starts at a value that is neither zero nor the body size, so reading 0 afterwards proves the
    // callback ran and got 0 for an unknown length.
    std::uint64_t last_total = 99;
    auto outcome = client().download(server_.url("/n"), *dir_ / "n", [&](auto, auto total) {
        last_total = total;
        return true;
    });
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(last_total, 0u);
    EXPECT_EQ(outcome->received, 6u);
    EXPECT_EQ(outcome->announced, 0u);
}

TEST_F(HttpsClientTest, ShortBodyIsLeftToTheSizeCheck) {
    TestResponse r;
    r.body = std::string(1000, 'y');
    r.mode = TestResponse::Body::Short;
    server_.set("/s", r);
    // The server announces 1000 bytes and sends 500. The download still succeeds and reports both
    // numbers, leaving the comparison to the caller, while get_text treats the same response as an
    // error.
    auto outcome = client().download(server_.url("/s"), *dir_ / "s");
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_EQ(outcome->announced, 1000u);
    EXPECT_EQ(outcome->received, 500u);
    EXPECT_EQ(fs::file_size(*dir_ / "s"), 500u);
    EXPECT_FALSE(client().get_text(server_.url("/s")).ok());
}

TEST_F(HttpsClientTest, FailuresCarryTheirKindMarkers) {
    TestResponse error500;
    error500.status = 500;
    error500.reason = "Internal Server Error";
    server_.set("/500", error500);
    TestResponse to_http;
    // Redirects from https to plain http, which the client must refuse; the loop at the end
    // confirms that the target was never requested.
    to_http.status = 302;
    to_http.reason = "Found";
    to_http.headers = {
        {"Location", "http://127.0.0.1:" + std::to_string(server_.port()) + "/plain"}};
    server_.set("/to-http", to_http);
    // HTTP statuses keep their number in the message. Refused schemes and failed connections share
    // the "urlopen error" marker, and an address that cannot be parsed has its own.
    struct Case {
        std::string url;
        std::string marker;
    } cases[] = {
        {server_.url("/missing"), "HTTP Error 404: Not Found"},
        {server_.url("/500"), "HTTP Error 500"},
        {server_.url("/to-http"), "urlopen error"},
        {"http://127.0.0.1:" + std::to_string(server_.port()) + "/plain", "urlopen error"},
        {"https://127.0.0.1:1/closed", "urlopen error"},
        {"https://[bad", "invalid url"},
    };
    for (const auto& c : cases) {
        auto result = client().get_text(c.url);
        ASSERT_FALSE(result.ok()) << c.url;
        EXPECT_NE(result.error().message.find(c.marker), std::string::npos)
            << result.error().message;
    }
    // The refused redirect never reached the plain address.
    for (const auto& r : server_.requests()) EXPECT_NE(r.path, "/plain");
}

TEST_F(HttpsClientTest, RedirectWithinHttpsIsFollowed) {
    TestResponse hop;
    hop.status = 301;
    hop.reason = "Moved";
    // The target is https on the same server, which separates this case from the refused redirect
    // to http.
    hop.headers = {{"Location", server_.url("/final")}};
    server_.set("/hop", hop);
    server_.set_body("/final", "done");
    auto text = client().get_text(server_.url("/hop"));
    ASSERT_TRUE(text.ok()) << text.error().message;
    EXPECT_EQ(*text, "done");
}

TEST_F(HttpsClientTest, UntrustedCertificateIsRefused) {
    // A second server whose certificate the client was not given. The error must name SSL as well
    // as the general connection marker.
    TestHttpsServer stranger(*stranger_);
    stranger.set_body("/x", "secret");
    auto result = client().get_text(stranger.url("/x"));
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("urlopen error"), std::string::npos);
    EXPECT_NE(result.error().message.find("SSL"), std::string::npos) << result.error().message;
}

TEST_F(HttpsClientTest, StallPastInactivityTimeoutFails) {
    TestResponse r;
    r.body = std::string(100000, 'z');
    r.mode = TestResponse::Body::Stall;
    server_.set("/stall", r);
    auto outcome =
        client(std::chrono::milliseconds(300)).download(server_.url("/stall"), *dir_ / "stall");
    ASSERT_FALSE(outcome.ok());
    EXPECT_NE(outcome.error().message.find("urlopen error: timed out"), std::string::npos)
        << outcome.error().message;
}

TEST_F(HttpsClientTest, ProgressCanCancelAndCallbackFailureEndsTransfer) {
    server_.set_body("/big", std::string(600000, 'q'));
    // Returning false from the callback stops the transfer and gives the code "cancelled".
    auto cancelled =
        client().download(server_.url("/big"), *dir_ / "big", [](auto, auto) { return false; });
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().code, "cancelled");
    // An exception thrown in the callback does not escape download; its text becomes the error
    // message.
    auto thrown = client().download(server_.url("/big"), *dir_ / "big",
                                    [](auto, auto) -> bool { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().message, "boom");
}

}  // namespace

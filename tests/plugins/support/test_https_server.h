#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace mq::testing {

// A self-signed certificate for 127.0.0.1 made with the openssl command at test time.
struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& folder, const std::string& name);
// One certificate for the whole test process, made on first use and removed at exit.
const TestCertificate& shared_test_certificate();

// A fresh empty folder for one test, removed when the object goes.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& tag);
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

struct TestResponse {
    enum class Body { Normal, NoLength, Short, Stall };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Body mode = Body::Normal;
};

struct RecordedRequest {
    std::string path;
    std::string user_agent;
};

// HTTPS server on 127.0.0.1 with canned responses by path; unknown paths give 404.
class TestHttpsServer {
public:
    explicit TestHttpsServer(const TestCertificate& certificate);
    ~TestHttpsServer();

    std::string url(const std::string& path) const;
    int port() const { return port_; }
    void set(const std::string& path, TestResponse response);
    void set_body(const std::string& path, std::string body);
    std::vector<RecordedRequest> requests() const;

private:
    void accept_loop();
    void serve(int fd);
    TestResponse lookup(const std::string& path) const;

    SSL_CTX* context_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::condition_variable stop_signal_;
    std::map<std::string, TestResponse> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace mq::testing

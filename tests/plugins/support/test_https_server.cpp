/*
 * Runs a small HTTPS server on the loopback address for tests and makes the certificates and
 * scratch folders they need. One thread accepts connections and starts a worker thread for each,
 * which does the TLS handshake, reads one request up to the end of its headers, records it, sends
 * the canned response for its path and closes. Routes, recorded requests and the worker list are
 * shared by these threads and the test under one mutex. On destruction the acceptor is joined
 * first and the workers after it, so the TLS context is freed only when no thread uses it.
 */
#include "test_https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace mq::testing {

TestCertificate make_test_certificate(const std::filesystem::path& folder,
                                      const std::string& name) {
    std::filesystem::create_directories(folder);
    TestCertificate c{folder / (name + ".crt"), folder / (name + ".key")};
    std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    return c;
}

namespace {
std::atomic<int> scratch_counter{0};

// Member order matters: the folder must exist before the certificate is written into it, and
// members are initialised in the order of declaration.
struct SharedCertificate {
    ScratchDir dir{"cert"};
    TestCertificate certificate = make_test_certificate(dir.path(), "local");
};
}  // namespace

const TestCertificate& shared_test_certificate() {
    // A function-local static is initialised once even when several threads call at the same time.
    // If the openssl command fails, the exception leaves it uninitialised and the next call tries
    // again.
    static SharedCertificate shared;
    return shared.certificate;
}

ScratchDir::ScratchDir(const std::string& tag) {
    // The process id keeps parallel test processes apart, the counter keeps folders with the same
    // tag apart within one process.
    path_ = std::filesystem::temp_directory_path() /
            ("mq_test_" + tag + "_" + std::to_string(::getpid()) + "_" +
             std::to_string(scratch_counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

TestHttpsServer::TestHttpsServer(const TestCertificate& certificate) {
    // Without this, a write to a connection the client has already dropped could end the whole
    // test process. The setting applies to the process and is not undone.
    std::signal(SIGPIPE, SIG_IGN);
    context_ = SSL_CTX_new(TLS_server_method());
    if (!context_ ||
        SSL_CTX_use_certificate_file(context_, certificate.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("TLS context");
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("bind/listen");
    // The port was left at zero for bind, so the system picked a free one; it has to be asked for
    // before url() can work.
    socklen_t length = sizeof address;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpsServer::~TestHttpsServer() {
    // Set before the socket is shut down, so that the acceptor, woken by the failing accept, sees
    // the flag and returns instead of trying again.
    stopping_ = true;
    stop_signal_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
        // The acceptor has ended, so no worker can be added any more. The list is moved out
        // because the workers take this mutex themselves; joining them while holding it would
        // deadlock.
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    SSL_CTX_free(context_);
}

std::string TestHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void TestHttpsServer::set(const std::string& path, TestResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

void TestHttpsServer::set_body(const std::string& path, std::string body) {
    TestResponse response;
    response.body = std::move(body);
    set(path, std::move(response));
}

std::vector<RecordedRequest> TestHttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

TestResponse TestHttpsServer::lookup(const std::string& path) const {
    // Returns a copy, so the worker can send it without the lock while the test replaces the
    // route.
    std::lock_guard lock(mutex_);
    auto it = routes_.find(path);
    if (it != routes_.end()) return it->second;
    TestResponse missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "not found";
    return missing;
}

void TestHttpsServer::accept_loop() {
    while (!stopping_) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void TestHttpsServer::serve(int fd) {
    SSL* ssl = SSL_new(context_);
    SSL_set_fd(ssl, fd);
    auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    };
    // A client that rejects the certificate ends here, without a recorded request.
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        return finish();
    }
    std::string request;
    char buffer[4096];
    // The blank line after the headers may be split over two reads, so the whole text so far is
    // searched. A request body is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return finish();
        request.append(buffer, static_cast<size_t>(n));
    }
    // In "GET /a.zip HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from
    // position 4.
    auto first_space = request.find(' ');
    auto second_space = request.find(' ', first_space + 1);
    RecordedRequest recorded;
    recorded.path = request.substr(first_space + 1, second_space - first_space - 1);
    auto agent = request.find("User-Agent: ");
    if (agent != std::string::npos)
        recorded.user_agent = request.substr(agent + 12, request.find("\r\n", agent) - agent - 12);
    {
        // Recorded before the answer goes out, so a client that has its response can already find
        // the request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(recorded);
    }
    TestResponse response = lookup(recorded.path);
    std::string head =
        "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // The length header below gives the size of the full body, whatever is sent here. A Short body
    // of 1000 bytes is announced as 1000 and sent as 500; Stall sends 10 bytes and then keeps the
    // connection open.
    std::string sent = response.body;
    if (response.mode == TestResponse::Body::Short)
        sent = response.body.substr(0, response.body.size() / 2);
    if (response.mode == TestResponse::Body::Stall) sent = response.body.substr(0, 10);
    if (response.mode != TestResponse::Body::NoLength)
        head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    std::string all = head + sent;
    SSL_write(ssl, all.data(), static_cast<int>(all.size()));
    if (response.mode == TestResponse::Body::Stall) {
        std::unique_lock lock(mutex_);
        // Waiting releases the mutex, so other connections are still served during the stall.
        stop_signal_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_.load(); });
    }
    finish();
}

}  // namespace mq::testing

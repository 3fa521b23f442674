/*
 * Fetches a text or a file over HTTPS with libcurl and turns each failure into an error with a
 * short code and a message. Each call creates a Transfer, which holds the target, limits and
 * progress, and a Request, which owns the curl handle and points its callbacks at that Transfer.
 * The callbacks can end a transfer only by returning an abort value, so they first record the
 * reason in the Transfer, and translate reads it afterwards. The Transfer must therefore outlive
 * the Request.
 */
#include "plugins/https_client.h"

#include <curl/curl.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#endif
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/string_util.h"
#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::plugins {
namespace {

#ifndef _WIN32
// Test runs set MQ_TEST_LOOPBACK_ONLY: a connection to any address but this machine's own is
// refused before it is made, so no test reaches a host outside, whatever a settings file or a
// default source list names.
bool loopback_only() {
    // Read once, at the first call; a later change of the environment has no effect. Any value
    // counts, even an empty one.
    static const bool only = std::getenv("MQ_TEST_LOOPBACK_ONLY") != nullptr;
    return only;
}

bool is_loopback(const curl_sockaddr& address) {
    if (address.family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address.addr);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
        if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && in6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

// libcurl calls this with the resolved address for each connection it opens, so a host name or a
// redirect that leads elsewhere is caught too. CURL_SOCKET_BAD makes that connection attempt fail.
curl_socket_t open_loopback_socket(void*, curlsocktype purpose, curl_sockaddr* address) {
    if (purpose == CURLSOCKTYPE_IPCXN && !is_loopback(*address)) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype, address->protocol);
}
#endif

constexpr long kChunkBytes = 262144;

// curl_global_init has to run before any handle is used; call_once makes threads that arrive
// together wait until it has finished.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The state shared between one request and its callbacks. Either file or text is set as the
// target. Zero means "not announced" in announced and "no limit" in max_body. The flags and
// callback_error say which callback ended the transfer and why.
struct Transfer {
    std::ofstream* file = nullptr;
    std::string* text = nullptr;
    const DownloadProgress* progress = nullptr;
    std::uint64_t received = 0;
    std::uint64_t announced = 0;
    std::uint64_t max_body = 0;
    long status = 0;
    std::string reason;
    std::chrono::milliseconds inactivity{0};
    std::stop_token stop;
    std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
    bool timed_out = false;
    bool cancelled = false;
    bool write_failed = false;
    bool too_large = false;
    std::string callback_error;
};

// Header names are case-insensitive. The casts to unsigned char are needed because tolower is
// undefined for negative char values.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Only a length made of digits counts; anything else means "not announced".
std::uint64_t parse_length(const std::string& value) {
    // Nineteen digits are at most 9,999,999,999,999,999,999, which is below the 64-bit limit of
    // about 18.4 * 10^18, so stoull cannot overflow and throw.
    if (value.empty() || value.size() > 19) return 0;
    if (!std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    return std::stoull(value);
}

// libcurl calls this once per header line. Returning anything but the full size aborts the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = std::chrono::steady_clock::now();
    std::string_view line(data, size * count);
    if (starts_with_nocase(line, "HTTP/")) {
        // A new response of a redirect chain starts: forget the previous one's headers.
        t->announced = 0;
        // Takes what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". HTTP/2
        // sends no reason, so "HTTP/2 404" has no second space after trimming and the reason stays
        // empty.
        std::string status_line = engine::trimmed(line);
        auto first = status_line.find(' ');
        auto second =
            first == std::string::npos ? std::string::npos : status_line.find(' ', first + 1);
        t->reason = second == std::string::npos ? std::string() : status_line.substr(second + 1);
    } else if (starts_with_nocase(line, "content-length:")) {
        // "content-length:" is 15 characters long, so the value starts there. An announced length
        // above the limit ends the transfer before any of that body is stored.
        t->announced = parse_length(engine::trimmed(line.substr(15)));
        if (t->max_body > 0 && t->announced > t->max_body) {
            t->too_large = true;
            return 0;
        }
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = std::chrono::steady_clock::now();
    size_t n = size * count;
    // Checked before the write, so the stored body stays within the limit even if no length was
    // announced: with a limit of 100 and 90 bytes received, a block of 20 is refused whole.
    if (t->max_body > 0 && t->received + n > t->max_body) {
        t->too_large = true;
        return 0;
    }
    if (t->file) {
        t->file->write(data, static_cast<std::streamsize>(n));
        if (!*t->file) {
            t->write_failed = true;
            return 0;
        }
    } else if (t->text) {
        t->text->append(data, n);
    }
    t->received += n;
    // Reported after the block is stored and counted, so the callback sees the bytes already
    // written. An empty callback is skipped.
    if (t->progress && *t->progress) {
        try {
            if (!(*t->progress)(t->received, t->announced)) {
                t->cancelled = true;
                return 0;
            }
        } catch (const std::exception& e) {
            // An exception must not pass through libcurl's C code, so its text is kept here and
            // translate turns it into the "callback" error.
            t->callback_error = e.what();
            return 0;
        } catch (...) {
            t->callback_error = "Fortschrittsmeldung fehlgeschlagen";
            return 0;
        }
    }
    return n;
}

// libcurl's own low-speed check averages over several seconds; this one ends the transfer
// as soon as nothing has arrived for the inactivity time-out.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this repeatedly even while no data arrives, which is what lets a stop request
    // or a stalled connection be noticed. A non-zero return aborts. Time spent connecting counts
    // as inactivity as well, since the clock starts in perform.
    auto* t = static_cast<Transfer*>(user);
    if (t->stop.stop_requested()) {
        t->cancelled = true;
        return 1;
    }
    if (std::chrono::steady_clock::now() - t->last_activity > t->inactivity) {
        t->timed_out = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The size bound is 16u << 20, that is 16,777,216 bytes. Whatever the cause, a failed read is
// reported with the code "ca_file".
Result<std::string> read_file(const std::filesystem::path& path) {
    auto read = platform::read_regular_file(path, 16u << 20);
    if (!read)
        return make_error(
            "ca_file", fmt::format("ssl: CA-Datei nicht lesbar: {}", platform::path_to_utf8(path)));
    return std::move(*read);
}

// One handle for one transfer. The handle keeps pointers into this object, to ca_pem_ and
// error_buffer_, so the object must stay where it is until the transfer is over.
class Request {
public:
    // Does not report failure itself: an unreadable extra CA file is stored in setup_error_, and
    // perform returns it without connecting.
    Request(const HttpsOptions& options, const std::string& url, Transfer& transfer)
        : url_(url), transfer_(transfer) {
        init_curl_once();
        curl_.reset(curl_easy_init());
        error_buffer_[0] = '\0';
        if (!options.extra_ca_file.empty()) {
            auto ca = read_file(options.extra_ca_file);
            if (!ca) {
                setup_error_ = ca.error();
                return;
            }
            // The blob replaces libcurl's CA bundle, so the bundle goes in first: the extra
            // authority is trusted in addition to the platform's, not instead of them.
            char* bundle = nullptr;
            // If libcurl names no bundle or the bundle cannot be read, the blob holds the extra
            // authority alone.
            if (curl_ && curl_easy_getinfo(curl_.get(), CURLINFO_CAINFO, &bundle) == CURLE_OK &&
                bundle) {
                auto system = read_file(bundle);
                // The added line break keeps the last line of the bundle from running into the
                // first line of the extra certificate.
                if (system) ca_pem_ = std::move(system.value()) + "\n";
            }
            ca_pem_ += ca.value();
        }
        // Has to follow the CA loading, because configure passes libcurl a pointer to the finished
        // text.
        configure(options);
    }

    Status perform() {
        if (setup_error_) return *setup_error_;
        if (transfer_.stop.stop_requested()) return make_error("cancelled", "Download abgebrochen");
        if (!curl_) return make_error("network", "urlopen error: libcurl nicht verfügbar");
        // Restarts the clock so that the time spent on setup, such as reading CA files, does not
        // count as inactivity.
        transfer_.last_activity = std::chrono::steady_clock::now();
        CURLcode code = curl_easy_perform(curl_.get());
        // Read after failures too, since translate needs the status for its "HTTP Error" message.
        curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &transfer_.status);
        return translate(code);
    }

private:
    void configure(const HttpsOptions& o) {
        CURL* c = curl_.get();
        if (!c) return;
        curl_easy_setopt(c, CURLOPT_URL, url_.c_str());
        // HTTPS is required for the first address and for each redirect, so a redirect to plain
        // http fails instead of being followed.
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!ca_pem_.empty()) {
            // NOCOPY means libcurl reads ca_pem_ in place; the string must not change or go away
            // before the transfer ends.
            curl_blob blob{ca_pem_.data(), ca_pem_.size(), CURL_BLOB_NOCOPY};
            curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
        }
        curl_easy_setopt(c, CURLOPT_USERAGENT, o.user_agent.c_str());
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(o.connect_timeout.count()));
        transfer_.inactivity = o.inactivity_timeout;
        transfer_.stop = o.stop;
        transfer_.max_body = o.max_body_bytes;
        // The progress function is off by default; without this line on_progress would not run,
        // and neither stop requests nor the inactivity time-out would work.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer_);
        // Keeps libcurl from using signals for its time-outs, which is needed when transfers run
        // in several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
#ifndef _WIN32
        if (loopback_only()) curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, &open_loopback_socket);
#endif
        // Turns a status of 400 or above into a failure, so a server's error page does not end up
        // in the target as if it were the content.
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kChunkBytes);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer_);
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer_);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer_);
    }

    // The recorded reasons are tested before the curl code, because for an abort by a callback
    // libcurl reports only a general abort or write error. The order among them decides which one
    // is named if several are set.
    Status translate(CURLcode code) const {
        if (code == CURLE_OK) return Ok{};
        if (transfer_.timed_out)
            return make_error("network",
                              fmt::format("urlopen error: timed out (keine Daten seit {} ms) ({})",
                                          transfer_.inactivity.count(), url_));
        if (transfer_.cancelled) return make_error("cancelled", "Download abgebrochen");
        if (transfer_.too_large)
            return make_error("too_large", fmt::format("Antwort größer als {} Bytes ({})",
                                                       transfer_.max_body, url_));
        if (!transfer_.callback_error.empty())
            return make_error("callback", transfer_.callback_error);
        if (transfer_.write_failed)
            return make_error("write", "Zieldatei konnte nicht geschrieben werden");
        // libcurl fills the buffer only for some errors; the constructor set it to an empty
        // string, so its first character tells whether there is a detailed text.
        std::string detail =
            error_buffer_[0] ? std::string(error_buffer_) : curl_easy_strerror(code);
        if (code == CURLE_HTTP_RETURNED_ERROR) {
            std::string reason = transfer_.reason.empty() ? std::string() : ": " + transfer_.reason;
            return make_error("http",
                              fmt::format("HTTP Error {}{} ({})", transfer_.status, reason, url_));
        }
        if (code == CURLE_URL_MALFORMAT)
            return make_error("url", fmt::format("invalid url: {} ({})", detail, url_));
        // "partial" has a code of its own because download treats it differently from other
        // transport failures.
        std::string code_name = code == CURLE_PARTIAL_FILE ? "partial" : "network";
        // Timeouts, refused or broken connections, failed verification and refused schemes
        // are all transport failures.
        return make_error(code_name, fmt::format("urlopen error: {}: {} ({})",
                                                 curl_easy_strerror(code), detail, url_));
    }

    std::string url_;
    Transfer& transfer_;
    std::unique_ptr<CURL, CurlDeleter> curl_;
    std::string ca_pem_;
    std::optional<Error> setup_error_;
    char error_buffer_[CURL_ERROR_SIZE];
};

}  // namespace

HttpsClient::HttpsClient(HttpsOptions options) : options_(std::move(options)) {}

// Returns the body only if the transfer succeeded in full; unlike download, it treats a body cut
// short as an error.
Result<std::string> HttpsClient::get_text(const std::string& url) const {
    std::string body;
    Transfer transfer;
    transfer.text = &body;
    Request request(options_, url, transfer);
    auto status = request.perform();
    if (!status) return status.error();
    return body;
}

// The target is created or emptied before the request starts, and a failed transfer leaves it
// behind with whatever had arrived; removing it is up to the caller.
Result<DownloadOutcome> HttpsClient::download(const std::string& url,
                                              const std::filesystem::path& target,
                                              const DownloadProgress& progress) const {
    std::ofstream file(target, std::ios::binary | std::ios::trunc);
    if (!file)
        return make_error("write", fmt::format("Zieldatei kann nicht geöffnet werden: {}",
                                               platform::path_to_utf8(target)));
    Transfer transfer;
    transfer.file = &file;
    transfer.progress = &progress;
    Request request(options_, url, transfer);
    auto status = request.perform();
    // Closing flushes the stream, so the caller finds the received bytes in the file when it
    // checks the size.
    file.close();
    // For a body cut short, the two numbers differ: 600 bytes received of 1000 announced come back
    // as a normal outcome of 600 and 1000, which the caller has to compare.
    DownloadOutcome outcome{transfer.received, transfer.announced};
    // A body cut short against its announced length is left to the caller's size check, which
    // words that failure itself.
    if (!status && !(transfer.announced > 0 && status.error().code == "partial"))
        return status.error();
    return outcome;
}

}  // namespace mq::plugins

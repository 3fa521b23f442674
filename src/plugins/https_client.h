#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "platform/result.h"

namespace mq::plugins {

struct HttpsOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    // A transfer that receives nothing for this long fails; the whole transfer has no limit.
    std::chrono::milliseconds inactivity_timeout{std::chrono::seconds(30)};
    // Trusted in addition to the platform's authorities (tests point it at their own CA).
    std::filesystem::path extra_ca_file;
    // A stop request cancels the transfer within about a second (libcurl looks at least once a
    // second, also while nothing arrives); the result is the "cancelled" error.
    std::stop_token stop;
    // A body announced or received larger than this fails with the "too_large" error; 0: no cap.
    std::uint64_t max_body_bytes = 0;
};

// Called after every chunk written: bytes so far and the announced length (0 when none).
// Returning false cancels the transfer.
using DownloadProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

struct DownloadOutcome {
    std::uint64_t received = 0;
    std::uint64_t announced = 0;
};

// Blocking HTTPS GET on libcurl. Only https is spoken, redirects included; certificate and
// host name are always verified. Failure texts carry the markers that the update error
// classification recognises: "urlopen error" for transport failures, "HTTP Error <code>" for
// error statuses, "invalid url" for addresses that cannot be parsed.
class HttpsClient {
public:
    explicit HttpsClient(HttpsOptions options);

    Result<std::string> get_text(const std::string& url) const;

    // Streams the body into `target` (overwritten) in chunks of at most 256 KiB.
    Result<DownloadOutcome> download(const std::string& url, const std::filesystem::path& target,
                                     const DownloadProgress& progress = {}) const;

    const HttpsOptions& options() const { return options_; }

private:
    HttpsOptions options_;
};

}  // namespace mq::plugins

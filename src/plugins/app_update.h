#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace mq::plugins {

// Where the program's own release manifest and change log come from; tests point both at a
// local server and trust its certificate.
struct AppEndpoints {
    std::string manifest_url;
    std::string changelog_url;
    std::filesystem::path extra_ca_file;
    std::chrono::milliseconds retry_wait{1500};
};

// Numbers of a version text: every character but digits and points removed, split at the
// points, empty parts dropped, plus 0 when the text holds a hyphen and 1 otherwise.
std::vector<long long> version_tuple(std::string_view version);
// True when `remote` is newer than `local`; a remote version with a hyphen never is.
bool _is_newer_version(std::string_view remote, std::string_view local);

// GET of the release manifest with the program's user agent, 10 s time-out; a failed first try
// is repeated once after `retry_wait`. The error of the second try is returned. A stop request
// ends the transfer and the wait between the tries at once (the "cancelled" error).
Result<nlohmann::ordered_json> _fetch_app_update_info(
    const AppEndpoints& endpoints, const std::function<void(std::chrono::milliseconds)>& sleep = {},
    std::stop_token stop = {});

// The change log as UTF-8 text: one try, 10 s time-out. Empty on any failure or a stop.
std::string fetch_changelog_text(const AppEndpoints& endpoints, std::stop_token stop = {});

// The text a failed manual check shows in place of the failure's own.
std::string app_update_failure_text(std::string_view failure);

// The file a manifest names for download.
struct AppDownloadPlan {
    std::string url;
    std::string expected_sha256;  // upper case; empty when the manifest names none
    std::string file_name;        // "Mediqor_update-Setup.exe" or "Mediqor_update.exe"
};
// The installer when `setup_url` is set, else the program file; an error without any address.
Result<AppDownloadPlan> choose_app_download(const nlohmann::ordered_json& manifest);

// What the program update download reports, on its own thread.
struct AppDownloadEvent {
    enum class Kind { stage, bytes, digest };
    Kind kind = Kind::stage;
    std::string status_key;  // stage: the text key of the step
    int bar = 0;             // stage, bytes: the bar value of 100
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    std::string digest;  // digest: the computed SHA-256, upper case
};
using AppDownloadEvents = std::function<void(const AppDownloadEvent&)>;

// Error code of a download whose digest was missing or wrong (the file is deleted then).
inline constexpr std::string_view APP_UPDATE_DIGEST_ERROR = "digest";

// Downloads the plan's file into `temp_dir` under its file name and checks its digest. The
// body goes into a file of a freshly made private folder and is renamed into place only when
// complete, so an entry planted under the name (a link, another file) is replaced, never
// written through. A missing or different digest deletes the file. Returns the file's path.
// A stop request ends the transfer (the "cancelled" error; the private folder goes).
Result<std::filesystem::path> download_app_update(const AppDownloadPlan& plan,
                                                  const std::filesystem::path& temp_dir,
                                                  const AppEndpoints& endpoints,
                                                  const AppDownloadEvents& events,
                                                  std::stop_token stop = {});

// SHA-256 of a file as upper-case hexadecimal, read in blocks of 64 KiB.
Result<std::string> file_sha256_upper(const std::filesystem::path& file);

}  // namespace mq::plugins

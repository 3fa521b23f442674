#pragma once

#include <filesystem>
#include <map>
#include <stop_token>
#include <string>

namespace mq::plugins {

// One archive on the maker's download mirror, described by its pinned SHA-256 (64 lower-case
// hexadecimal digits; empty when none is pinned).
struct MirrorEntry {
    std::string relative_path;
    std::string sha256;
};

// Every network endpoint of the tool downloads in one set, so that tests point all of them at
// a local server and trust its certificate.
struct ToolEndpoints {
    std::string github_api_host;       // release information
    std::string github_download_host;  // release downloads
    std::string mediainfo_download_host;
    std::string vlc_download_host;
    std::string fallback_base;  // the maker's mirror, ending in "/plugins-fallback"
    std::map<std::string, MirrorEntry> fallbacks;  // by module name
    // Trusted in addition to the platform's authorities; set by tests only.
    std::filesystem::path extra_ca_file;
    // A stop request cancels the transfers made with these endpoints (see HttpsOptions::stop).
    std::stop_token stop;

    // Address of the module's mirror archive, or empty when the module has no mirror entry.
    std::string fallback_url(const std::string& module) const;
};

ToolEndpoints built_in_tool_endpoints();

// User agents of the tool requests.
inline constexpr const char* ARCHIVE_USER_AGENT = "Mediqor/1.4.0Pre_A4_04o";
inline constexpr const char* RELEASE_USER_AGENT = "Mediqor/1.4.0Pre";

}  // namespace mq::plugins

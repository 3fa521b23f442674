#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace mq::campaign {

using json = nlohmann::ordered_json;

// The maker's campaign server: the settings file's object "campaign_endpoints" with `host`
// (a base address such as "https://example.org" or "example.org:8443"), `admin_email` (the
// campaign mail address) and `extra_ca` (a further trusted authority, used by tests). Empty by
// default: without a host no request is ever made.
struct CampaignEndpoints {
    std::string host;
    std::string admin_email;
    std::filesystem::path extra_ca;

    bool configured() const { return !host.empty(); }
    // "https://" + host + path; the host's own "https://" is kept.
    std::string url(std::string_view path) const;
};
CampaignEndpoints campaign_endpoints(const json& settings);

// Paths below the campaign server.
inline constexpr std::string_view TESTER_PACK_MANIFEST_PATH = "/tester/manifest.json";
inline constexpr std::string_view TESTER_PACK_ZIP_PATH = "/tester/tester_pack.zip";
inline constexpr std::string_view TESTER_TESTSET_BASE_PATH = "/tester/testset";
inline constexpr std::string_view TESTER_TESTSET_MANIFEST_PATH = "/tester/testset/testset.json";
inline constexpr std::string_view TESTER_PRIVACY_PATH = "/datenschutz";
inline constexpr std::string_view TESTER_USER_AGENT = "Mediqor-Tester";

// One GET returning the body; fails on transport errors and HTTP error statuses.
using BytesFetcher =
    std::function<Result<std::string>(const std::string& url, std::chrono::milliseconds timeout)>;
// Pauses between tries; tests pass one that records instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The HTTPS GET of the campaign: User-Agent "Mediqor-Tester", the endpoints' extra authority,
// `timeout` for connecting and for silence during the transfer.
BytesFetcher https_fetcher(const CampaignEndpoints& endpoints);
Sleeper real_sleeper();

// The `tester` block of the settings dictionary. Every writer copies the block, changes its own
// keys and stores the copy, so the keys of other writers survive. Single-threaded: the owner
// calls it on the GUI thread only.
class TesterStore {
public:
    // `save` writes the settings file (the `tester` block goes in unchanged); `log_failure`
    // receives a failed write's context and message.
    TesterStore(
        json& settings, std::function<Status()> save,
        std::function<void(std::string_view context, std::string_view message)> log_failure = {});

    // The block when it is an object, else an empty object.
    json data() const;
    bool is_enrolled() const;
    // Places the block in the settings, then writes the file; a failed write is logged and the
    // in-memory block keeps the new contents.
    void store(json block);

    const json& settings() const { return settings_; }

private:
    json& settings_;
    std::function<Status()> save_;
    std::function<void(std::string_view, std::string_view)> log_failure_;
};

// One or more characters that are neither "@" nor white space, one "@", then a domain part of
// such characters with a full stop that is neither its first nor its last character.
bool is_valid_email(std::string_view value);

}  // namespace mq::campaign

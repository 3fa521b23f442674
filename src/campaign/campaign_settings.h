#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <stop_token>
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
    // The program's shutdown: a stop request cancels every transfer made with these endpoints.
    std::stop_token stop;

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

// Ceilings of what the campaign server may send: a manifest is a few hundred bytes, a clip a
// short video, the pack a PDF guide. Far above any real file, so only a broken or hostile server
// meets them.
inline constexpr std::uint64_t MANIFEST_MAX_BYTES = 1u << 20;
inline constexpr std::uint64_t CLIP_MAX_BYTES = 1ull << 30;

// The exception log of the campaign: a context and a message.
using LogException = std::function<void(std::string_view context, std::string_view message)>;

// One GET returning the body; fails on transport errors and HTTP error statuses.
using BytesFetcher =
    std::function<Result<std::string>(const std::string& url, std::chrono::milliseconds timeout)>;
// Pauses between tries; tests pass one that records instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The HTTPS GET of a campaign manifest: User-Agent "Mediqor-Tester", the endpoints' extra
// authority and stop, `timeout` for connecting and for silence during the transfer, a body of at
// most MANIFEST_MAX_BYTES.
BytesFetcher https_fetcher(const CampaignEndpoints& endpoints);
// Sleeps, but wakes at once on a stop request.
Sleeper stoppable_sleeper(std::stop_token stop);

// A manifest's text parsed with the program's depth cap: a document nested deeper than any
// manifest is an error, never a deep walk. `origin` names it in the error.
Result<json> parse_manifest(std::string_view text, std::string_view origin);
// A manifest copy kept in the user data folder, read with the size and depth caps.
Result<json> read_manifest_file(const std::filesystem::path& path);

// Values of a stored or fetched object read with a typed default: missing or null is the
// default; any other type is reported to `log` (when given) and read as the default too.
std::string stored_text(const json& object, std::string_view key, const LogException& log = {});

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

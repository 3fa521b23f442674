#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/result.h"
#include "plugins/https_client.h"
#include "plugins/tool_endpoints.h"
#include "plugins/tool_operation.h"

namespace mq::plugins {

// The download and archive machinery shared by the tool installs: HTTP conventions, streamed
// downloads with their size check, the fall-back to the maker's mirror with pinned digests,
// the configured digest check, the archive member checks and the replacing folder copy.
// Failures are thrown as ToolError with the texts the installs report.
class ToolDownloads {
public:
    ToolDownloads(ToolEndpoints endpoints, ToolLog log);

    static int _download_timeout_seconds(const nlohmann::ordered_json& module_config);

    void _download_asset(const std::string& url, const std::filesystem::path& target,
                         const InstallProgressCallback& progress = {},
                         int timeout_seconds = 60) const;
    // Returns true when the mirror supplied the archive.
    bool _download_asset_with_fallback(const std::string& module, const std::string& url,
                                       const std::filesystem::path& target,
                                       const InstallProgressCallback& progress,
                                       int timeout_seconds) const;

    static std::string _compute_sha256(const std::filesystem::path& file);
    void _verify_archive_hash(const std::filesystem::path& archive,
                              const nlohmann::ordered_json& module_config) const;
    // Checks the archive against a digest the publisher's release names ("sha256:<hex>").
    void verify_release_digest(const std::filesystem::path& archive,
                               const std::string& digest) const;
    std::vector<std::string> _validate_zip_members(const std::filesystem::path& archive,
                                                   const nlohmann::ordered_json& module_config,
                                                   bool restrict_to_bin = false) const;
    static void _copy_tree_replace(const std::filesystem::path& source,
                                   const std::filesystem::path& target);

    // GET of a release document with the given user agent and time-out.
    Result<std::string> fetch_text(const std::string& url, const std::string& user_agent,
                                   int timeout_seconds) const;
    // The one release lookup: a publisher's release document fetched and parsed as JSON (bad
    // UTF-8 bytes replaced). A network or HTTP failure or a body that is no JSON is an error
    // with its text; so is a document that is not an object when `object_only`.
    Result<nlohmann::ordered_json> fetch_release(const std::string& url,
                                                 const std::string& user_agent, int timeout_seconds,
                                                 bool object_only) const;

    const ToolEndpoints& endpoints() const { return endpoints_; }
    const ToolLog& log() const { return log_; }

private:
    HttpsClient client(const std::string& user_agent, int timeout_seconds) const;

    ToolEndpoints endpoints_;
    ToolLog log_;
};

}  // namespace mq::plugins

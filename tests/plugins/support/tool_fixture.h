#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/protocol_log.h"
#include "core/text_source.h"
#include "plugins/module_manager.h"
#include "plugins/tool_status.h"
#include "test_https_server.h"

namespace mq::testing {

// The release addresses of the tools, as paths on the local test server, and the version
// banners the fake tools print.
inline constexpr const char* kFfmpegRelease = "/repos/Kvex/FFmpeg-Builds/releases/latest";
inline constexpr const char* kMiRelease = "/repos/MediaArea/MediaInfo/releases/latest";
inline constexpr const char* kMagikaReleases = "/repos/google/magika/releases";
inline constexpr const char* kKvexBanner = "ffmpeg version N-1-gkvex x";
inline constexpr const char* kMediaInfoBanner = "MediaInfo Command line,\nMediaInfoLib - v25.04";

using ZipMembers = std::vector<std::pair<std::string, std::string>>;  // name, content

// A shell script that prints `text` on standard output and ends with `exit_code`.
std::string fake_tool(const std::string& text, int exit_code = 0);
void write_file(const std::filesystem::path& path, const std::string& bytes,
                bool executable = false);
std::string read_file(const std::filesystem::path& path);
// A ZIP archive as bytes; scripts keep their executable mode.
std::string zip_bytes(const ZipMembers& members);

// A user data folder with a tool folder, a local HTTPS server and a manager wired to both.
class ToolFixture {
public:
    ToolFixture();
    // Writes module_sources.json with these module entries (merged over the built-ins).
    void configure(const plugins::Json& modules);
    plugins::ModuleManager manager();
    std::filesystem::path plugins_dir() const { return root.path() / "tools"; }
    // The shared tool folder of the tool status tests, and their tool status context: the data
    // folder is the root, tools are searched in root/bin.
    std::filesystem::path shared() const { return root.path() / "shared"; }
    plugins::ToolContext tool_context(const core::TextSource& texts,
                                      const plugins::ModuleManagerFactory& managers,
                                      core::ProtocolLog& log) const {
        return {.user_data_dir = root.path(),
                .shared_plugins_dir = shared(),
                .texts = texts,
                .managers = managers,
                .log = log,
                .path_variable = (root.path() / "bin").string()};
    }

    ScratchDir root{"tools"};
    TestHttpsServer server{shared_test_certificate()};
    plugins::ToolEndpoints endpoints;
    std::vector<std::string> callback_lines;
};

}  // namespace mq::testing

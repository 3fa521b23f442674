/*
 * Builds the inputs of the tool tests: shell scripts that stand in for tools, ZIP archives as
 * bytes, and a module manager whose download addresses lead to the local HTTPS server. Each
 * manager is built from the endpoints as they are at that moment, so a test adjusts them before it
 * calls manager().
 */
#include "tool_fixture.h"

#include <fstream>
#include <iterator>

#include "plugins/zip_archive.h"

namespace fs = std::filesystem;

namespace mq::testing {

std::string fake_tool(const std::string& text, int exit_code) {
    std::string quoted;
    // The shell takes everything between single quotes literally except the quote itself, so that
    // one is closed, escaped and reopened: it's becomes it'\''s.
    for (char c : text) quoted += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return "#!/bin/sh\nprintf '%s\\n' '" + quoted + "'\nexit " + std::to_string(exit_code) + "\n";
}

void write_file(const fs::path& path, const std::string& bytes, bool executable) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string zip_bytes(const ZipMembers& members) {
    ScratchDir dir("zip");
    fs::path path = dir / "a.zip";
    auto writer = plugins::ZipWriter::create(path);
    for (const auto& [name, content] : members) {
        // A name ending in a slash becomes a folder entry; content starting with "#!" gets the
        // executable mode.
        if (!name.empty() && name.back() == '/')
            (void)writer->add_directory(name);
        else
            (void)writer->add_bytes(name, content, content.rfind("#!", 0) == 0 ? 0755 : 0644);
    }
    (void)writer->close();
    // The bytes are read before dir goes out of scope and deletes the archive.
    return read_file(path);
}

ToolFixture::ToolFixture() {
    // The server member is already listening when this body runs, so url() has its final port.
    endpoints = plugins::built_in_tool_endpoints();
    endpoints.github_api_host = server.url("");
    endpoints.github_download_host = server.url("");
    endpoints.mediainfo_download_host = server.url("");
    endpoints.vlc_download_host = server.url("");
    endpoints.fallback_base = server.url("/plugins-fallback");
    endpoints.extra_ca_file = shared_test_certificate().cert;
}

void ToolFixture::configure(const plugins::Json& modules) {
    write_file(root / "module_sources.json", plugins::Json{{"modules", modules}}.dump(2));
}

// The log callback keeps a pointer to this fixture, so the manager must not outlive it.
plugins::ModuleManager ToolFixture::manager() {
    return plugins::ModuleManager(
        root.path(), plugins_dir(), nullptr,
        [this](const std::string& line) { callback_lines.push_back(line); }, endpoints);
}

}  // namespace mq::testing

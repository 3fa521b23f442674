#include "plugins/tool_endpoints.h"

namespace mq::plugins {

std::string ToolEndpoints::fallback_url(const std::string& module) const {
    auto it = fallbacks.find(module);
    if (it == fallbacks.end()) return {};
    return fallback_base + "/" + it->second.relative_path;
}

ToolEndpoints built_in_tool_endpoints() {
    ToolEndpoints e;
    e.github_api_host = "https://api.github.com";
    e.github_download_host = "https://github.com";
    e.mediainfo_download_host = "https://mediaarea.net";
    e.vlc_download_host = "https://get.videolan.org";
    e.fallback_base = "https://mediqor.github.io/plugins-fallback";
    // The digests are those of the archives the release process places on the mirror; until
    // it fills them in, a module with an empty digest gets nothing from the mirror.
    e.fallbacks = {
        {"ffmpeg", {"ffmpeg/ffmpeg-win64-lgpl-shared.zip", ""}},
        {"mediainfo", {"mediainfo/MediaInfo_CLI_Windows_x64.zip", ""}},
        {"magika", {"magika/magika-cli-x86_64-pc-windows-msvc.zip", ""}},
        {"vlc", {"vlc/vlc-win64.zip", ""}},
    };
    return e;
}

}  // namespace mq::plugins

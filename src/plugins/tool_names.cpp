/*
 * Builds and recognises the file and folder names that tool installs and lookups share, as plain
 * string work without touching the disk. Platform differences are settled at compile time, so a
 * caller passes the same tool or library name everywhere. Suffix tests run on lower-cased text,
 * and library patterns go through the wildcard matcher, which folds case itself.
 */
#include "plugins/tool_names.h"

#include <cctype>

#include "engine/string_util.h"

namespace mq::plugins {
namespace {

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string stage_folder_name(std::string_view module) {
    return std::string(module) + "_new_stage";
}

std::string swap_folder_name(std::string_view module) {
    return std::string(module) + "_old_swap";
}

std::vector<std::string> install_work_folder_names() {
    std::vector<std::string> names;
    for (std::string_view module : INSTALLED_MODULES) {
        // The FFmpeg install copies straight into its folder and keeps no stage.
        if (module != "ffmpeg") names.push_back(stage_folder_name(module));
        names.push_back(swap_folder_name(module));
    }
    return names;
}

// Walks both strings once and, on a mismatch, returns to the last "*" and lets it take one more
// character. For "libavcodec*.so*" and "libavcodec.61.so" the star first takes nothing, "."
// matches, "s" fails against "6", and the retry starts one character later. Earlier stars need no
// second try.
bool wildcard_match(std::string_view pattern, std::string_view text) {
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string tool_file_name(std::string_view tool) {
#ifdef _WIN32
    if (tool == "mediainfo") return "MediaInfo.exe";
#endif
    return std::string(tool) + std::string(EXECUTABLE_SUFFIX);
}

bool matches_library_pattern(std::string_view file_name, std::string_view library) {
#ifdef _WIN32
    return wildcard_match(std::string(library) + "-*.dll", file_name);
#else
    return wildcard_match("lib" + std::string(library) + "*.so*", file_name);
#endif
}

bool is_library_file(std::string_view file_name) {
    std::string name = engine::ascii_lower(file_name);
#ifdef _WIN32
    return ends_with(name, ".dll");
#else
    // The second test accepts versioned names such as "libavcodec.so.61", which do not end in
    // ".so".
    return ends_with(name, ".so") || name.find(".so.") != std::string::npos;
#endif
}

std::string platform_file_name(std::string_view configured_name) {
#ifdef _WIN32
    return std::string(configured_name);
#else
    std::string name(configured_name);
    if (ends_with(engine::ascii_lower(name), ".exe")) name.resize(name.size() - 4);
    // Known commands come back in lower case, so "MediaInfo.exe" gives "mediainfo"; another name
    // keeps its case, so "MyTool.EXE" gives "MyTool".
    for (const char* command : {"ffmpeg", "ffprobe", "ffplay", "mediainfo", "magika", "vlc"})
        if (engine::ascii_lower(name) == command) return command;
    return name;
#endif
}

}  // namespace mq::plugins

#pragma once

#include <string>
#include <string_view>

namespace mq::plugins {

// File names inside the tool folders follow the platform: "ffmpeg.exe" and avcodec-*.dll on
// Windows, "ffmpeg" and libavcodec*.so* elsewhere.
#ifdef _WIN32
inline constexpr std::string_view EXECUTABLE_SUFFIX = ".exe";
#else
inline constexpr std::string_view EXECUTABLE_SUFFIX = "";
#endif

// The executable's file name of a tool ("ffmpeg", "ffprobe", "ffplay", "mediainfo", "magika").
std::string tool_file_name(std::string_view tool);

// True when the file name is one of the tool libraries of `library` ("avcodec", ...).
bool matches_library_pattern(std::string_view file_name, std::string_view library);
// True for any shared library file name of the platform.
bool is_library_file(std::string_view file_name);

// The platform's name for a tool file configured under its Windows name: "MediaInfo.exe"
// becomes "mediainfo" outside Windows; other names lose ".exe". Unchanged on Windows.
std::string platform_file_name(std::string_view configured_name);

// "*" matches any run of characters; letter case is ignored.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace mq::plugins

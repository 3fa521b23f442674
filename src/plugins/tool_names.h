#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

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

// The tools that the tool manager installs, each into the folder of its name in the plug-in
// folder.
inline constexpr std::array<std::string_view, 3> INSTALLED_MODULES = {"ffmpeg", "mediainfo",
                                                                      "magika"};
// Beside its tool folder an install keeps, for its length only, the new files in a stage folder
// (MediaInfo, Magika) and the previous folder in a swap folder (all three). An interrupted
// install leaves them behind; the next install of that tool settles them.
std::string stage_folder_name(std::string_view module);  // "<module>_new_stage"
std::string swap_folder_name(std::string_view module);   // "<module>_old_swap"
// Every stage and swap folder name the installs use, for the storage cleanup.
std::vector<std::string> install_work_folder_names();
// FFmpeg updates keep a copy of the replaced folder as this prefix plus a time stamp.
inline constexpr std::string_view FFMPEG_BACKUP_PREFIX = "ffmpeg_backup_";
// An install's last step writes this file into the tool folder, after every other file: a tool
// folder without it was left by an install that did not finish.
inline constexpr std::string_view INSTALL_COMPLETE_MARKER = "mq_install_complete";
// The installs download and unpack in a folder of the system's temporary folder whose name
// begins with one of these.
inline constexpr std::array<std::string_view, 3> INSTALL_TEMP_PREFIXES = {
    "mq_ffupdate_", "mq_mediainfo_", "mq_magika_"};

// "*" matches any run of characters; letter case is ignored.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace mq::plugins

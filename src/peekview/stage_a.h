#pragma once

// Stage A: the metadata reader's JSON reduced to the compact record of one file (file,
// container, first video track, first audio track), and the tool lookup of the companion.

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace mq::peekview {

using Json = nlohmann::ordered_json;

inline constexpr int MEDIAINFO_TIMEOUT_SECONDS = 15;

// The companion's tools: the plug-in folder of the main program with this platform's names
// ("mediainfo/mediainfo", "ffmpeg/ffprobe"), then the distribution's command in PATH. No setting
// is consulted.
std::optional<std::filesystem::path> find_tool(const std::filesystem::path& plugins_dir,
                                               std::string_view subfolder, std::string_view name,
                                               std::string_view path_variable);
std::optional<std::filesystem::path> _find_mediainfo();
std::optional<std::filesystem::path> _find_ffprobe();

// The file argument in its normal form: repeated separators and "." components are dropped, a
// trailing separator is dropped; ".." stays, a relative path stays relative. In the Windows form
// "/" becomes "\" and a drive ("C:") or a UNC start ("\\") is kept. Elsewhere the separator is
// "/" only: a backslash or a colon is an ordinary character of a file name there.
enum class PathStyle { windows, posix };
#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::windows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::posix;
#endif
std::string normalize_path_text(std::string_view path, PathStyle style = NATIVE_PATH_STYLE);
// The last component of a normalised path.
std::string last_component(std::string_view normalised, PathStyle style = NATIVE_PATH_STYLE);

// The number rules: the value's text read as a decimal number; integers truncate toward zero;
// kbit/s divides the integer bit/s by 1000, half to even. Missing or not finite: nothing.
std::optional<double> _to_float(const Json* value);
std::optional<long long> _to_int(const Json* value);
std::optional<long long> _kbps(const Json* value);

std::optional<std::string> _normalize_mi_video_codec(const Json& track);
std::optional<std::string> _normalize_mi_audio_codec(const Json& track);
std::optional<std::string> _pv_hdr_label(const Json& track);
std::optional<std::string> _pv_immersive_label(const Json& track);

// The record; never fails (a malformed structure counts as no tracks).
Json build_stage_a(const Json& mediainfo, std::string_view file_path);

enum class StageAStatus { ok, mediainfo_missing, mediainfo_failed };
std::string_view stage_a_status_word(StageAStatus status);

struct StageAResult {
    StageAStatus status = StageAStatus::mediainfo_failed;
    Json record;  // for ok
};

// The reader's parsed top-level object, or nothing on any failure (start, time-out, exit code,
// not JSON, not an object). Empty output counts as an empty object.
// A stop request ends the tool at once and counts as a failure.
std::optional<Json> _run_mediainfo(
    const std::filesystem::path& mediainfo, const std::filesystem::path& file,
    std::stop_token stop = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(MEDIAINFO_TIMEOUT_SECONDS));

// Synchronous on the caller's thread. The tool gets the absolute path; the record keeps the
// argument's normal form.
StageAResult _run_stage_a(std::string_view file_argument);
StageAResult run_stage_a_with(const std::optional<std::filesystem::path>& mediainfo,
                              std::string_view file_argument, std::stop_token stop = {});

// The argument as a path (UTF-8 text) made absolute against the current folder.
std::filesystem::path absolute_tool_path(std::string_view file_argument);

}  // namespace mq::peekview

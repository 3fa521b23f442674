/*
 * Runs the MediaInfo command on one file and reduces its JSON to a small record with fixed keys.
 * The tool is looked up first; its output is collected line by line, parsed, and passed to
 * build_stage_a, which picks the first General, Video and Audio track and converts their fields
 * through the number, codec and label helpers. A missing or unreadable field becomes an empty
 * optional and then a JSON null, so one bad value does not spoil the rest. A missing tool and a
 * failed run are reported as separate statuses. The helpers keep no state between calls.
 */
#include "peekview/stage_a.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/folders.h"
#include "core/json_file.h"
#include "platform/process.h"
#include "platform/utf8_path.h"

namespace mq::peekview {
namespace {

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return out;
}

// Returns a view into the argument, not a copy, so the text behind it must outlive the result.
std::string_view trim(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The pointer refers into `object` and holds while that value lives unchanged. A key that is
// present with a JSON null gives a non-null pointer, so callers that care must test for null
// themselves.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The member's text: strings as they are, numbers as written; anything else empty.
std::string text_of(const Json* value) {
    if (!value) return {};
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number()) return value->dump();
    return {};
}

std::string text_of(const Json& track, const char* key) {
    return text_of(member(track, key));
}

// The test is for a regular file, links followed. The error_code overload turns a failed lookup
// into false instead of an exception.
bool is_executable_file(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// The plug-in folder wins over PATH, and PATH folders are tried in their order. An empty
// `path_variable` limits the search to the plug-in folder.
std::optional<std::filesystem::path> find_tool(const std::filesystem::path& plugins_dir,
                                               std::string_view subfolder, std::string_view name,
                                               std::string_view path_variable) {
    const auto in_plugins = plugins_dir / std::string(subfolder) / std::string(name);
    if (is_executable_file(in_plugins)) return in_plugins;
#ifdef _WIN32
    const char separator = ';';
#else
    const char separator = ':';
#endif
    std::size_t start = 0;
    // `<=` lets the last entry be handled like the others. For "/a:/b" (size 5) the starts are 0
    // and 3, then 6 ends the loop; an empty text gives one empty entry, which is skipped.
    while (start <= path_variable.size()) {
        auto end = path_variable.find(separator, start);
        if (end == std::string_view::npos) end = path_variable.size();
        const auto folder = path_variable.substr(start, end - start);
        if (!folder.empty()) {
            const auto candidate =
                platform::path_from_utf8(folder) / platform::path_from_utf8(name);
            // An empty or relative PATH entry would depend on the current folder, so neither can
            // supply the tool.
            if (is_executable_file(candidate) && candidate.is_absolute()) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

namespace {
// An unset PATH gives a null pointer, from which a string_view must not be built. The view points
// into the environment and is meant for immediate use.
std::string_view path_variable() {
    const char* value = std::getenv("PATH");
    return value ? std::string_view(value) : std::string_view();
}
}  // namespace

std::optional<std::filesystem::path> _find_mediainfo() {
#ifdef _WIN32
    // The empty last argument means PATH is not searched on Windows.
    return find_tool(core::get_shared_plugins_dir(), "mediainfo", "MediaInfo.exe", {});
#else
    return find_tool(core::get_shared_plugins_dir(), "mediainfo", "mediainfo", path_variable());
#endif
}

std::optional<std::filesystem::path> _find_ffprobe() {
#ifdef _WIN32
    return find_tool(core::get_shared_plugins_dir(), "ffmpeg", "ffprobe.exe", {});
#else
    return find_tool(core::get_shared_plugins_dir(), "ffmpeg", "ffprobe", path_variable());
#endif
}

// Splits off a drive or UNC prefix, cuts the rest at separators, and joins the kept parts again.
// In the Windows form "C:/a//b/./c/" gives prefix "C:", a root and the parts a, b, c, so the
// result is "C:\a\b\c". `rest` and `parts` are views into `text`, which must not change after the
// "/" replacement.
std::string normalize_path_text(std::string_view path, PathStyle style) {
    const bool windows = style == PathStyle::windows;
    const char sep = windows ? '\\' : '/';
    std::string text(path);
    if (windows) std::replace(text.begin(), text.end(), '/', '\\');
    std::string prefix;
    std::string_view rest(text);
    if (windows && rest.size() >= 2 && rest[1] == ':' &&
        ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
        // The drive is taken off before the root test, so "C:a" stays relative to its drive and
        // does not turn into "C:\a".
        prefix = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    } else if (windows && rest.size() >= 3 && rest[0] == '\\' && rest[1] == '\\' &&
               rest[2] != '\\') {
        // Both leading separators are set aside here because the split below would reduce them to
        // one. With three or more, this branch is not taken and they collapse to a single root.
        prefix = "\\\\";
        rest.remove_prefix(2);
    }
    const bool rooted = !rest.empty() && rest.front() == sep;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto end = rest.find(sep, start);
        if (end == std::string_view::npos) end = rest.size();
        const auto part = rest.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    std::string out = prefix;
    if (rooted) out += sep;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    // Reached with nothing left for "", "." or "./". A bare "/" keeps its root and stays "/".
    if (out.empty()) out = ".";
    return out;
}

// The Windows form also cuts at a colon, so "C:movie.mkv" gives "movie.mkv". A path ending in its
// root, such as "/", gives an empty name.
std::string last_component(std::string_view normalised, PathStyle style) {
    const auto at =
        style == PathStyle::windows ? normalised.find_last_of("\\:") : normalised.find_last_of('/');
    return std::string(at == std::string_view::npos ? normalised : normalised.substr(at + 1));
}

// Accepts JSON numbers and numeric strings; a null pointer, JSON null, a boolean or another type
// gives nothing.
std::optional<double> _to_float(const Json* value) {
    if (!value || value->is_null() || value->is_boolean()) return std::nullopt;
    if (value->is_number()) {
        const double d = value->get<double>();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    std::string_view text = trim(value->get_ref<const std::string&>());
    // std::from_chars does not accept a leading plus sign, so one is removed first; a second one
    // makes the text invalid.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    double d = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
    // The whole text must be consumed, so "25 fps" gives nothing rather than 25. from_chars also
    // reads "inf" and "nan", hence the finite test.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<long long> _to_int(const Json* value) {
    // JSON integers skip the detour through double, which would round values beyond 2^53.
    if (value && value->is_number_integer()) return value->get<long long>();
    const auto d = _to_float(value);
    if (!d) return std::nullopt;
    const double t = std::trunc(*d);
    // Converting a double outside the range of long long is undefined behaviour. The limit sits a
    // little below 2^63, about 9.22e18.
    if (t >= 9.2e18 || t <= -9.2e18) return std::nullopt;
    return static_cast<long long>(t);
}

// Rounds the magnitude and puts the sign back, so negative values mirror positive ones. 2500 gives
// q=2, r=500 and stays 2, as 2 is even; 3500 gives q=3, r=500 and becomes 4; 1501 gives 2.
std::optional<long long> _kbps(const Json* value) {
    const auto bits = _to_int(value);
    if (!bits) return std::nullopt;
    const long long magnitude = *bits < 0 ? -*bits : *bits;
    long long q = magnitude / 1000;
    const long long r = magnitude % 1000;
    if (r > 500 || (r == 500 && (q % 2) == 1)) ++q;
    return *bits < 0 ? -q : q;
}

namespace {
// Entries must be lower case, since they are compared with the lowered format name.
constexpr std::string_view kRawVideoFormats[] = {
    "y8",   "bgr",  "rgb",  "y16",  "yuv",  "abgr", "argb", "ayuv", "bgra", "i420",
    "nv12", "nv21", "rgba", "uyvy", "v210", "v308", "v408", "v410", "yuy2"};
}

// The first matching test decides. A missing or blank format gives nothing, while an unknown one
// is passed on in upper case, for example "Theora" as "THEORA".
std::optional<std::string> _normalize_mi_video_codec(const Json& track) {
    // The copy is needed: trim returns a view into the temporary from text_of, which is gone after
    // this statement.
    const std::string raw(trim(text_of(track, "Format")));
    if (raw.empty()) return std::nullopt;
    const std::string f = lower(raw);
    if (has(f, "avc") || has(f, "h.264")) return "AVC";
    if (has(f, "hevc") || has(f, "h.265")) return "HEVC";
    if (has(f, "av1")) return "AV1";
    if (has(f, "vp9")) return "VP9";
    if (has(f, "vp8")) return "VP8";
    if (has(f, "mpeg-4 visual") || has(f, "mpeg-4 part 2")) return "MPEG4";
    if (has(f, "mpeg video")) return "MPEG2VIDEO";
    if (has(f, "prores")) return "PRORES";
    if (has(f, "dnxhd") || has(f, "dnxhr")) return "DNXHD";
    if (has(f, "ffv1")) return "FFV1";
    if (has(f, "vc-1") || has(f, "wmv")) return "WMV";
    // Compared as a whole, unlike the substring tests above, because short names such as "rgb"
    // could turn up inside unrelated format names.
    for (auto name : kRawVideoFormats)
        if (f == name) return "RAWVIDEO";
    return upper(raw);
}

// Combines the format with the commercial name, which tells variants of one family apart. The
// order of the tests matters where one name contains another.
std::optional<std::string> _normalize_mi_audio_codec(const Json& track) {
    const std::string fmt = lower(text_of(track, "Format"));
    const std::string commercial = lower(text_of(track, "Format_Commercial_IfAny"));
    if (has(fmt, "truehd") || has(commercial, "truehd")) return "TrueHD";
    // The format alone only settles the family; without a telling commercial name the result is
    // plain "DTS".
    if (has(fmt, "dts")) {
        if (has(commercial, "master audio") || has(commercial, "ma")) return "DTS-HD MA";
        if (has(commercial, "high resolution") || has(commercial, "hra")) return "DTS-HD HRA";
        return "DTS";
    }
    // Must come before the AC3 test: "e-ac-3" contains "ac-3", and "dolby digital plus" contains
    // "dolby digital".
    if (has(fmt, "e-ac-3") || has(fmt, "eac3") || has(commercial, "dolby digital plus"))
        return "E-AC3";
    if (has(fmt, "ac-3") || has(fmt, "ac3") || has(commercial, "dolby digital")) return "AC3";
    if (has(fmt, "aac")) return "AAC";
    if (has(fmt, "pcm")) return "PCM";
    if (has(fmt, "mpeg audio")) {
        // The layer is read from the profile, or from the settings if the profile has no text.
        // When neither names layer 3 or 2, the result is MP3.
        std::string layer = text_of(track, "Format_Profile");
        if (layer.empty()) layer = text_of(track, "Format_Settings");
        layer = lower(layer);
        if (has(layer, "layer 3") || has(layer, "l3")) return "MP3";
        if (has(layer, "layer 2") || has(layer, "l2")) return "MP2";
        return "MP3";
    }
    if (has(fmt, "opus")) return "OPUS";
    if (has(fmt, "vorbis")) return "VORBIS";
    if (has(fmt, "flac")) return "FLAC";
    if (has(fmt, "alac")) return "ALAC";
    if (has(fmt, "wma") || has(fmt, "windows media audio")) return "WMA";
    if (has(fmt, "amr")) {
        if (has(fmt, "wb") || has(fmt, "wide band")) return "AMR-WB";
        return "AMR-NB";
    }
    const std::string raw(trim(text_of(track, "Format")));
    if (raw.empty()) return std::nullopt;
    return upper(raw);
}

// Returns one label even if the track names several formats, so the order is a ranking: "Dolby
// Vision / HDR10" gives DOLBY VISION. "hdr10+" must be tested before "hdr10", which it contains.
// The transfer text counts for HLG alone.
std::optional<std::string> _pv_hdr_label(const Json& track) {
    const std::string hdr = lower(text_of(track, "HDR_Format"));
    std::string transfer = text_of(track, "transfer_characteristics");
    if (transfer.empty()) transfer = text_of(track, "colour_transfer");
    transfer = lower(transfer);
    if (has(hdr, "dolby vision")) return "DOLBY VISION";
    if (has(hdr, "hdr10+") || has(hdr, "2094")) return "HDR10+";
    if (has(hdr, "hdr10") || has(hdr, "2086")) return "HDR10";
    if (has(hdr, "hlg") || has(transfer, "hlg")) return "HLG";
    return std::nullopt;
}

// The fields are joined with spaces so that the end of one and the start of the next cannot form a
// match. Format "E-AC-3" with the additional feature "JOC" gives ATMOS.
std::optional<std::string> _pv_immersive_label(const Json& track) {
    const std::string joined =
        lower(text_of(track, "Format_Commercial_IfAny") + " " +
              text_of(track, "Format_AdditionalFeatures") + " " + text_of(track, "Format"));
    if (has(joined, "atmos") || has(joined, "joc")) return "ATMOS";
    if (has(joined, "dts:x") || has(joined, "dtsx")) return "DTS:X";
    return std::nullopt;
}

namespace {

// Writes an explicit null so that the key stays in the record when its value is unknown.
template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Returns the first track in document order whose "@type" equals `type` exactly, case included.
// The pointer refers into `mediainfo`, which must outlive it.
const Json* first_track(const Json& mediainfo, std::string_view type) {
    const Json* media = member(mediainfo, "media");
    const Json* tracks = media ? member(*media, "track") : nullptr;
    if (!tracks || !tracks->is_array()) return nullptr;
    for (const auto& track : *tracks) {
        if (!track.is_object()) continue;
        const Json* kind = member(track, "@type");
        if (kind && kind->is_string() && kind->get_ref<const std::string&>() == type) return &track;
    }
    return nullptr;
}

}  // namespace

Json build_stage_a(const Json& mediainfo, std::string_view file_path) {
    // Stands in for a missing General track, so the lookups below find no members and yield nulls.
    // Missing video and audio tracks stay null pointers, because there the whole section becomes
    // null.
    static const Json kEmpty = Json::object();
    const Json* general = first_track(mediainfo, "General");
    if (!general) general = &kEmpty;
    const Json* video = first_track(mediainfo, "Video");
    const Json* audio = first_track(mediainfo, "Audio");

    const std::string path = normalize_path_text(file_path);
    // Json is the ordered variant, so the order of the assignments below is the order of keys in
    // the record.
    Json record = Json::object();
    record["file"] = Json::object();
    record["file"]["path"] = path;
    record["file"]["name"] = last_component(path);
    record["file"]["size_bytes"] = or_null(_to_int(member(*general, "FileSize")));
    record["container"] = Json::object();
    {
        const Json* format = member(*general, "Format");
        record["container"]["format"] = format && format->is_string() ? *format : Json(nullptr);
    }
    record["container"]["duration_seconds"] = or_null(_to_float(member(*general, "Duration")));
    record["container"]["overall_bitrate_kbps"] =
        or_null(_kbps(member(*general, "OverallBitRate")));
    if (video) {
        Json v = Json::object();
        v["codec"] = or_null(_normalize_mi_video_codec(*video));
        v["width"] = or_null(_to_int(member(*video, "Width")));
        v["height"] = or_null(_to_int(member(*video, "Height")));
        v["framerate"] = or_null(_to_float(member(*video, "FrameRate")));
        const Json* bitrate = member(*video, "BitRate");
        // The nominal rate steps in when BitRate is absent, null or without text. A BitRate with
        // non-numeric text is not replaced and ends as null.
        if (!bitrate || bitrate->is_null() || text_of(bitrate).empty())
            bitrate = member(*video, "BitRate_Nominal");
        v["bitrate_kbps"] = or_null(_kbps(bitrate));
        v["hdr"] = or_null(_pv_hdr_label(*video));
        record["video"] = std::move(v);
    } else {
        record["video"] = nullptr;
    }
    if (audio) {
        Json a = Json::object();
        a["codec"] = or_null(_normalize_mi_audio_codec(*audio));
        a["channels"] = or_null(_to_int(member(*audio, "Channels")));
        a["bitrate_kbps"] = or_null(_kbps(member(*audio, "BitRate")));
        const Json* language = member(*audio, "Language");
        a["language"] = language && language->is_string() ? *language : Json(nullptr);
        a["immersive"] = or_null(_pv_immersive_label(*audio));
        record["audio"] = std::move(a);
    } else {
        record["audio"] = nullptr;
    }
    return record;
}

std::string_view stage_a_status_word(StageAStatus status) {
    switch (status) {
        case StageAStatus::ok:
            return "ok";
        case StageAStatus::mediainfo_missing:
            return "mediainfo_missing";
        case StageAStatus::mediainfo_failed:
            return "mediainfo_failed";
    }
    // Reached for a value outside the enumerators. Leaving out a default label lets compilers warn
    // when a new enumerator is not handled.
    return "mediainfo_failed";
}

// The file need not exist. If the current folder cannot be determined, the path is returned as
// given. An absolute path also keeps a name such as "-x.mkv" from reaching the tool as an option.
std::filesystem::path absolute_tool_path(std::string_view file_argument) {
    const std::filesystem::path path = platform::path_from_utf8(file_argument);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}

std::optional<Json> _run_mediainfo(const std::filesystem::path& mediainfo,
                                   const std::filesystem::path& file, std::stop_token stop,
                                   std::chrono::milliseconds timeout) {
    try {
        const platform::ProcessOptions options;
        // Bounds the output kept in memory. `kept` is filled by the handler below through a
        // reference.
        platform::BoundedText kept(options.out_bound);
        platform::LineHandlers handlers;
        handlers.out = [&](std::string_view line) { kept.add_line(line); };
        handlers.err = [](std::string_view) {};
        auto run = platform::Process::stream(
            {platform::path_to_utf8(mediainfo), "--Output=JSON", platform::path_to_utf8(file)},
            options, handlers, timeout, stop);
        // run.ok() must come first, because the other fields can be read only if there is a
        // result.
        if (!run.ok() || run->timed_out || run->stopped || run->exit_code != 0) return std::nullopt;
        if (kept.dropped_lines() > 0) return std::nullopt;  // a document cut short
        const std::string& out = kept.text();
        // Ends as status ok with a record that holds just the path and name, not as a failure.
        if (trim(out).empty()) return Json::object();
        auto parsed = core::parse_json_text(out, "mediainfo");
        if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
        return std::move(*parsed);
    } catch (...) {
        // An exception becomes the same empty result as the other failures, so callers have one
        // case to handle.
        return std::nullopt;
    }
}

// The tool receives the absolute path, while the record is built from the argument as given, so a
// relative argument still shows as relative.
StageAResult run_stage_a_with(const std::optional<std::filesystem::path>& mediainfo,
                              std::string_view file_argument, std::stop_token stop) {
    if (!mediainfo) return {StageAStatus::mediainfo_missing, {}};
    const auto parsed = _run_mediainfo(*mediainfo, absolute_tool_path(file_argument), stop);
    if (!parsed) return {StageAStatus::mediainfo_failed, {}};
    return {StageAStatus::ok, build_stage_a(*parsed, file_argument)};
}

StageAResult _run_stage_a(std::string_view file_argument) {
    // No stop token is passed, so the time limit alone can cut this run short.
    return run_stage_a_with(_find_mediainfo(), file_argument);
}

}  // namespace mq::peekview

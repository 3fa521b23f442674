/*
 * Runs external media tools on a file and turns their output into a pre-check result or plain
 * JSON. run_precheck logs the start, checks access, runs the prober and hands its output to one of
 * three builders: no video, invalid JSON, or a full result with title, summary and information
 * map. It throws when the tool cannot be run or times out. run_mediainfo and run_magika are
 * optional extras: they turn such failures into a debug line and an empty return. The free
 * functions at the top derive title and year from names and build a printable command line.
 */
#include "engine/precheck_runs.h"

#include <fmt/format.h>

#include <cctype>
#include <stdexcept>

#include "core/log_text.h"
#include "engine/check_host.h"
#include "engine/classification.h"
#include "engine/info_map.h"
#include "engine/media_labels.h"
#include "engine/media_source.h"
#include "engine/media_tools.h"
#include "engine/stream_facts.h"
#include "engine/string_util.h"
#include "engine/tool_runner.h"
#include "engine/type_integrity.h"
#include "platform/utf8_path.h"

namespace mq::engine {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The first limit applies when the caller gives the classifier no time; the second is the most it
// gets on a network path.
constexpr seconds kClassifierLimit{10};
constexpr seconds kNetworkLimit{60};

// The cast is needed because std::isdigit has undefined behaviour for negative char values, which
// bytes of UTF-8 text can be. is_blank does the same for std::isspace.
bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Finds the leftmost four characters that start with 19 or 20 and go on with two digits, so years
// from 1900 to 2099. The loop bound keeps i + 3 inside the text, and text shorter than four
// characters skips the loop.
std::optional<std::size_t> year_position(const std::string& text) {
    for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
        const bool century =
            (text[i] == '1' && text[i + 1] == '9') || (text[i] == '2' && text[i + 1] == '0');
        if (century && is_digit(text[i + 2]) && is_digit(text[i + 3])) return i;
    }
    return std::nullopt;
}

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string strip_chars(const std::string& text, std::string_view chars) {
    const auto first = text.find_first_not_of(chars);
    if (first == std::string::npos) return {};
    // Once a first character to keep exists, a last one exists too, so the length cannot go wrong.
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

std::string file_name_of(const fs::path& path) {
    return platform::path_to_utf8(path.filename());
}

// Text of a tag value; nothing when the tag is missing or empty.
std::optional<std::string> tag_text(const json& tags, std::string_view key) {
    const json& value = member(tags, key);
    if (value.is_null()) return std::nullopt;
    std::string text = json_text(value);
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Takes the year out of a longer date: 2010-07-16 gives 2010. Text without a year gives an empty
// string.
std::string extract_year(const std::string& text) {
    const auto at = year_position(text);
    return at ? text.substr(*at, 4) : std::string();
}

// Each run of dots, underscores and blanks becomes one space, then brackets, dashes and spaces are
// cut from both ends. "The.Big__Film.-" becomes "The Big Film -" and ends as "The Big Film".
std::string clean_title(const std::string& text) {
    std::string out;
    bool in_blank = false;
    for (char c : text) {
        const bool blank = c == '.' || c == '_' || is_blank(c);
        if (blank) {
            if (!in_blank) out += ' ';
            in_blank = true;
            continue;
        }
        in_blank = false;
        out += c;
    }
    return trimmed(strip_chars(out, " -_()[]"));
}

// Splits a name at its first year and drops what follows. For "Some.Film.(2010).1080p.mkv" the
// year starts at index 11 of the stem; the cut moves back over the bracket and the dot to 9,
// leaving "Some.Film", so the result is "Some Film" and "2010".
std::pair<std::string, std::string> extract_title_and_year(const std::string& file_name) {
    const std::string stem = platform::path_to_utf8(platform::path_from_utf8(file_name).stem());
    std::string year;
    std::string rest = stem;
    if (const auto at = year_position(stem)) {
        year = stem.substr(*at, 4);
        std::size_t cut = *at;
        // Steps back over separators and opening brackets so that they do not stay at the end of
        // the title.
        while (cut > 0) {
            const char c = stem[cut - 1];
            if (!is_blank(c) && c != '.' && c != '_' && c != '-' && c != '(' && c != '[') break;
            --cut;
        }
        rest = trimmed(stem.substr(0, cut));
    }
    std::string title = clean_title(rest);
    // A name that starts with its year, such as 2012.mkv, leaves nothing before the cut. The whole
    // stem then serves as the title, and the year is still reported.
    if (title.empty()) title = stem;
    return {title, year};
}

// Joins arguments by the quoting rules that Windows programs commonly use to split their command
// line. run_precheck needs the text only for logs and the timeout message; the tool itself is
// given the argument list.
std::string windows_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& arg : args) {
        if (!line.empty()) line += ' ';
        const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
        if (quote) line += '"';
        // Backslashes are counted, not written at once, because their number in the output depends
        // on the character that follows them.
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // Before a quote mark the backslashes are doubled and one more is added to escape
                // the quote itself: one backslash and a quote become three backslashes and a
                // quote.
                line.append(backslashes * 2 + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        // Backslashes at the end are doubled only when a closing quote follows, as an odd number
        // would escape that quote. An unquoted path keeps its single backslash.
        line.append(quote ? backslashes * 2 : backslashes, '\\');
        if (quote) line += '"';
    }
    return line;
}

// Zero and negative values mean "no wish from the caller" and select the configured default.
seconds PrecheckRuns::reader_limit(int timeout_seconds) const {
    return timeout_seconds > 0 ? seconds(timeout_seconds) : d_.default_limit;
}

// A file the prober rejects and output that is not JSON are ordinary results here, not exceptions.
// Only a tool that could not be run or ran out of time throws from this function itself, so the
// caller must be ready for both.
PrecheckResult PrecheckRuns::run_precheck(const std::string& prober, const fs::path& path,
                                          int timeout_seconds,
                                          const std::function<void()>& before_prober) const {
    const std::string file = platform::path_to_utf8(path);
    d_.host.log_event("PRECHECK", "START",
                      {{"file", file}, {"timeout", timeout_seconds > 0 ? timeout_seconds : 0}});
    // The access check precedes the callback and the tool start; if it throws, neither of them
    // happens.
    d_.guard._ensure_media_source_access(file, "ffprobe-Vorprüfung");
    const CommandLine command = ffprobe_precheck_command(prober, file);
    const std::string line = core::log_name(windows_command_line(command));
    d_.host.debug_log("Precheck – ffprobe command: " + line);
    d_.host.log_subprocess_event("ffprobe", "Starting precheck: " + line);
    // Called directly before the tool starts, after the access check. The test is needed because
    // calling an empty std::function throws.
    if (before_prober) before_prober();
    const seconds limit = reader_limit(timeout_seconds);
    const Result<ToolOutput> run = d_.tools.run(ToolRequest{command, "ffprobe", limit, {}});
    if (!run) throw std::runtime_error(run.error().message);
    if (run->timed_out) {
        throw std::runtime_error(
            fmt::format("Zeitüberschreitung nach {} s: {}", limit.count(), line));
    }
    d_.host.log_subprocess_event(
        "ffprobe", fmt::format("Precheck finished with return code {}", run->exit_code));
    if (run->exit_code != 0) return no_video_result(path, run->exit_code, run->err);
    const std::string& out = run->out;
    // Empty output with exit code 0 stays an empty object. result_from then finds no streams and
    // reports that, so this case does not count as invalid JSON.
    json data = json::object();
    if (!trimmed(out).empty()) {
        try {
            data = json::parse(out);
        } catch (const json::parse_error& e) {
            return invalid_json_result(path, e.what());
        }
    }
    return result_from(path, data);
}

// Builds the result for a non-zero exit code. Title and year come from the file name, as there are
// no tags to read; fields not set here, such as duration and raw, keep the defaults of the record.
PrecheckResult PrecheckRuns::no_video_result(const fs::path& path, int exit_code,
                                             const std::string& err) const {
    const TextContext& t = d_.texts;
    std::string error = trimmed(err);
    // The hint and the classification both use this text, so silent failures get the translated
    // word for unknown instead of a blank.
    if (error.empty()) error = t.tr("unknown");
    PrecheckResult r;
    std::tie(r.title, r.year) = extract_title_and_year(file_name_of(path));
    r.classification = classify_ffmpeg_result(t, exit_code, {error});
    d_.host.log_event("PRECHECK", "END",
                      {{"file", platform::path_to_utf8(path)},
                       {"success", false},
                       {"return_code", exit_code},
                       {"classification", r.classification}},
                      "WARNING");
    const std::string hint = t.tr("no_video_file_hint", {{"error", error}});
    r.summary = t.tr("no_video_file_detail") + " " + hint;
    const std::string short_text = t.tr("no_video_file_short");
    // Each inner pair begins with a string, so nlohmann/json builds an object from this list and
    // not an array.
    r.info_map = json{{"Container", short_text},
                      {"Typintegrität", "⚫ " + short_text},
                      {"_type_integrity_score", -1},
                      {"_type_integrity_level", "fehler"},
                      {"_card_detail_short", t.tr("no_video_file_card")},
                      {"_card_tooltip", t.tr("no_video_file_detail") + "\n\n" + hint}};
    return r;
}

// Reached only after the prober ended with exit code 0, which is why the log states 0 as a
// constant. The information map is not filled.
PrecheckResult PrecheckRuns::invalid_json_result(const fs::path& path,
                                                 const std::string& parse_error) const {
    PrecheckResult r;
    std::tie(r.title, r.year) = extract_title_and_year(file_name_of(path));
    r.classification = d_.texts.tr("classification_tool_command_error");
    d_.host.log_event("PRECHECK", "END",
                      {{"file", platform::path_to_utf8(path)},
                       {"success", false},
                       {"return_code", 0},
                       {"classification", r.classification}},
                      "WARNING");
    r.summary = d_.texts.tr("invalid_ffprobe_response", {{"error", parse_error}});
    return r;
}

// Reads the prober's JSON defensively: a streams value that is no array or a format that is no
// object is replaced by an empty one, so the code below can loop and look up keys without further
// type checks.
PrecheckResult PrecheckRuns::result_from(const fs::path& path, const json& data) const {
    const TextContext& t = d_.texts;
    const json& streams_value = member(data, "streams");
    const json streams = streams_value.is_array() ? streams_value : json::array();
    const json& format_value = member(data, "format");
    const json format = format_value.is_object() ? format_value : json::object();
    const json& tags = member(format, "tags");

    PrecheckResult r;
    r.duration = _safe_float(member(format, "duration"));

    // The helper selects the video streams that matter, so the video number in the summary can be
    // lower than the number of streams typed video. The ones left out are not added to another
    // counter.
    const json video = _relevant_video_streams(streams);
    json first_audio;
    std::size_t audio = 0, subtitle = 0, data_streams = 0, other = 0;
    for (const json& s : streams) {
        const std::string type = json_text(member(s, "codec_type"));
        if (type == "audio") {
            // The counter is tested before it is raised, so the first audio stream is kept and
            // later ones are only counted.
            if (audio++ == 0) first_audio = s;
        } else if (type == "subtitle") {
            ++subtitle;
        } else if (type == "data") {
            ++data_streams;
        } else if (type != "video") {
            // A stream with no codec_type or an unfamiliar one lands here too.
            ++other;
        }
    }

    // The date tag goes before the year tag, and finding either one decides the source of both
    // facts. Without them title and year come from the file name, and a title tag is not
    // consulted.
    const auto year_text = tag_text(tags, "date") ? tag_text(tags, "date") : tag_text(tags, "year");
    if (!year_text) {
        std::tie(r.title, r.year) = extract_title_and_year(file_name_of(path));
    } else {
        const auto title_tag = tag_text(tags, "title");
        // The file name without its extension stands in for a missing title tag; both go through
        // the same clean-up.
        r.title = clean_title(title_tag ? *title_tag : platform::path_to_utf8(path.stem()));
        r.year = extract_year(*year_text);
    }

    const auto size = _safe_int(member(format, "size"));
    std::string size_text = t.tr("unknown");
    // Units are binary: 734003200 bytes divided by 1048576 is 700 MB, and divided by 1073741824
    // about 0.68 GB. A missing or negative size leaves the word for unknown.
    if (size && *size >= 0) {
        size_text = _german_number(static_cast<double>(*size) / 1048576.0) + " MB | " +
                    _german_number(static_cast<double>(*size) / 1073741824.0) + " GB";
    }
    const TypeIntegrityResult ti = _check_type_integrity(path, t);

    const auto text_or_unknown = [&](const json& value) {
        std::string text = json_text(value);
        return text.empty() ? t.tr("unknown") : text;
    };
    // Missing numbers show as a question mark, so a stream without a width reads "?x1080" and
    // keeps its layout.
    const auto dim = [&](const json& s, std::string_view key) {
        const std::string text = json_text(member(s, key));
        return text.empty() ? std::string("?") : text;
    };
    json map = json::object();
    map["Container"] = text_or_unknown(member(format, "format_name"));
    map["Dauer"] = r.duration ? _format_seconds(*r.duration) : t.tr("unknown");
    if (!video.empty()) {
        const json& v = video.front();
        map["Video"] = text_or_unknown(member(v, "codec_name")) + " | " + dim(v, "width") + "x" +
                       dim(v, "height");
    } else {
        map["Video"] = t.tr("no_video_stream");
    }
    if (audio > 0) {
        map["Audio"] = text_or_unknown(member(first_audio, "codec_name")) + " | " +
                       dim(first_audio, "channels") + " " + t.tr("channels");
    } else {
        map["Audio"] = t.tr("no_audio_stream");
    }
    map["Streams"] = t.tr("streams_summary", {{"video", std::to_string(video.size())},
                                              {"audio", std::to_string(audio)},
                                              {"subtitle", std::to_string(subtitle)},
                                              {"data", std::to_string(data_streams)},
                                              {"other", std::to_string(other)}});
    map["Dateigrösse"] = size_text;
    map["Typintegrität"] = ti.display_with_ball;
    map["_type_integrity_score"] = ti.score;
    map["_type_integrity_level"] = ti.level;
    map["_type_integrity_display"] = ti.display;
    map["Quelle"] = d_.guard.looks_like_network_path(platform::path_to_utf8(path))
                        ? "Netzlaufwerk/UNC"
                        : "Lokaler Datenträger";

    std::string summary;
    // This list sets the order of the summary lines. A key added here also needs an entry in
    // kLabels, since at() throws for an unknown key, and a text value in the map, since
    // get<std::string>() throws for other types.
    for (const char* key : {"Container", "Dauer", "Video", "Audio", "Streams", "Quelle"}) {
        static const std::map<std::string, std::string> kLabels = {
            {"Container", "Container"}, {"Dauer", "Videodauer"}, {"Video", "Video"},
            {"Audio", "Audio"},         {"Streams", "Streams"},  {"Quelle", "Quelle"}};
        if (!summary.empty()) summary += '\n';
        summary += kLabels.at(key) + ": " + map[key].get<std::string>();
    }
    const json hints = _detect_compat_hints(path, streams, format);
    const std::string prefix = t.tr("compat_hint_prefix") + ": ";
    // Comparing with true lets a missing hint, which is null, count as not set.
    if (member(hints, "fmp4_no_index") == true) summary += "\n" + prefix + t.tr("compat_hint_fmp4");
    if (member(hints, "hevc") == true) summary += "\n" + prefix + t.tr("compat_hint_hevc");

    // Any listed stream is enough, so a file with audio alone is ok as well.
    r.ok = !streams.empty();
    r.classification = t.tr(r.ok ? "classification_clean_structure" : "classification_no_streams");
    // Replaces the label chosen above. Extra streams can only be counted when the list is not
    // empty, so this overrides the clean-structure label and not the one for no streams.
    if (subtitle + data_streams + other > 0) {
        r.classification = t.tr("classification_extra_streams");
    }
    r.summary = std::move(summary);
    r.info_map = std::move(map);
    // Valid JSON that is not an object, such as a bare array, is stored as an empty object, so raw
    // is an object in either case.
    r.raw = data.is_object() ? data : json::object();
    r.compat_hints = hints;
    return r;
}

// Gives the reader's JSON object or nothing. The exceptions thrown for a failed start or a timeout
// are caught at the end of the same function, so these failures share one log line.
std::optional<json> PrecheckRuns::run_mediainfo(const std::string& reader, const fs::path& path,
                                                int timeout_seconds) const {
    try {
        const auto run =
            d_.tools.run(ToolRequest{mediainfo_json_command(reader, platform::path_to_utf8(path)),
                                     "ffprobe",
                                     reader_limit(timeout_seconds),
                                     {}});
        if (!run) throw std::runtime_error(run.error().message);
        if (run->timed_out) {
            throw std::runtime_error(
                fmt::format("Zeitüberschreitung nach {} s", reader_limit(timeout_seconds).count()));
        }
        if (run->exit_code != 0) {
            d_.host.debug_log(
                fmt::format("MediaInfo return code {} – result ignored", run->exit_code));
            return std::nullopt;
        }
        // Empty output after a successful run gives an empty object, which the caller can tell
        // from the empty optional of a failed run.
        json data = trimmed(run->out).empty() ? json::object() : json::parse(run->out);
        if (data.is_object()) return data;
        return std::nullopt;
    } catch (const json::parse_error&) {
        // This handler must stand before the one for std::exception, the base class of
        // parse_error, or it would not be reached.
        d_.host.debug_log("MediaInfo: invalid JSON output");
    } catch (const std::exception& e) {
        d_.host.debug_log(std::string("MediaInfo failed: ") + e.what());
    }
    return std::nullopt;
}

// Works like run_mediainfo but has its own time limit and accepts two shapes of output, a list of
// records or a single record.
std::optional<json> PrecheckRuns::run_magika(const std::string& classifier, const fs::path& path,
                                             int timeout_seconds) const {
    try {
        seconds limit = timeout_seconds > 0 ? seconds(timeout_seconds) : kClassifierLimit;
        // The cap only lowers the limit: 300 s asked for on a network path become 60 s, while the
        // default of 10 s stays. Local paths keep the full time asked for.
        if (d_.guard.looks_like_network_path(platform::path_to_utf8(path)))
            limit = std::min(limit, kNetworkLimit);
        const auto run = d_.tools.run(ToolRequest{
            magika_json_command(classifier, platform::path_to_utf8(path)), "ffprobe", limit, {}});
        if (!run) throw std::runtime_error(run.error().message);
        if (run->timed_out) {
            throw std::runtime_error(fmt::format("Zeitüberschreitung nach {} s", limit.count()));
        }
        if (run->exit_code != 0) {
            d_.host.debug_log(
                fmt::format("Magika return code {} – result ignored", run->exit_code));
            return std::nullopt;
        }
        // Empty output becomes an empty list here and so ends as nothing, unlike in run_mediainfo,
        // where it gives an empty object.
        const json data = trimmed(run->out).empty() ? json::array() : json::parse(run->out);
        // One path is passed to the tool, so the first record of a list is the one for this file.
        // Checking for an empty list first matters, as front() on it is undefined.
        if (data.is_array() && !data.empty() && data.front().is_object()) return data.front();
        if (data.is_object()) return data;
        return std::nullopt;
    } catch (const json::parse_error&) {
        d_.host.debug_log("Magika: invalid JSON output");
    } catch (const std::exception& e) {
        d_.host.debug_log(std::string("Magika failed: ") + e.what());
    }
    return std::nullopt;
}

}  // namespace mq::engine

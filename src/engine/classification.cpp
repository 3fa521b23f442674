/*
 * Sorts the log lines and exit code of a media tool into one classification, and turns that into a
 * stored key, a translated label, a status word and explanation texts. A line is lowered and tried
 * against an ordered table of message groups; if no fragment fits, the component named in its log
 * prefix decides whether it complains about the input's data. Across several lines the group
 * nearest the top of the table wins, so the order of the table is the ranking of causes. The way
 * back from a label to its key compares translated texts. The functions keep no state between
 * calls; the table is constant once built.
 */
#include "engine/classification.h"

#include <array>
#include <cctype>
#include <initializer_list>

#include "core/constants.h"
#include "core/text_util.h"

namespace mq::engine {
namespace {

// The order in which a stored label is matched back to its key.
constexpr std::array<Classification, 9> LOOKUP_ORDER{
    Classification::clean_check,
    Classification::file_stream_error,
    Classification::tool_command_error,
    Classification::path_tool_error,
    Classification::timeout,
    Classification::ffmpeg_notice,
    Classification::decoder_limit,
    Classification::network_unstable,
    Classification::process_terminated,
};

// The suffix picks one of the companion texts: timeout with "_tooltip" gives
// "classification_timeout_tooltip". The catalogs have to hold keys built exactly this way.
std::string key_text(Classification c, std::string_view suffix = {}) {
    return "classification_" + std::string(classification_key(c)) + std::string(suffix);
}

}  // namespace

std::string_view classification_key(Classification c) {
    switch (c) {
        case Classification::clean_check:
            return "clean_check";
        case Classification::decoder_limit:
            return "decoder_limit";
        case Classification::file_stream_error:
            return "file_stream_error";
        case Classification::tool_command_error:
            return "tool_command_error";
        case Classification::network_unstable:
            return "network_unstable";
        case Classification::path_tool_error:
            return "path_tool_error";
        case Classification::timeout:
            return "timeout";
        case Classification::ffmpeg_notice:
            return "ffmpeg_notice";
        case Classification::process_terminated:
            return "process_terminated";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new enumerator is not handled.
    return "ffmpeg_notice";
}

std::string classification_label(const TextContext& texts, Classification c) {
    return texts.tr(key_text(c));
}

// The position of a group is its priority, and the index travels between functions in place of the
// result. Specific wordings have to stand before general ones: "moov atom not found" and "encoder
// not found" also contain "not found", which further down means a path error.
const std::vector<ClassificationGroup>& classification_groups() {
    // Built once, on the first call. The fragments are views of string literals, so they stay
    // valid for the whole program; a view of a temporary string would not.
    static const std::vector<ClassificationGroup> groups = {
        // A feature the decoder lacks; the tools report it as "... is not implemented. Update
        // your FFmpeg version ... a feature which has not been implemented".
        {Classification::decoder_limit,
         {"not yet implemented in ffmpeg", "patches welcome", "decoder not found",
          "codec not supported", "unsupported codec", "has not been implemented",
          "update your ffmpeg version"}},
        // Damaged or incomplete data, in the words of the demuxers and decoders; the decode
        // fragments of the diagnostic run's detector are among them.
        {Classification::file_stream_error,
         {"invalid data found",
          "error while decoding",
          "corrupt",
          "moov atom not found",
          "concealing",
          "missing reference",
          "malformed",
          "invalid nal",
          "premature end",
          "unexpected end of",
          "truncated",
          "ended prematurely",
          "exceeds containing master element",
          "header missing",
          "could not find ref",
          "error dc",
          "decode_frame() failed",
          "damaged",
          "invalid cbp",
          "invalid mb type",
          "left block unavailable",
          "error decoding the audio block",
          "big_value too big",
          "error processing packet in decoder",
          "error submitting packet to decoder",
          "overread"},
         {{"cabac decode", "failed"},
          {"expacc", "out-of-range"},
          {"channel element", "not allocated"},
          {"number of bands", "exceeds"}}},
        {Classification::tool_command_error, {"encoder not found", "error selecting an encoder"}},
        // A source that went away: the Windows wordings and those of Linux (a lost network
        // mount, a removed device).
        {Classification::network_unstable,
         {"network", "net use", "the specified network name is no longer available",
          "device is not ready", "input/output error", "transport endpoint is not connected",
          "stale file handle", "no such device"}},
        {Classification::path_tool_error,
         {"no such file", "not found", "could not open", "permission denied"}},
        {Classification::timeout, {"timeout"}},
    };
    return groups;
}

namespace {

// Compares letter by letter, so the caller has to lower the text first and the fragments have to
// be lower case.
bool holds(std::string_view lower, std::string_view fragment) {
    return lower.find(fragment) != std::string_view::npos;
}

bool holds_any(std::string_view lower, std::initializer_list<std::string_view> fragments) {
    for (std::string_view f : fragments) {
        if (holds(lower, f)) return true;
    }
    return false;
}

// Accepts an address with or without "0x"; a bare "0x" leaves nothing and is refused. The cast is
// needed because isxdigit is undefined for negative char values, which bytes above 127 can be.
bool is_hex(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.empty()) return false;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The names of the "[name @ address] " prefixes that the tools' log puts before a line, outer
// ones first (a component may log through its parent's context); `rest` becomes the text after
// them.
std::vector<std::string_view> log_context_names(std::string_view line, std::string_view& rest) {
    // The names are views into `line`, so they are valid only as long as the text behind it.
    std::vector<std::string_view> names;
    std::string_view text = line;
    // Takes one prefix per round: "[mov,mp4 @ 0x1f] [h264 @ 0x2a] error" gives the names "mov,mp4"
    // and "h264" and leaves " error" as the rest.
    for (;;) {
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos || text[start] != '[') break;
        const auto close = text.find(']', start);
        if (close == std::string_view::npos) break;
        const std::string_view inner = text.substr(start + 1, close - start - 1);
        // The last " @ " is taken, since the address stands at the end of the bracket. A bracket
        // without a hexadecimal address, such as "[info]", is no context: the loop ends and the
        // bracket stays in the rest.
        const auto at = inner.rfind(" @ ");
        if (at == std::string_view::npos || !is_hex(inner.substr(at + 3))) break;
        names.push_back(inner.substr(0, at));
        text.remove_prefix(close + 1);
    }
    rest = text;
    return names;
}

bool is_filter_instance(std::string_view name) {
    // Filters of the graph are named with their graph and stream numbers ("Parsed_null_0",
    // "auto_scale_0", "trim_out_0_0", "graph 0 input from stream 0:0").
    if (name.find(' ') != std::string_view::npos) return true;
    // The part after the last underscore has to be a number: "auto_scale_0" is a filter, while
    // "pcm_s16le" is not because "s16le" holds letters. A name that ends in an underscore is not
    // one either.
    const auto underscore = name.rfind('_');
    if (underscore == std::string_view::npos || underscore + 1 == name.size()) return false;
    for (char c : name.substr(underscore + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Whether a log context belongs to the reading side of the input: a demuxer, a parser, a
// bitstream filter or a decoder. Newer tools tag their contexts with the file or stream they
// serve ("in#0/matroska,webm", "vist#0:0/h264", "dec:h264"; "out#0/null", "vost#0:0/...").
bool is_input_side(std::string_view name) {
    // Tagged names are settled here because '#', ':' and '/' would fail the letter test below.
    // "ist#" is searched for inside the tag so that "vist#0:0" is found whatever letter precedes
    // it; "vost#0:0" does not contain it.
    if (const auto slash = name.find('/'); slash != std::string_view::npos) {
        const std::string_view tag = name.substr(0, slash);
        return tag.starts_with("in#") || holds(tag, "ist#");
    }
    if (name.starts_with("dec:")) return true;
    // A codec context that has no decoder yet (while the input is probed).
    if (name == "NULL") return true;
    // Codec and format names: lower case letters, digits, '_' and ',' ("mov,mp4,m4a,...").
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ',';
        if (!ok) return false;
    }
    // Needed after the letter test, since a filter like "auto_scale_0" consists of permitted
    // characters and would otherwise pass for a codec.
    if (is_filter_instance(name)) return false;
    // Our own output (the null muxer and its encoder), the scalers and the I/O layer.
    static constexpr std::array<std::string_view, 21> ELSEWHERE{"null",     "wrapped_avframe",
                                                                "swscaler", "swresample",
                                                                "file",     "pipe",
                                                                "fd",       "tcp",
                                                                "udp",      "unix",
                                                                "http",     "https",
                                                                "tls",      "crypto",
                                                                "cache",    "async",
                                                                "subfile",  "smb",
                                                                "ftp",      "sftp",
                                                                "rtmp"};
    // Only whole names are excluded, so a format name that merely contains one of these words
    // still counts as the input side.
    for (std::string_view other : ELSEWHERE) {
        if (name == other) return false;
    }
    return true;
}

// A complaint about an option of our own command, whoever prints it ("Unrecognized option",
// "Value 9 for parameter 'threads' out of range").
bool speaks_of_options(std::string_view lower) {
    return holds_any(lower, {"option", "for parameter", "specifier"});
}

// A line without prefix that speaks of a unit of the input being damaged (the filter graph and
// the output speak of themselves).
bool speaks_of_damaged_input(std::string_view lower) {
    // Words of the output side veto first. "Invalid frame header" names a unit and a damage and
    // counts; "invalid output frame" has both as well but is refused for "output".
    if (holds_any(lower, {"output", "encoder", "muxer", "filter"})) return false;
    return holds_any(lower, {"packet", "frame", "element", "header", "slice", "block", "stream",
                             "nal unit", "atom", "chunk", "cluster"}) &&
           holds_any(lower, {"invalid", "damaged", "missing", "out of range", "not allocated",
                             "exhausted", "overread", "incomplete"});
}

// The index is looked up rather than written as a number, so the groups can be reordered. Without
// such a group the result is the table's size, which classify_from_groups treats as no match.
std::size_t file_error_group() {
    const auto& groups = classification_groups();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].result == Classification::file_stream_error) return g;
    }
    return groups.size();
}

}  // namespace

bool is_input_data_complaint(std::string_view line) {
    std::string_view rest;
    const auto names = log_context_names(line, rest);
    const std::string lower = core::ascii_lower(rest);
    // Comes before the prefix is judged, so a decoder that complains about an option of the
    // command is not taken for a damaged input.
    if (speaks_of_options(lower)) return false;
    // The innermost name is the component that speaks; the outer ones are its parents. With a
    // prefix the wording no longer matters, and the test for damage words serves only lines
    // without one.
    if (!names.empty()) return is_input_side(names.back());
    return speaks_of_damaged_input(lower);
}

// Searches the whole line, prefix included. The groups are tried in order, and the first hit ends
// the search even if a later group would fit too.
std::optional<std::size_t> matching_group(std::string_view line) {
    const std::string lower = core::ascii_lower(line);
    const auto& groups = classification_groups();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (std::string_view fragment : groups[g].fragments) {
            if (holds(lower, fragment)) return g;
        }
        for (const auto& [first, second] : groups[g].fragment_pairs) {
            if (holds(lower, first) && holds(lower, second)) return g;
        }
    }
    // Comes after all fragments, so "[h264 @ 0x1] ... has not been implemented" stays a decoder
    // limit and does not become a file error. The line is passed in its original case because the
    // context names are told apart by case ("NULL", "Parsed_null_0").
    if (is_input_data_complaint(line)) return file_error_group();
    return std::nullopt;
}

Classification classify_from_groups(std::optional<int> exit_code, bool has_meaningful_lines,
                                    std::optional<std::size_t> first_group) {
    // An absent exit code does not equal 0, so a tool that never started cannot count as a clean
    // check.
    if (exit_code == 0 && !has_meaningful_lines) return Classification::clean_check;
    if (first_group && *first_group < classification_groups().size())
        return classification_groups()[*first_group].result;
    // Also the result of a failing exit code without any line, and of exit code 0 with lines that
    // fit no group.
    return Classification::ffmpeg_notice;
}

Classification classify_ffmpeg_key(std::optional<int> exit_code,
                                   const std::vector<std::string>& meaningful_lines) {
    std::optional<std::size_t> best;
    for (const std::string& line : meaningful_lines) {
        const auto g = matching_group(line);
        // The lowest index wins whatever the order of the lines: "permission denied" followed by
        // "truncated" gives the file error, as its group stands higher in the table.
        if (g && (!best || *g < *best)) best = g;
        // No later line can beat the first group, so the rest need not be searched. The comparison
        // is false while `best` is empty.
        if (best == 0u) break;
    }
    return classify_from_groups(exit_code, !meaningful_lines.empty(), best);
}

std::string classify_ffmpeg_result(const TextContext& texts, std::optional<int> exit_code,
                                   const std::vector<std::string>& meaningful_lines,
                                   const std::optional<std::string>& source_issue_message) {
    // An empty message counts as none, so a blank label cannot replace the classification.
    if (source_issue_message && !source_issue_message->empty()) return *source_issue_message;
    return classification_label(texts, classify_ffmpeg_key(exit_code, meaningful_lines));
}

std::string_view stage_status_for(bool success, Classification c) {
    if (success) return core::STATUS_OK;
    switch (c) {
        case Classification::ffmpeg_notice:
        case Classification::timeout:
        case Classification::decoder_limit:
        case Classification::process_terminated:
            return core::STATUS_WARN;
        // Covers file, command, network and path errors, and also a clean check that is reported
        // without success.
        default:
            return core::STATUS_ERROR;
    }
}

std::string_view stage_status_for_label(const TextContext& texts, bool success,
                                        const std::string& label) {
    if (success) return core::STATUS_OK;
    // Compares with the active language only. A label stored in another language falls through to
    // the error status below, as does a source-loss message.
    for (Classification c : LOOKUP_ORDER) {
        if (classification_label(texts, c) == label) return stage_status_for(false, c);
    }
    return core::STATUS_ERROR;
}

std::optional<Classification> classification_from_label(const TextContext& texts,
                                                        const core::Catalogs& catalogs,
                                                        const std::string& label) {
    if (label.empty()) return std::nullopt;
    // The active language goes first. If two keys share a label, the one earlier in LOOKUP_ORDER
    // is taken.
    for (Classification c : LOOKUP_ORDER) {
        if (classification_label(texts, c) == label) return c;
    }
    for (const auto& [code, catalog] : catalogs) {
        for (Classification c : LOOKUP_ORDER) {
            // A lookup that does not insert or throw, so a catalog that lacks a key is simply
            // passed over.
            const auto found = catalog.find(key_text(c));
            if (found != catalog.end() && found->second == label) return c;
        }
    }
    return std::nullopt;
}

ClassificationTexts _classification_texts(const TextContext& texts, const core::Catalogs& catalogs,
                                          const std::string& label) {
    if (label.empty()) return {};
    const auto c = classification_from_label(texts, catalogs, label);
    // A text that is no known label, such as a source-loss message, is shown as it stands, as
    // finding and tooltip, without a recommendation.
    if (!c) return {label, "", label};
    return {texts.tr(key_text(*c, "_befund")), texts.tr(key_text(*c, "_empfehlung")),
            texts.tr(key_text(*c, "_tooltip"))};
}

std::string _interpret_ffmpeg_returncode(const TextContext& texts, std::optional<int> exit_code,
                                         bool has_meaningful_lines) {
    if (!exit_code) return texts.tr("report_return_code_not_started");
    const int code = *exit_code;
    const core::TextParams value{{"value", std::to_string(code)}};
    if (code == 0) {
        return texts.tr(
            has_meaningful_lines ? "report_return_code_with_stderr" : "report_return_code_clean",
            value);
    }
    if (code == 1) return texts.tr("report_return_code_file_error", value);
    // Has to precede the test for negative codes, or -1 would be reported as a signal. After it,
    // -9 reads as a signal and 2 as unexpected.
    if (code == 255 || code == -1) return texts.tr("report_return_code_aborted", value);
    if (code < 0) return texts.tr("report_return_code_signal", value);
    return texts.tr("report_return_code_unexpected", value);
}

}  // namespace mq::engine

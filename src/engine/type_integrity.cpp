/*
 * Judges whether a file is what its extension promises. _ti_detect_family derives a container
 * family from the leading bytes, _check_type_integrity compares it with the family of the
 * extension, and compute_type_integrity_extended weighs that level against the label and score of
 * a content classifier; _format_magika_display words the outcome. Family and level names are plain
 * strings that link the tables, the detector, the labels and the text keys, so a renamed one must
 * change everywhere. The tables are built on first use and only read afterwards.
 */
#include "engine/type_integrity.h"

#include <map>
#include <set>

#include "core/number_format.h"
#include "engine/string_util.h"
#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::engine {

namespace {

// Written by family for reading, then turned round for lookup by extension. Keys are lower case
// without a dot, as file_extension returns them. An extension listed under two families would
// silently keep the later one.
const std::map<std::string, std::string>& ext_to_family() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        const std::vector<std::pair<const char*, std::vector<const char*>>> rows = {
            {"iso_bmff", {"mp4", "m4v", "m4a", "mov", "3gp", "3g2"}},
            {"ebml", {"mkv", "webm", "mka"}},
            {"riff_avi", {"avi"}},
            {"mpeg_ps", {"mpg", "mpeg", "vob", "mod", "tod"}},
            {"mpeg_ts", {"ts", "m2ts", "mts"}},
            {"asf", {"wmv", "wma", "asf"}},
            {"flv", {"flv"}},
            {"mxf", {"mxf"}},
            {"ogg", {"ogv", "ogg"}},
            {"real", {"rm", "rmvb"}},
        };
        for (const auto& [family, exts] : rows) {
            for (const char* e : exts) t[e] = family;
        }
        return t;
    }();
    return table;
}

// The same inversion for the classifier's labels, which are not all extensions: "matroska" and
// "mpegts" appear here too. The family names must match those of _ti_detect_family, because
// _format_magika_display compares the two.
const std::map<std::string, std::string>& magika_to_family() {
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> t;
        const std::vector<std::pair<const char*, std::vector<const char*>>> rows = {
            {"iso_bmff", {"mp4", "mov", "m4v", "m4a", "3gp", "3g2"}},
            {"ebml", {"mkv", "matroska", "webm", "mka"}},
            {"riff_avi", {"avi", "riff"}},
            {"mpeg_ps", {"mpeg", "mpg", "mpegps", "vob"}},
            {"mpeg_ts", {"mpegts", "ts", "m2ts"}},
            {"asf", {"asf", "wmv", "wma"}},
            {"flv", {"flv"}},
            {"mxf", {"mxf"}},
            {"ogg", {"ogg", "ogv"}},
            {"real", {"rm", "rmvb"}},
        };
        for (const auto& [family, labels] : rows) {
            for (const char* l : labels) t[l] = family;
        }
        return t;
    }();
    return table;
}

const std::set<std::string>& magika_non_media() {
    static const std::set<std::string> labels = {
        "pdf",     "zip",   "rar",  "7zip",  "gzip", "tar",  "bzip", "xz",     "executable",
        "elf",     "pebin", "msi",  "macho", "html", "xml",  "json", "yaml",   "javascript",
        "css",     "doc",   "docx", "xls",   "xlsx", "ppt",  "pptx", "rtf",    "odt",
        "outlook", "msg",   "eml",  "ole",   "mht",  "jpeg", "png",  "gif",    "bmp",
        "tiff",    "webp",  "svg",  "ico",   "txt",  "csv",  "ini",  "sqlite", "sqlite3"};
    return labels;
}

// "txt" stands here and among the non-media labels, so the order of the tests in
// compute_type_integrity_extended decides which meaning applies.
const std::set<std::string>& magika_unknown() {
    static const std::set<std::string> labels = {"unknown", "empty", "txt", "ascii"};
    return labels;
}

// The length is checked first, so a head that is too short is a mismatch and substr cannot throw.
bool bytes_at(std::string_view head, size_t offset, std::string_view expected) {
    return head.size() >= offset + expected.size() &&
           head.substr(offset, expected.size()) == expected;
}

}  // namespace

// The first matching signature wins. ISO files start with a 4-byte box size, so their box type
// stands at offset 4; most other signatures stand at the very start.
std::optional<std::string> _ti_detect_family(std::string_view head) {
    if (head.size() < 8) return std::nullopt;
    if (bytes_at(head, 4, "ftyp")) return "iso_bmff";
    // QuickTime files written before ftyp existed open with one of these boxes.
    for (const char* box : {"moov", "mdat", "wide", "free"}) {
        if (bytes_at(head, 4, box)) return "iso_bmff";
    }
    if (bytes_at(head, 0, "\x1A\x45\xDF\xA3")) return "ebml";
    // RIFF also wraps WAV and WebP, so the form type at offset 8 has to match as well.
    if (bytes_at(head, 0, "RIFF") && bytes_at(head, 8, "AVI ")) return "riff_avi";
    // The explicit length is needed because the literal starts with a zero byte. Built from a
    // plain C string, the view would be empty and match every file.
    if (bytes_at(head, 0, std::string_view("\x00\x00\x01\xBA", 4))) return "mpeg_ps";
    if (bytes_at(head, 0, "\x30\x26\xB2\x75")) return "asf";
    if (bytes_at(head, 0, "\x06\x0E\x2B\x34")) return "mxf";
    if (bytes_at(head, 0, "OggS")) return "ogg";
    if (bytes_at(head, 0, ".RMF")) return "real";
    if (bytes_at(head, 0, "FLV")) return "flv";
    // One byte is weak evidence, so this test must stay behind the ISO boxes: an mdat box whose
    // size field starts with 0x47 begins with the same byte.
    if (head[0] == '\x47') return "mpeg_ts";
    // BDAV/AVCHD transport streams put a 4-byte time code before each 188-byte packet, so
    // their sync bytes stand at 4, 196, ...; only both together tell them apart from any other
    // file whose fifth byte happens to be 0x47 (a file too short to hold the second is none).
    constexpr size_t bdav_packet = 192;
    if (head.size() > 4 + bdav_packet && head[4] == '\x47' && head[4 + bdav_packet] == '\x47') {
        return "mpeg_ts";
    }
    return std::nullopt;
}

// Returns the four bytes after "ftyp" unchanged. Brands are padded with blanks, so comparisons
// have to include them, as in "qt  ".
std::optional<std::string> _ti_major_brand(std::string_view head) {
    if (bytes_at(head, 4, "ftyp")) {
        // A file that ends inside its ftyp box still has a family but no brand.
        if (head.size() < 12) return std::nullopt;
        return std::string(head.substr(8, 4));
    }
    // These files carry no brand of their own, so the QuickTime one stands in. The list must match
    // the one in _ti_detect_family.
    for (const char* box : {"moov", "mdat", "wide", "free"}) {
        if (bytes_at(head, 4, box)) return std::string("qt  ");
    }
    return std::nullopt;
}

// An exact lookup: "mp4" is found, "MP4" and ".mp4" are not, so the extension should come from
// file_extension.
std::optional<std::string> _ti_family_for_extension(const std::string& ext) {
    const auto it = ext_to_family().find(ext);
    if (it == ext_to_family().end()) return std::nullopt;
    return it->second;
}

std::string _ti_family_label(const std::string& family) {
    static const std::map<std::string, std::string> labels = {
        {"iso_bmff", "MP4/MOV-Container (ISO BMFF)"},
        {"ebml", "Matroska/WebM-Container"},
        {"riff_avi", "AVI-Container (RIFF)"},
        {"mpeg_ps", "MPEG-Programmstrom"},
        {"mpeg_ts", "MPEG-Transportstrom"},
        {"asf", "Windows-Media-Container"},
        {"flv", "Flash-Video-Container"},
        {"mxf", "MXF-Container"},
        {"ogg", "Ogg-Container"},
        {"real", "RealMedia-Container"},
    };
    const auto it = labels.find(family);
    // A family without a label is shown by its internal name.
    return it == labels.end() ? family : it->second;
}

// Whole brands are compared, blanks included, so "M4V" without its trailing blank does not match.
bool _ti_is_mp4_brand(std::string_view brand) {
    for (const char* b : {"mp41", "mp42", "isom", "iso2", "iso5", "iso6", "M4V ", "M4A ", "avc1",
                          "f4v ", "NDAS", "MSNV"}) {
        if (brand == b) return true;
    }
    return false;
}

std::optional<std::string> read_file_head(const std::filesystem::path& path, size_t count) {
    // Without blocking and regular files only: a FIFO or device under the name gives nothing.
    auto head = platform::read_file_head(path, count);
    if (!head) return std::nullopt;
    return std::move(*head);
}

// The path's extension includes the dot, which is cut off here: "clip.MP4" gives "mp4", while
// "clip" and "clip." both give empty text.
std::string file_extension(const std::filesystem::path& path) {
    const std::string ext = platform::path_to_utf8(path.extension());
    return ext.empty() ? std::string{} : ascii_lower(ext.substr(1));
}

// Tests for the exact scores that _check_type_integrity assigns: 30 and 0 are both red, and -1 is
// black. A new score between them would turn red unless it is added here.
std::string _ti_ball(int score) {
    if (score == 100) return "🟢";
    if (score == 70) return "🟡";
    if (score >= 0) return "🔴";
    return "⚫";
}

// The score tells the outcomes apart: -1 when nothing can be said, 0 when a known extension has no
// recognisable content, 30 for a mismatch, 70 for a tolerated sibling format and 100 for
// agreement.
TypeIntegrityResult _check_type_integrity(const std::filesystem::path& path,
                                          const TextContext& texts) {
    TypeIntegrityResult r;
    const std::string ext = file_extension(path);
    const auto expected = _ti_family_for_extension(ext);
    const auto head = read_file_head(path);
    if (!head) {
        r.display = texts.tr("type_integrity_error");
        // This path returns early and so has to set the ball itself; all others get theirs at the
        // end.
        r.display_with_ball = "⚫ " + r.display;
        r.score = -1;
        r.level = "fehler";
        return r;
    }
    const auto family = _ti_detect_family(*head);
    if (!family) {
        if (!expected) {
            r.display = texts.tr("type_integrity_unknown");
            r.score = -1;
            r.level = "unbekannt";
        } else {
            r.display = texts.tr("type_integrity_no_signal");
            r.score = 0;
            r.level = "kein_signal";
        }
    } else if (!expected || *family != *expected) {
        r.display = texts.tr("type_integrity_abweichung") + " – " + _ti_family_label(*family);
        r.score = 30;
        r.level = "abweichung";
    } else {
        // MP4 and MOV share one family, so only the brand can tell them apart. For other families
        // it stays empty and both brand tests below fail, which leads to full agreement.
        const auto brand = *family == "iso_bmff" ? _ti_major_brand(*head) : std::nullopt;
        // "qt  " in a .mp4 file and "mp42" in a .mov file both score 70, while "qt  " in a .mov
        // file scores 100.
        if (brand && *brand == "qt  " && (ext == "m4a" || ext == "m4v" || ext == "mp4")) {
            r.display = texts.tr("type_integrity_akzeptabel") + " (QuickTime → ." + ext + ")";
            r.score = 70;
            r.level = "akzeptabel";
        } else if (brand && _ti_is_mp4_brand(*brand) && ext == "mov") {
            r.display = texts.tr("type_integrity_akzeptabel") + " (MP4-Container → .mov)";
            r.score = 70;
            r.level = "akzeptabel";
        } else {
            r.display = texts.tr("type_integrity_konform");
            r.score = 100;
            r.level = "konform";
        }
    }
    r.display_with_ball = _ti_ball(r.score) + " " + r.display;
    return r;
}

// Accepts a nested layout, with the data under result.value, and a flat one. In both, the first
// key that is not null wins, and the label is lower-cased to suit the tables.
std::pair<std::optional<std::string>, double> _magika_extract(const json& result) {
    if (!result.is_object()) return {std::nullopt, 0.0};
    json label;
    json score;
    const json& value = member(member(result, "result"), "value");
    if (value.is_object()) {
        // A copy rather than a reference, because it may be replaced by "dl" or by an empty
        // object.
        json output = member(value, "output");
        if (!output.is_object()) output = member(value, "dl");
        if (!output.is_object()) output = json::object();
        label = member(output, "label");
        if (label.is_null()) label = member(output, "ct_label");
        score = member(value, "score");
        if (score.is_null()) score = member(output, "score");
        if (score.is_null()) score = member(output, "ct_score");
    } else {
        label = member(result, "label");
        if (label.is_null()) label = member(result, "ct_label");
        score = member(result, "score");
    }
    // A missing or non-numeric score counts as 0, so such a label can never pass as sure.
    const double s = score.is_number() ? score.get<double>() : 0.0;
    const std::string text = ascii_lower(trimmed(json_text(label)));
    if (text.empty()) return {std::nullopt, s};
    return {text, s};
}

// Three situations are told apart: the signature check reported a mismatch, the bytes name a
// family, or neither. Within each, the order of the tests decides, since a label can belong to
// several groups.
TypeIntegrityExtended compute_type_integrity_extended(
    const std::filesystem::path& path, const json& magika_result,
    const std::optional<std::string>& magic_level) {
    TypeIntegrityExtended ext;
    const auto [label, score] = _magika_extract(magika_result);
    if (const auto head = read_file_head(path)) ext.family = _ti_detect_family(*head);
    ext.label = label;
    ext.score = score;
    // An empty classifier result means there is no second opinion. The family found in the bytes
    // is still reported.
    if (!label && json_is_empty(magika_result)) {
        ext.level = "nicht_aktiv";
        ext.label.reset();
        ext.score = 0.0;
        return ext;
    }
    const std::string l = label.value_or("");
    const bool unknown = l.empty() || magika_unknown().count(l) > 0;
    const bool non_media = magika_non_media().count(l) > 0;
    const bool has_family = magika_to_family().count(l) > 0;
    const bool sure = score >= 0.9;
    // "abweichung" is the one level that matters here; any other is treated like none. With it,
    // "zip" at 0.95 gives "auffaellig", "mkv" at 0.95 gives "hinweis", and "mkv" at 0.6 gives
    // "pruefen".
    if (magic_level && *magic_level == "abweichung") {
        if (non_media && sure) {
            ext.level = "auffaellig";
        } else if (has_family && sure) {
            ext.level = "hinweis";
        } else if (unknown) {
            ext.level = "unsicher";
        } else {
            ext.level = "pruefen";
        }
    } else if (ext.family) {
        if (non_media && sure) {
            ext.level = "auffaellig";
        } else if (unknown || score < 0.5) {
            ext.level = "neutral";
        } else {
            ext.level = "plausibel";
        }
    } else if (unknown) {
        ext.level = "unsicher";
    } else if (non_media && sure) {
        ext.level = "nicht_media";
    } else if (has_family && sure) {
        ext.level = "hinweis";
    } else {
        ext.level = "unsicher";
    }
    return ext;
}

// Black covers "unsicher", "nicht_aktiv" and any level not listed here.
std::string _magika_ball(const std::string& level) {
    if (level == "plausibel") return "🟢";
    if (level == "hinweis" || level == "pruefen" || level == "neutral") return "🟡";
    if (level == "auffaellig" || level == "nicht_media") return "🔴";
    return "⚫";
}

// The level becomes part of the text key, so a new level also needs a "magika_level_" text. An
// empty level is shown as "unsicher".
std::string _format_magika_display(const TypeIntegrityExtended& ext, const TextContext& texts) {
    const std::string level = ext.level.empty() ? "unsicher" : ext.level;
    const std::string level_text = texts.tr("magika_level_" + level);
    const std::string label = ext.label ? *ext.label : texts.tr("magika_label_unknown");
    const std::string confidence = core::german_number(ext.score, 2);
    const std::string ball = _magika_ball(level);
    const std::string confidence_label = texts.tr("magika_confidence_label");
    // The label supports the bytes when both belong to one family: "webm" supports "ebml", "mp4"
    // does not.
    bool supportive = false;
    if (ext.family && ext.label) {
        const auto it = magika_to_family().find(*ext.label);
        supportive = it != magika_to_family().end() && it->second == *ext.family;
    }
    // A label of another family beside a reassuring level would read as a contradiction, so it is
    // worded as an inconclusive guess after the note that the type is confirmed.
    if ((level == "plausibel" || level == "neutral") && ext.label && !supportive) {
        const std::string guess =
            texts.tr("magika_guess_inconclusive",
                     {{"label", label}, {"clabel", confidence_label}, {"score", confidence}});
        return ball + " " + level_text + " – " + texts.tr("magika_type_confirmed_note") + " " +
               guess;
    }
    return ball + " " + level_text + " – " + label + " (" + confidence_label + " " + confidence +
           ")";
}

json to_json(const TypeIntegrityResult& r) {
    json j;
    j["display"] = r.display;
    j["display_with_ball"] = r.display_with_ball;
    j["score"] = r.score;
    j["level"] = r.level;
    return j;
}

// A missing label or family is written as null, so the keys are present in every record.
json to_json(const TypeIntegrityExtended& r) {
    json j;
    j["level"] = r.level;
    j["label"] = r.label ? json(*r.label) : json();
    j["score"] = r.score;
    j["family"] = r.family ? json(*r.family) : json();
    return j;
}

}  // namespace mq::engine

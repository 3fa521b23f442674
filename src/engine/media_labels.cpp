/*
 * Turns JSON fields of probed streams and metadata tracks into short display texts. Most functions
 * follow one path: fields are read as text, trimmed or lower-cased, looked up in a constant table,
 * and given a fallback when no row fits, either the raw value in upper case or a no-data text. The
 * codec tables are searched by substring, so their row order decides the result, while languages
 * and channel layouts are compared whole. The main audio track is chosen in one step and its index
 * handed to the track formatter in another. The tables are built once on first use and not changed
 * afterwards, so no state passes between calls.
 */
#include "engine/media_labels.h"

#include <cmath>
#include <utility>

#include "core/number_format.h"
#include "engine/string_util.h"

namespace mq::engine {

namespace {

// Needles are searched as substrings in a text that codec_short has already lower-cased, so a
// needle with a capital letter would not be found there.
struct CodecRow {
    std::vector<const char*> needles;
    const char* name;
};

// The short video codec name shown to the user. The normalised record has a table of its own
// (_nm_ff_video_codec_short): that one is a data field, not a label, so it also searches the
// codec tag, names VP8, MPEG-1 video and FFV1 itself, matches "high efficiency" alone and gives
// null instead of the no-data text. For the prober's real codec names both agree; they differ
// only where a codec is named by its long name or tag alone.
const std::vector<CodecRow>& video_codec_rows() {
    // The first row with a hit wins. Needles may be mere parts of a codec name: "wmv3" is found
    // through "wmv", and "msmpeg4v3" through "msmpeg4".
    static const std::vector<CodecRow> rows = {
        {{"hevc", "h265", "h.265", "high efficiency video coding"}, "HEVC"},
        {{"avc", "h264", "h.264", "advanced video coding"}, "AVC"},
        {{"av1"}, "AV1"},
        {{"vp9"}, "VP9"},
        {{"mpeg2video", "mpeg-2 video", "mpeg2 video"}, "MPEG2VIDEO"},
        {{"msmpeg4", "mpeg-4 part 2", "mpeg4", "xvid", "divx", "dx50"}, "MPEG4"},
        {{"wmv", "windows media video"}, "WMV"},
        {{"prores", "apple prores"}, "PRORES"},
        {{"dnxhd", "dnxhr", "avid dnx"}, "DNXHD"},
    };
    return rows;
}

const std::vector<CodecRow>& audio_codec_rows() {
    // Row order matters because some needles contain others. The DTS-HD rows stand before "dts",
    // which would otherwise catch them; "eac3" and "e-ac-3" contain "ac3" and "ac-3", so E-AC3
    // stands before AC3; and the bare "amr" comes after the AMR-WB row. A new, more specific name
    // belongs above the general one.
    static const std::vector<CodecRow> rows = {
        {{"truehd"}, "TrueHD"},
        {{"dts-hd master", "dts hd ma"}, "DTS-HD MA"},
        {{"dts-hd high resolution", "dts hd hra"}, "DTS-HD HRA"},
        {{"dts"}, "DTS"},
        {{"e-ac-3", "eac3", "dolby digital plus"}, "E-AC3"},
        {{"ac-3", "ac3", "dolby digital"}, "AC3"},
        {{"aac", "mpeg-4 aac"}, "AAC"},
        {{"pcm"}, "PCM"},
        {{"mp2", "mpeg audio layer 2"}, "MP2"},
        {{"mp3", "mpeg audio layer 3"}, "MP3"},
        {{"opus"}, "OPUS"},
        {{"vorbis"}, "VORBIS"},
        {{"flac"}, "FLAC"},
        {{"alac", "apple lossless"}, "ALAC"},
        {{"wmav", "wma", "windows media audio"}, "WMA"},
        {{"amr_wb", "amr-wb"}, "AMR-WB"},
        {{"amr_nb", "amr-nb", "amr"}, "AMR-NB"},
    };
    return rows;
}

// Rows are tried in table order and the search ends at the first needle found, wherever it sits in
// the haystack. A hit in an earlier row therefore beats a hit in a later row that appears further
// left in the text.
std::optional<std::string> first_row(const std::string& haystack,
                                     const std::vector<CodecRow>& rows) {
    for (const auto& row : rows) {
        for (const char* needle : row.needles) {
            if (contains(haystack, needle)) return row.name;
        }
    }
    return std::nullopt;
}

// Searches the short and the long codec name together, so a row can match on either. With
// codec_name "eac3" the audio table stops at E-AC3 before it reaches the AC3 row.
std::string codec_short(const json& stream, const std::vector<CodecRow>& rows,
                        const TextContext& texts) {
    const std::string name = json_text(member(stream, "codec_name"));
    const std::string long_name = json_text(member(stream, "codec_long_name"));
    if (auto hit = first_row(ascii_lower(name + " " + long_name), rows)) return *hit;
    // No row matched: the codec name is shown in upper case, so "theora" becomes "THEORA". The
    // long name stands in only when codec_name is blank, and the no-data text appears when both
    // are.
    const std::string fallback = trimmed(!trimmed(name).empty() ? name : long_name);
    return fallback.empty() ? texts.no_data() : ascii_upper(fallback);
}

// One language with its display label, the codes accepted for it and its German name. The codes
// cover the two-letter form and one or two three-letter forms, such as "deu" and "ger".
struct LanguageRow {
    const char* label;
    std::vector<const char*> codes;
    const char* german;
};

// Codes must be lower case, because find_language lower-cases the tag before comparing. No code
// appears in two rows, so the order of rows has no effect.
const std::vector<LanguageRow>& language_rows() {
    static const std::vector<LanguageRow> rows = {
        {"DEU", {"de", "deu", "ger"}, "Deutsch"},
        {"ENG", {"en", "eng"}, "Englisch"},
        {"FRA", {"fr", "fra", "fre"}, "Französisch"},
        {"ITA", {"it", "ita"}, "Italienisch"},
        {"SPA", {"es", "spa"}, "Spanisch"},
        {"POR", {"pt", "por"}, "Portugiesisch"},
        {"NLD", {"nl", "nld", "dut"}, "Niederländisch"},
        {"POL", {"pl", "pol"}, "Polnisch"},
        {"RUS", {"ru", "rus"}, "Russisch"},
        {"JPN", {"ja", "jpn"}, "Japanisch"},
        {"KOR", {"ko", "kor"}, "Koreanisch"},
        {"ZHO", {"zh", "zho", "chi"}, "Chinesisch"},
        {"ARA", {"ar", "ara"}, "Arabisch"},
        {"TUR", {"tr", "tur"}, "Türkisch"},
        {"SWE", {"sv", "swe"}, "Schwedisch"},
        {"NOR", {"no", "nor"}, "Norwegisch"},
        {"DAN", {"da", "dan"}, "Dänisch"},
        {"FIN", {"fi", "fin"}, "Finnisch"},
        {"CES", {"cs", "ces", "cze"}, "Tschechisch"},
        {"HUN", {"hu", "hun"}, "Ungarisch"},
        {"ELL", {"el", "ell", "gre"}, "Griechisch"},
        {"UKR", {"uk", "ukr"}, "Ukrainisch"},
        {"HEB", {"he", "heb"}, "Hebräisch"},
        {"HIN", {"hi", "hin"}, "Hindi"},
        {"THA", {"th", "tha"}, "Thailändisch"},
        {"VIE", {"vi", "vie"}, "Vietnamesisch"},
        {"RON", {"ro", "ron", "rum"}, "Rumänisch"},
        {"BUL", {"bg", "bul"}, "Bulgarisch"},
        {"HRV", {"hr", "hrv"}, "Kroatisch"},
        {"SLK", {"sk", "slk", "slo"}, "Slowakisch"},
        {"SLV", {"sl", "slv"}, "Slowenisch"},
        {"CAT", {"ca", "cat"}, "Katalanisch"},
    };
    return rows;
}

// Compares the whole code, not a part of it: " GER " finds the German row, but a regional tag such
// as "de-DE" finds none. The pointer refers to the static table and stays valid after the call;
// callers must handle null.
const LanguageRow* find_language(const std::string& code) {
    const std::string key = ascii_lower(trimmed(code));
    for (const auto& row : language_rows()) {
        for (const char* c : row.codes) {
            if (key == c) return &row;
        }
    }
    return nullptr;
}

// The language tag of a prober stream: `language`, else `LANGUAGE`, else `lang`.
std::string stream_language_tag(const json& stream) {
    const json& tags = member(stream, "tags");
    for (const char* key : {"language", "LANGUAGE", "lang"}) {
        const std::string value = json_text(member(tags, key));
        if (!value.empty()) return value;
    }
    return {};
}

// Zero and negative sizes count as unknown, just like unreadable ones. For 1572864 bytes and a
// unit of 1048576 the quotient 1.5 is shown with two decimals; the suffix brings its own leading
// space.
std::string format_size(const json& bytes, double unit, const char* suffix,
                        const TextContext& texts) {
    const auto value = _safe_float(bytes);
    if (!value || *value <= 0) return texts.no_data();
    return _german_number(*value / unit, 2) + suffix;
}

}  // namespace

// Uses the same table and row order as codec_short, so a codec text from another source gets the
// same short name.
std::optional<std::string> audio_codec_match(const std::string& haystack) {
    return first_row(haystack, audio_codec_rows());
}

// Accepts JSON numbers and numeric text. Null, booleans, lists, objects, empty text, "N/A" and
// non-finite numbers give nothing, so callers need a single check for a missing value.
std::optional<double> _safe_float(const json& value) {
    if (value.is_null() || value.is_boolean()) return std::nullopt;
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    }
    if (!value.is_string()) return std::nullopt;
    const std::string text = value.get<std::string>();
    if (text.empty() || text == "N/A") return std::nullopt;
    return core::parse_decimal(text);
}

std::optional<long long> _safe_int(const json& value) {
    // Integers are returned without the detour through double, which cannot hold every whole
    // number above 2^53 exactly.
    if (value.is_number_integer()) return value.get<long long>();
    const auto v = _safe_float(value);
    // The bound lies just below 2^63 (about 9.223e18), because casting a double outside the range
    // of long long is undefined. Fractions are cut towards zero: 12.9 gives 12 and -12.9 gives
    // -12.
    if (!v || std::fabs(*v) >= 9.2e18) return std::nullopt;
    return static_cast<long long>(std::trunc(*v));
}

std::string _german_number(double value, int digits) {
    return core::german_number(value, digits);
}

// The unit is 1024 * 1024 bytes, not one million.
std::string _format_mb(const json& bytes, const TextContext& texts) {
    return format_size(bytes, 1048576.0, " MB", texts);
}

// The unit is 1024 * 1024 * 1024 bytes, not one billion.
std::string _format_gb(const json& bytes, const TextContext& texts) {
    return format_size(bytes, 1073741824.0, " GB", texts);
}

std::string _normalize_video_codec_short(const json& stream, const TextContext& texts) {
    return codec_short(stream, video_codec_rows(), texts);
}

std::string _normalize_video_codec_display(const json& stream, const TextContext& texts) {
    return _normalize_video_codec_short(stream, texts);
}

std::string _normalize_audio_codec(const json& stream, const TextContext& texts) {
    return codec_short(stream, audio_codec_rows(), texts);
}

// Starts from the table name, refines AAC and DTS by the stream's profile, then appends the
// immersive-audio marker. Any other name keeps its table form whatever the profile says. An
// unknown codec returns early, so the no-data text does not get a marker.
std::string _normalize_audio_codec_display(const json& stream, const json& mi_tracks,
                                           const TextContext& texts) {
    std::string name = _normalize_audio_codec(stream, texts);
    if (name == texts.no_data()) return name;
    const std::string profile = ascii_lower(trimmed(json_text(member(stream, "profile"))));
    if (name == "AAC" && !profile.empty()) {
        // The v2 forms are tested first because "he-aacv2" also contains "he-aac" and would
        // otherwise end as plain HE-AAC.
        if (contains(profile, "he-aacv2") || contains(profile, "he-aac v2")) {
            name = "HE-AACv2";
        } else if (contains(profile, "he-aac")) {
            name = "HE-AAC";
        } else if (profile == "lc" || contains(profile, "low complexity")) {
            name = "AAC LC";
        }
    } else if (name == "DTS" && !profile.empty()) {
        if (contains(profile, "express")) {
            name = "DTS Express";
        } else if (contains(profile, "96")) {
            name = "DTS 96/24";
        } else if (profile == "es" || ends_with(profile, " es")) {
            // "es" must be the whole profile or its last word. A plain substring search would also
            // hit words that merely contain these letters, such as "express".
            name = "DTS-ES";
        }
    }
    return name + _audio_extension_marker(mi_tracks);
}

// A list is taken as it is, a single track becomes a list of one, and anything else leaves the
// list empty and yields no marker. The flags gather over the tracks passed in, so one matching
// track marks the whole result; for the marker of a single stream, pass just its track.
std::string _audio_extension_marker(const json& mi_tracks) {
    json list = json::array();
    if (mi_tracks.is_array()) {
        list = mi_tracks;
    } else if (mi_tracks.is_object()) {
        list.push_back(mi_tracks);
    }
    bool atmos = false;
    bool dtsx = false;
    for (const auto& track : list) {
        if (!track.is_object()) continue;
        const std::string features =
            ascii_lower(json_text(member(track, "Format_AdditionalFeatures")));
        const std::string haystack =
            ascii_lower(json_text(member(track, "Format_Commercial_IfAny"))) + " " + features +
            " " + ascii_lower(json_text(member(track, "Format")));
        // "joc" is looked for in the additional features alone, while "atmos" may stand in any of
        // the three fields.
        if (contains(haystack, "atmos") || contains(features, "joc")) atmos = true;
        if (contains(haystack, "dts:x") || contains(haystack, "dts-x") ||
            contains(haystack, "dtsx")) {
            dtsx = true;
        }
    }
    // Atmos takes precedence, so at most one marker is returned even when both kinds were found.
    if (atmos) return " (Atmos)";
    if (dtsx) return " (DTS:X)";
    return {};
}

namespace {

// The result's shape depends on `first_only`: the first matching track or JSON null when set,
// otherwise an array that may be empty. `type` must be lower case, as the track's "@type" is
// lower-cased before the comparison.
json mi_tracks_of_type(const json& mediainfo_raw, const std::string& type, bool first_only) {
    json out = json::array();
    const json& tracks = member(member(mediainfo_raw, "media"), "track");
    // Without a track array the result keeps the shape the caller expects.
    if (!tracks.is_array()) return first_only ? json() : out;
    for (const auto& track : tracks) {
        if (!track.is_object()) continue;
        if (ascii_lower(json_text(member(track, "@type"))) != type) continue;
        if (first_only) return track;
        out.push_back(track);
    }
    return first_only ? json() : out;
}

}  // namespace

json _mi_audio_tracks(const json& mediainfo_raw) {
    return mi_tracks_of_type(mediainfo_raw, "audio", false);
}

json _mi_video_track(const json& mediainfo_raw) {
    return mi_tracks_of_type(mediainfo_raw, "video", true);
}

// A blank code and "und" both give "UND", the exact text by which _format_track_summary recognises
// an unknown language. A code outside the table is shown in upper case, so "xyz" becomes "XYZ".
std::string _language_label(const json& code) {
    const std::string text = trimmed(json_text(code));
    if (text.empty() || ascii_lower(text) == "und") return "UND";
    const LanguageRow* row = find_language(text);
    return row ? row->label : ascii_upper(text);
}

// Follows the same steps as _language_label but returns the German name. A code outside the table
// still appears as the upper-case code.
std::string _language_klartext(const json& code) {
    const std::string text = trimmed(json_text(code));
    if (text.empty() || ascii_lower(text) == "und") return "Unbekannt";
    const LanguageRow* row = find_language(text);
    return row ? row->german : ascii_upper(text);
}

// Returns the tag as the stream has it, trimmed but not mapped to a label. Unlike
// stream_language_tag it does not read `lang`, and it also treats "unknown" as no data.
std::string _nm_stream_language(const json& stream, const TextContext& texts) {
    const json& tags = member(stream, "tags");
    std::string value = json_text(member(tags, "language"));
    if (value.empty()) value = json_text(member(tags, "LANGUAGE"));
    value = trimmed(value);
    const std::string low = ascii_lower(value);
    if (value.empty() || low == "und" || low == "unknown") return texts.no_data();
    return value;
}

// The comparison is exact and in lower case. Any other language gives an empty list, which makes
// _find_main_audio_index skip its language pass.
std::vector<std::string> _app_audio_iso_codes(const std::string& language) {
    if (language == "de") return {"de", "deu", "ger"};
    if (language == "en") return {"en", "eng"};
    if (language == "zh") return {"zh", "chi", "zho"};
    return {};
}

// Prefers the first stream in the given language, then the first one flagged as default, then the
// first stream at all. With tags "eng" and "ger" and language "de" the result is 1. The number is
// a position in `audio_streams`, not the prober's own stream index, and -1 means there is no audio
// stream.
int _find_main_audio_index(const json& audio_streams, const std::string& language) {
    if (!audio_streams.is_array() || audio_streams.empty()) return -1;
    const auto codes = _app_audio_iso_codes(language);
    if (!codes.empty()) {
        for (size_t i = 0; i < audio_streams.size(); ++i) {
            const std::string tag = ascii_lower(trimmed(stream_language_tag(audio_streams[i])));
            for (const auto& code : codes) {
                if (tag == code) return static_cast<int>(i);
            }
        }
    }
    // Also reached when the language has codes but no stream carries one of them.
    for (size_t i = 0; i < audio_streams.size(); ++i) {
        const auto flag = _safe_int(member(member(audio_streams[i], "disposition"), "default"));
        if (flag && *flag == 1) return static_cast<int>(i);
    }
    return 0;
}

// Gives one label per stream of the wanted type, in stream order. Repeated languages stay and
// untagged streams yield "UND", so the labels line up with the streams.
std::vector<std::string> _collect_language_labels(const json& streams,
                                                  const std::string& codec_type) {
    std::vector<std::string> labels;
    if (!streams.is_array()) return labels;
    for (const auto& stream : streams) {
        if (json_text(member(stream, "codec_type")) != codec_type) continue;
        labels.push_back(_language_label(stream_language_tag(stream)));
    }
    return labels;
}

namespace {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string _format_track_summary(long long count, const std::vector<std::string>& labels,
                                  const TextContext& texts) {
    if (count <= 0) return texts.no_data();
    bool any_known = false;
    // One known language is enough to list every label: 3 with DEU, UND, ENG gives "3 — DEU, UND,
    // ENG". If all are "UND", or there are no labels, the bare count is returned.
    for (const auto& label : labels) any_known = any_known || label != "UND";
    if (!any_known) return std::to_string(count);
    return std::to_string(count) + " — " + join(labels, ", ");
}

// The main track is written out and the others are abbreviated: tags "ger" and "eng" with
// `main_idx` 0 give "2 — Deutsch (Haupt), ENG". An index of -1 marks no track.
std::string _format_audio_tracks_with_main(const json& audio_streams, int main_idx,
                                           const TextContext& texts) {
    if (!audio_streams.is_array() || audio_streams.empty()) return texts.no_data();
    std::vector<std::string> parts;
    bool any_language = false;
    for (size_t i = 0; i < audio_streams.size(); ++i) {
        const std::string tag = trimmed(stream_language_tag(audio_streams[i]));
        if (!tag.empty() && ascii_lower(tag) != "und") any_language = true;
        parts.push_back(static_cast<int>(i) == main_idx ? _language_klartext(tag) + " (Haupt)"
                                                        : _language_label(tag));
    }
    const std::string count = std::to_string(audio_streams.size());
    // Without any language tag only the count remains, so the main-track mark is dropped as well.
    if (!any_language) return count;
    return count + " — " + join(parts, ", ");
}

// The channel count is required: without it even a known layout gives the no-data text. The layout
// only adds the part in brackets.
std::string _channel_layout_label(const json& layout, const json& channels, bool with_kanaele_word,
                                  const TextContext& texts) {
    const auto count = _safe_int(channels);
    if (!count) return texts.no_data();
    // Names are compared whole, so each variant needs its own entry; "5.1(side)" and "5.1" both
    // show "5.1".
    static const std::vector<std::pair<std::vector<const char*>, const char*>> table = {
        {{"mono"}, "Mono"},
        {{"stereo", "downmix"}, "Stereo"},
        {{"2.1"}, "2.1"},
        {{"3.0", "3.0(back)"}, "3.0"},
        {{"3.1"}, "3.1"},
        {{"4.0"}, "4.0"},
        {{"quad", "quad(side)"}, "Quad"},
        {{"4.1"}, "4.1"},
        {{"5.0", "5.0(side)"}, "5.0"},
        {{"5.1", "5.1(side)"}, "5.1"},
        {{"6.0", "6.0(front)", "hexagonal"}, "6.0"},
        {{"6.1", "6.1(back)", "6.1(front)"}, "6.1"},
        {{"7.0", "7.0(front)"}, "7.0"},
        {{"7.1", "7.1(wide)", "7.1(wide-side)"}, "7.1"},
    };
    const std::string key = ascii_lower(trimmed(json_text(layout)));
    std::string shown;
    for (const auto& [names, text] : table) {
        for (const char* name : names) {
            if (key == name) shown = text;
        }
    }
    // With a missing or unlisted layout the usual one for the count is assumed: 6 channels give "6
    // (5.1)". Counts without a case here, such as 3, are shown without brackets.
    if (shown.empty()) {
        switch (*count) {
            case 1:
                shown = "Mono";
                break;
            case 2:
                shown = "Stereo";
                break;
            case 6:
                shown = "5.1";
                break;
            case 8:
                shown = "7.1";
                break;
            default:
                break;
        }
    }
    std::string out = std::to_string(*count);
    if (with_kanaele_word) out += " " + texts.tr("channels");
    if (!shown.empty()) out += " (" + shown + ")";
    return out;
}

}  // namespace mq::engine

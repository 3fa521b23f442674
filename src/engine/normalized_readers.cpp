/*
 * Turns loosely typed JSON from two media tools into short, uniform names, numbers and flags, so
 * that the same fact reads alike whichever tool gave it. The ff readers take a prober stream or
 * format object, the mi readers a track of the other tool. Both look up a key, reduce it to
 * trimmed text or a number, and then usually match it in lower case. Tables and if-chains stop at
 * the first hit, so their order is part of the result. No state is kept between calls apart from
 * constant tables, and the readers can be called in any order.
 */
#include "engine/normalized_readers.h"

#include <cmath>
#include <vector>

#include "core/number_format.h"
#include "engine/media_labels.h"
#include "engine/stream_facts.h"
#include "engine/string_util.h"

namespace mq::engine {

// Empty text and anything _safe_int cannot read both end as null, so a caller has one case to
// test.
json _nm_safe_int(const json& v) {
    if (v.is_string() && v.get_ref<const std::string&>().empty()) return nullptr;
    const auto n = _safe_int(v);
    return n ? json(*n) : json();
}

// Whole numbers come back as double too, so 25 and 25.0 give the same kind of value. Flags,
// objects, arrays and unreadable text give null.
json _nm_safe_float(const json& v) {
    if (v.is_null() || v.is_boolean()) return nullptr;
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return nullptr;
    const auto n = core::parse_decimal(v.get<std::string>(), true);
    return n ? json(*n) : json();
}

// Text made only of blanks counts as missing, which lets a fallback such as title to TITLE still
// get its turn.
json _nm_clean_str(const json& v) {
    const std::string text = trimmed(json_text(v));
    return text.empty() ? json() : json(text);
}

json _nm_bitrate_kbps(const json& v) {
    const auto kbps = _parse_bitrate_kbps(v);
    return kbps ? json(*kbps) : json();
}

// Keeps three decimals: 30000/1001 is 29.97002997, scaled to 29970.03, rounded to 29970 and stored
// as 29.97.
static json round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

// Only null and zero-length text are unknown. Text of blanks alone would pass as known, so it has
// to go through _nm_clean_str or a similar trim first.
bool _nm_is_known_value(const json& v) {
    return !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty());
}

// ---- prober readers ---------------------------------------------------------------------

static json first_match(const std::string& haystack,
                        const std::vector<std::pair<std::vector<const char*>, const char*>>& rows) {
    // The first row with any needle inside the haystack wins, so a name that fits two rows takes
    // the upper one. The needles are in lower case and the search does not fold case, so the
    // haystack must be lowered by the caller.
    for (const auto& [needles, name] : rows) {
        for (const char* n : needles) {
            if (contains(haystack, n)) return name;
        }
    }
    return nullptr;
}

// Last resort for a codec that no rule names: theora becomes THEORA, and a missing name stays
// null.
static json upper_name_or_null(const json& v) {
    const std::string t = trimmed(json_text(v));
    return t.empty() ? json() : json(ascii_upper(t));
}

// Joins short name, long name and tag into one lower-case text and searches it once, so a codec is
// found whichever of the three keys names it.
json _nm_ff_video_codec_short(const json& s) {
    if (!s.is_object()) return nullptr;
    const std::string haystack = ascii_lower(json_text(member(s, "codec_name")) + " " +
                                             json_text(member(s, "codec_long_name")) + " " +
                                             json_text(member(s, "codec_tag_string")));
    // The two joining blanks are there even when all three keys are missing, so the text must be
    // trimmed before the test for empty.
    if (trimmed(haystack).empty()) return nullptr;
    // Not the label table of media_labels.cpp: this field also reads the codec tag, has rows
    // for VP8, MPEG-1 video and FFV1 and is null when nothing is named (why: see there).
    static const std::vector<std::pair<std::vector<const char*>, const char*>> rows = {
        {{"hevc", "h265", "h.265", "high efficiency"}, "HEVC"},
        {{"avc", "h264", "h.264", "advanced video coding"}, "AVC"},
        {{"av1"}, "AV1"},
        {{"vp9"}, "VP9"},
        {{"vp8"}, "VP8"},
        {{"mpeg2video", "mpeg-2 video", "mpeg2 video"}, "MPEG2VIDEO"},
        {{"mpeg1video", "mpeg-1 video", "mpeg1 video"}, "MPEG1VIDEO"},
        {{"msmpeg4", "mpeg-4 part 2", "mpeg4", "xvid", "divx", "dx50"}, "MPEG4"},
        {{"wmv", "windows media video"}, "WMV"},
        {{"prores", "apple prores"}, "PRORES"},
        {{"dnxhd", "dnxhr", "avid dnx"}, "DNXHD"},
        {{"ffv1"}, "FFV1"},
    };
    const json hit = first_match(haystack, rows);
    // The fallback uses codec_name alone. A stream that has just an unlisted tag or long name
    // therefore gives null.
    return hit.is_null() ? upper_name_or_null(member(s, "codec_name")) : hit;
}

// The shared matcher of audio names is asked first; the upper-cased codec_name is used only when
// it finds nothing.
json _nm_ff_audio_codec_short(const json& s) {
    if (!s.is_object()) return nullptr;
    const std::string haystack = ascii_lower(json_text(member(s, "codec_name")) + " " +
                                             json_text(member(s, "codec_long_name")));
    if (const auto name = audio_codec_match(haystack)) return *name;
    return upper_name_or_null(member(s, "codec_name"));
}

// Reads a rate written as numerator/denominator, for example 25/1. Text without a slash, a part
// that is no number, a zero denominator and a quotient of zero or less all give nothing, so 0/0
// neither divides by zero nor passes as a rate.
static std::optional<double> fraction(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string t = v.get<std::string>();
    const auto slash = t.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto num = core::parse_decimal(t.substr(0, slash));
    const auto den = core::parse_decimal(t.substr(slash + 1));
    if (!num || !den || *den == 0) return std::nullopt;
    const double q = *num / *den;
    return q > 0 ? std::optional<double>(q) : std::nullopt;
}

// The average rate has priority. When it is unusable, such as 0/0, the loop moves on to
// r_frame_rate instead of giving up.
json _nm_ff_frame_rate(const json& s) {
    for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
        if (const auto q = fraction(member(s, key))) return round3(*q);
    }
    return nullptr;
}

// Zero and negative lengths count as missing. The number test also catches the null that
// _nm_safe_float gives for an absent or unreadable value. 5400.0426 becomes 5400.043.
json _nm_ff_duration(const json& object) {
    const json d = _nm_safe_float(member(object, "duration"));
    if (!d.is_number() || d.get<double>() <= 0) return nullptr;
    return round3(d.get<double>());
}

json _nm_ff_container_format(const json& format) {
    json v = _nm_clean_str(member(format, "format_long_name"));
    return v.is_null() ? _nm_clean_str(member(format, "format_name")) : v;
}

// The mark und (undetermined) is treated like an empty tag, so the next spelling of the key is
// still tried. The result is in lower case: GER gives ger.
json _nm_ff_language(const json& s) {
    const json& tags = member(s, "tags");
    for (const char* key : {"language", "LANGUAGE", "lang"}) {
        const std::string v = trimmed(json_text(member(tags, key)));
        if (!v.empty() && ascii_lower(v) != "und") return ascii_lower(v);
    }
    return nullptr;
}

// Has three outcomes: 1 is true, another number is false, and a missing or non-numeric entry is
// null, which keeps "not stated" apart from "no".
json _nm_ff_flag(const json& s, const char* key) {
    const json& v = member(member(s, "disposition"), key);
    if (!v.is_number()) return nullptr;
    return v.get<double>() == 1.0;
}

json _nm_ff_title(const json& s) {
    const json& tags = member(s, "tags");
    json v = _nm_clean_str(member(tags, "title"));
    return v.is_null() ? _nm_clean_str(member(tags, "TITLE")) : v;
}

// Compares whole codec names, unlike _nm_mi_subtitle_kind, which searches inside the format text.
// A stream with an unlisted or missing name gives "unknown"; null is kept for the case that there
// is no stream object.
json _nm_ff_subtitle_kind(const json& s) {
    if (!s.is_object()) return nullptr;
    const std::string name = ascii_lower(trimmed(json_text(member(s, "codec_name"))));
    for (const char* n : {"xsub", "dvb_subtitle", "dvd_subtitle", "hdmv_pgs_subtitle"}) {
        if (name == n) return "image";
    }
    for (const char* n : {"ass", "srt", "ssa", "text", "subrip", "webvtt", "mov_text"}) {
        if (name == n) return "text";
    }
    return "unknown";
}

// Gives a plain yes or no: a missing disposition means false here, where _nm_ff_flag would give
// null.
bool _nm_is_cover_art(const json& s) {
    const json& v = member(member(s, "disposition"), "attached_pic");
    return v.is_number() && v.get<double>() == 1.0;
}

// ---- reader readers ---------------------------------------------------------------------

static json mi_field(const json& track, const char* key) {
    return member(track, key);
}

// Keeps two forms of the format text: the lowered one for matching, the trimmed original for the
// upper-cased fallback at the end. The names returned are spelled as in the prober's codec table,
// so equal codecs compare equal.
json _nm_mi_video_codec_short(const json& t) {
    const std::string raw = trimmed(json_text(mi_field(t, "Format")));
    const std::string f = ascii_lower(raw);
    if (f.empty()) return nullptr;
    if (contains(f, "avc") || contains(f, "h.264")) return "AVC";
    if (contains(f, "hevc") || contains(f, "h.265")) return "HEVC";
    if (contains(f, "av1")) return "AV1";
    if (contains(f, "vp9")) return "VP9";
    if (contains(f, "vp8")) return "VP8";
    if (contains(f, "mpeg-4 visual") || contains(f, "mpeg-4 part 2")) return "MPEG4";
    if (contains(f, "mpeg video")) {
        // The version decides between the two MPEG video codecs. "Version 1" gives MPEG1VIDEO; a
        // version without a 1, or none at all, gives MPEG2VIDEO.
        return contains(json_text(mi_field(t, "Format_Version")), "1") ? "MPEG1VIDEO"
                                                                       : "MPEG2VIDEO";
    }
    if (contains(f, "prores")) return "PRORES";
    if (contains(f, "dnxhd") || contains(f, "dnxhr")) return "DNXHD";
    if (contains(f, "ffv1")) return "FFV1";
    if (contains(f, "vc-1") || contains(f, "wmv")) return "WMV";
    static const std::vector<const char*> raw_formats = {
        "y8",   "bgr",  "rgb",  "y16",  "yuv",  "abgr", "argb", "ayuv", "bgra", "i420",
        "nv12", "nv21", "rgba", "uyvy", "v210", "v308", "v408", "v410", "yuy2"};
    // These short names must match the whole format text. A longer name that merely contains one
    // of them, such as rgb, is not taken for raw video and ends in upper case below.
    for (const char* r : raw_formats) {
        if (f == r) return "RAWVIDEO";
    }
    return ascii_upper(raw);
}

// Looks at the format and at the commercial name, which can tell variants apart that share one
// format. There is no early return for an empty format, because TrueHD, E-AC3 and AC3 can also be
// recognised from the commercial name alone.
json _nm_mi_audio_codec_short(const json& t) {
    const std::string raw = trimmed(json_text(mi_field(t, "Format")));
    const std::string f = ascii_lower(raw);
    const std::string commercial = ascii_lower(json_text(mi_field(t, "Format_Commercial_IfAny")));
    if (contains(f, "truehd") || contains(commercial, "truehd")) return "TrueHD";
    if (contains(f, "dts")) {
        if (contains(commercial, "master audio") || contains(commercial, "ma")) return "DTS-HD MA";
        if (contains(commercial, "high resolution") || contains(commercial, "hra")) {
            return "DTS-HD HRA";
        }
        // Plain DTS is the answer when the commercial name is missing or names no known extension.
        return "DTS";
    }
    // Must come before the AC-3 test: "e-ac-3" contains "ac-3" and "dolby digital plus" contains
    // "dolby digital", so in the other order E-AC3 would be reported as AC3.
    if (contains(f, "e-ac-3") || contains(f, "eac3") ||
        contains(commercial, "dolby digital plus")) {
        return "E-AC3";
    }
    if (contains(f, "ac-3") || contains(f, "ac3") || contains(commercial, "dolby digital")) {
        return "AC3";
    }
    if (contains(f, "aac")) return "AAC";
    if (contains(f, "pcm")) return "PCM";
    if (contains(f, "mpeg audio")) {
        // The layer is read from the profile, or from the settings when the profile is empty.
        // "Layer 2" gives MP2; with no recognisable layer the answer is MP3.
        std::string p = json_text(mi_field(t, "Format_Profile"));
        if (p.empty()) p = json_text(mi_field(t, "Format_Settings"));
        p = ascii_lower(p);
        if (contains(p, "layer 3") || contains(p, "l3")) return "MP3";
        if (contains(p, "layer 2") || contains(p, "l2")) return "MP2";
        return "MP3";
    }
    if (contains(f, "opus")) return "OPUS";
    if (contains(f, "vorbis")) return "VORBIS";
    if (contains(f, "flac")) return "FLAC";
    if (contains(f, "alac")) return "ALAC";
    if (contains(f, "wma") || contains(f, "windows media audio")) return "WMA";
    if (contains(f, "amr")) {
        // The narrow-band name is the default; the wide-band one needs a mark in the format text.
        return contains(f, "wb") || contains(f, "wide band") ? "AMR-WB" : "AMR-NB";
    }
    return raw.empty() ? json() : json(ascii_upper(raw));
}

// Only the exact words CFR and VFR pass, in any case. Other text gives null rather than a third
// mode.
json _nm_mi_frame_rate_mode(const json& t) {
    const std::string v = ascii_upper(trimmed(json_text(mi_field(t, "FrameRate_Mode"))));
    return v == "CFR" || v == "VFR" ? json(v) : json();
}

// MBAFF counts as interlaced. The field order is added only when it is TFF or BFF, so interlaced
// with tff gives "Interlaced TFF".
json _nm_mi_scan_type(const json& t) {
    const std::string v = ascii_lower(trimmed(json_text(mi_field(t, "ScanType"))));
    if (v.empty()) return nullptr;
    if (starts_with(v, "progressive")) return "Progressive";
    if (starts_with(v, "interlaced") || v == "mbaff") {
        const std::string order = ascii_upper(trimmed(json_text(mi_field(t, "ScanOrder"))));
        return order == "TFF" || order == "BFF" ? "Interlaced " + order : "Interlaced";
    }
    std::string out = v;
    // The text is not empty at this point, so index 0 exists. An unlisted type such as paff
    // becomes "Paff".
    out[0] = ascii_upper(out.substr(0, 1))[0];
    return out;
}

// Folds the spellings of one standard into one label; for example "BT.601 NTSC" becomes "BT.601".
// A value without a known number or name comes back trimmed, in its own upper and lower case.
json _nm_mi_color_primaries(const json& t) {
    const json v = _nm_clean_str(mi_field(t, "colour_primaries"));
    if (v.is_null()) return v;
    const std::string s = ascii_lower(v.get<std::string>());
    if (contains(s, "2020")) return "BT.2020";
    if (contains(s, "709")) return "BT.709";
    if (contains(s, "601") || contains(s, "smpte 170") || contains(s, "smpte170")) return "BT.601";
    if (contains(s, "p3")) return "DCI-P3";
    return v;
}

// The PQ and HLG curves are looked for before the numbered standards, so a text that names both a
// curve and BT.2020 is reported by its curve.
json _nm_mi_transfer(const json& t) {
    const json v = _nm_clean_str(mi_field(t, "transfer_characteristics"));
    if (v.is_null()) return v;
    const std::string s = ascii_lower(v.get<std::string>());
    if (contains(s, "pq") || contains(s, "2084")) return "SMPTE ST 2084 (PQ)";
    if (contains(s, "hlg")) return "HLG";
    if (contains(s, "709")) return "BT.709";
    if (contains(s, "2020")) return "BT.2020";
    return v;
}

// Decides from the most specific sign to the weakest: the HDR format text, then the transfer
// curve, then the mere presence of colour primaries. A track listing both Dolby Vision and SMPTE
// ST 2086 is therefore Dolby Vision.
json _nm_mi_hdr_format(const json& t) {
    if (!t.is_object()) return nullptr;
    const std::string hdr = ascii_lower(json_text(mi_field(t, "HDR_Format")));
    if (contains(hdr, "dolby vision")) {
        const std::string profile = trimmed(json_text(mi_field(t, "HDR_Format_Profile")));
        return profile.empty() ? "Dolby Vision" : "Dolby Vision " + profile;
    }
    // Has to precede the HDR10 test, because "hdr10+" contains "hdr10".
    if (contains(hdr, "hdr10+") || contains(hdr, "2094")) return "HDR10+";
    if (contains(hdr, "hdr10") || contains(hdr, "2086")) return "HDR10";
    const std::string transfer = ascii_lower(json_text(mi_field(t, "transfer_characteristics")));
    if (contains(transfer, "pq") || contains(transfer, "2084")) return "HDR10";
    if (contains(transfer, "hlg")) return "HLG";
    // SDR is claimed only when the track has some colour information. Without it the answer is
    // null, since nothing shows that the tool looked at colour at all.
    if (!trimmed(json_text(mi_field(t, "colour_primaries"))).empty()) return "SDR";
    return nullptr;
}

json _nm_mi_language(const json& t) {
    const std::string v = trimmed(json_text(mi_field(t, "Language")));
    if (v.empty() || ascii_lower(v) == "und") return nullptr;
    return ascii_lower(v);
}

// Yes, true and 1 are true after trimming and lowering; other present values, empty text included,
// are false. Null means the key is missing.
json _nm_mi_flag(const json& t, const char* key) {
    const json& raw = mi_field(t, key);
    if (raw.is_null()) return nullptr;
    const std::string v = ascii_lower(trimmed(json_text(raw)));
    return v == "yes" || v == "true" || v == "1";
}

// Image formats are tested first. No hit gives "unknown", while null means that there is no track
// object.
json _nm_mi_subtitle_kind(const json& t) {
    if (!t.is_object()) return nullptr;
    const std::string f = ascii_lower(json_text(mi_field(t, "Format")));
    for (const char* n : {"pgs", "vobsub", "dvd-video", "dvb"}) {
        if (contains(f, n)) return "image";
    }
    for (const char* n : {"utf-8", "srt", "ass", "ssa", "webvtt", "timed text", "tx3g"}) {
        if (contains(f, n)) return "text";
    }
    return "unknown";
}

// The codec ID is preferred; the format profile stands in when the ID is missing or blank.
json _nm_mi_container_brand(const json& t) {
    json v = _nm_clean_str(mi_field(t, "CodecID"));
    return v.is_null() ? _nm_clean_str(mi_field(t, "Format_Profile")) : v;
}

// A streamable file is reported as having its index at the start; another present value gives
// "end", and a missing key gives null, not "end".
json _nm_mi_moov_position(const json& t) {
    const json& raw = mi_field(t, "IsStreamable");
    if (raw.is_null()) return nullptr;
    const std::string v = ascii_lower(trimmed(json_text(raw)));
    return v == "yes" || v == "true" || v == "1" ? "start" : "end";
}

}  // namespace mq::engine

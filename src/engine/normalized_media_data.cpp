#include "engine/normalized_media_data.h"

#include <cmath>
#include <functional>

#include "core/number_format.h"
#include "engine/media_labels.h"
#include "engine/string_util.h"

namespace mq::engine {

namespace {

using Comparator = std::function<bool(const json&, const json&)>;

// ---- basic conversions -------------------------------------------------------------------

json nm_safe_int(const json& v) {
    if (v.is_string() && v.get_ref<const std::string&>().empty()) return nullptr;
    const auto n = _safe_int(v);
    return n ? json(*n) : json();
}

json nm_safe_float(const json& v) {
    if (v.is_null() || v.is_boolean()) return nullptr;
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return nullptr;
    const auto n = core::parse_decimal(v.get<std::string>(), true);
    return n ? json(*n) : json();
}

json nm_clean_str(const json& v) {
    const std::string text = trim(json_text(v));
    return text.empty() ? json() : json(text);
}

json kbps_of(const json& v) {
    const auto bits = _safe_int(v);
    if (!bits) return nullptr;
    if (*bits >= 1000) {
        return static_cast<long long>(core::round_half_even(static_cast<double>(*bits) / 1000.0));
    }
    return *bits;
}

json round3(double v) {
    return std::round(v * 1000.0) / 1000.0;
}

bool known(const json& v) {
    return !v.is_null() && !(v.is_string() && v.get_ref<const std::string&>().empty());
}

bool is_num(const json& v) {
    return v.is_number();
}

// ---- comparators ----------------------------------------------------------------------------

bool eq_plain(const json& a, const json& b) {
    if (is_num(a) && is_num(b)) return a.get<double>() == b.get<double>();
    return a == b;
}

bool eq_bitrate(const json& a, const json& b) {
    if (!is_num(a) || !is_num(b)) return eq_plain(a, b);
    const double x = a.get<double>();
    const double y = b.get<double>();
    if (x == 0 && y == 0) return true;
    const double larger = std::max(std::fabs(x), std::fabs(y));
    return std::fabs(x - y) / larger <= 0.05;
}

bool eq_tolerance(const json& a, const json& b, double tolerance) {
    if (!is_num(a) || !is_num(b)) return eq_plain(a, b);
    return std::fabs(a.get<double>() - b.get<double>()) <= tolerance + 1e-9;
}

bool eq_container_family(const json& a, const json& b) {
    static const std::vector<std::vector<const char*>> families = {
        {"mov", "mp4", "m4a", "m4v", "3gp", "3g2", "mj2", "qt", "quicktime", "mpeg-4", "mpeg4"},
        {"matroska", "mkv", "webm"},
        {"mpeg-ps", "mpeg ps", "vob"},
    };
    const std::string x = lower(json_text(a));
    const std::string y = lower(json_text(b));
    const auto has_marker = [](const std::string& s, const std::vector<const char*>& markers) {
        for (const char* m : markers) {
            if (contains(s, m)) return true;
        }
        return false;
    };
    for (const auto& markers : families) {
        if (has_marker(x, markers) && has_marker(y, markers)) return true;
    }
    return x == y;
}

std::string profile_core(const json& v) {
    std::string s = trim(lower(json_text(v)));
    auto pos = s.find(" profile");
    if (pos != std::string::npos) s = trim(s.substr(0, pos));
    pos = s.find('@');
    if (pos != std::string::npos) s = trim(s.substr(0, pos));
    return s;
}

bool eq_profile(const json& a, const json& b) {
    return profile_core(a) == profile_core(b);
}

std::vector<std::string> brand_parts(const std::string& s) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : s + ",") {
        if (c == ',' || c == ';') {
            const std::string part = trim(current);
            if (!part.empty()) parts.push_back(part);
            current.clear();
        } else {
            current += c;
        }
    }
    return parts;
}

bool eq_brand_contains(const json& a, const json& b) {
    const std::string x = lower(json_text(a));
    const std::string y = lower(json_text(b));
    if (x.empty() || y.empty()) return x.empty() && y.empty();
    for (const auto& p : brand_parts(x)) {
        for (const auto& q : brand_parts(y)) {
            if (p == q || starts_with(p, q) || starts_with(q, p)) return true;
        }
    }
    return false;
}

// ---- pick rule ----------------------------------------------------------------------------

NormalizedField pick(const json& first, const json& second, const char* first_name = "ffprobe",
                     const char* second_name = "mediainfo", const Comparator& cmp = eq_plain) {
    NormalizedField f;
    const bool k1 = known(first);
    const bool k2 = known(second);
    if (k1 && k2) {
        f.value = first;
        if (cmp(first, second)) {
            f.source = "both";
        } else {
            f.source = first_name;
            f.conflict = true;
            f.alt_value = second;
        }
    } else if (k1) {
        f.value = first;
        f.source = first_name;
    } else if (k2) {
        f.value = second;
        f.source = second_name;
    }
    return f;
}

NormalizedField pick_mi_first(const json& mi, const json& ff, const Comparator& cmp = eq_plain) {
    return pick(mi, ff, "mediainfo", "ffprobe", cmp);
}

// ---- prober readers ---------------------------------------------------------------------

json first_match(const std::string& haystack,
                 const std::vector<std::pair<std::vector<const char*>, const char*>>& rows) {
    for (const auto& [needles, name] : rows) {
        for (const char* n : needles) {
            if (contains(haystack, n)) return name;
        }
    }
    return nullptr;
}

json upper_name_or_null(const json& v) {
    const std::string t = trim(json_text(v));
    return t.empty() ? json() : json(upper(t));
}

json ff_video_codec_short(const json& s) {
    if (!s.is_object()) return nullptr;
    const std::string haystack =
        lower(json_text(member(s, "codec_name")) + " " + json_text(member(s, "codec_long_name")) +
              " " + json_text(member(s, "codec_tag_string")));
    if (trim(haystack).empty()) return nullptr;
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
    return hit.is_null() ? upper_name_or_null(member(s, "codec_name")) : hit;
}

json ff_audio_codec_short(const json& s) {
    if (!s.is_object()) return nullptr;
    const std::string haystack =
        lower(json_text(member(s, "codec_name")) + " " + json_text(member(s, "codec_long_name")));
    if (const auto name = audio_codec_match(haystack)) return *name;
    return upper_name_or_null(member(s, "codec_name"));
}

std::optional<double> fraction(const json& v) {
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

json ff_frame_rate(const json& s) {
    for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
        if (const auto q = fraction(member(s, key))) return round3(*q);
    }
    return nullptr;
}

json ff_duration(const json& object) {
    const json d = nm_safe_float(member(object, "duration"));
    if (!d.is_number() || d.get<double>() <= 0) return nullptr;
    return round3(d.get<double>());
}

json ff_container_format(const json& format) {
    json v = nm_clean_str(member(format, "format_long_name"));
    return v.is_null() ? nm_clean_str(member(format, "format_name")) : v;
}

json ff_language(const json& s) {
    const json& tags = member(s, "tags");
    for (const char* key : {"language", "LANGUAGE", "lang"}) {
        const std::string v = trim(json_text(member(tags, key)));
        if (!v.empty() && lower(v) != "und") return lower(v);
    }
    return nullptr;
}

json ff_flag(const json& s, const char* key) {
    const json& v = member(member(s, "disposition"), key);
    if (!v.is_number()) return nullptr;
    return v.get<double>() == 1.0;
}

json ff_title(const json& s) {
    const json& tags = member(s, "tags");
    json v = nm_clean_str(member(tags, "title"));
    return v.is_null() ? nm_clean_str(member(tags, "TITLE")) : v;
}

json ff_subtitle_kind(const json& s) {
    if (!s.is_object()) return nullptr;
    const std::string name = lower(trim(json_text(member(s, "codec_name"))));
    for (const char* n : {"xsub", "dvb_subtitle", "dvd_subtitle", "hdmv_pgs_subtitle"}) {
        if (name == n) return "image";
    }
    for (const char* n : {"ass", "srt", "ssa", "text", "subrip", "webvtt", "mov_text"}) {
        if (name == n) return "text";
    }
    return "unknown";
}

bool is_cover_art(const json& s) {
    const json& v = member(member(s, "disposition"), "attached_pic");
    return v.is_number() && v.get<double>() == 1.0;
}

// ---- reader readers ---------------------------------------------------------------------

json mi_field(const json& track, const char* key) {
    return member(track, key);
}

json mi_video_codec_short(const json& t) {
    const std::string raw = trim(json_text(mi_field(t, "Format")));
    const std::string f = lower(raw);
    if (f.empty()) return nullptr;
    if (contains(f, "avc") || contains(f, "h.264")) return "AVC";
    if (contains(f, "hevc") || contains(f, "h.265")) return "HEVC";
    if (contains(f, "av1")) return "AV1";
    if (contains(f, "vp9")) return "VP9";
    if (contains(f, "vp8")) return "VP8";
    if (contains(f, "mpeg-4 visual") || contains(f, "mpeg-4 part 2")) return "MPEG4";
    if (contains(f, "mpeg video")) {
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
    for (const char* r : raw_formats) {
        if (f == r) return "RAWVIDEO";
    }
    return upper(raw);
}

json mi_audio_codec_short(const json& t) {
    const std::string raw = trim(json_text(mi_field(t, "Format")));
    const std::string f = lower(raw);
    const std::string commercial = lower(json_text(mi_field(t, "Format_Commercial_IfAny")));
    if (contains(f, "truehd") || contains(commercial, "truehd")) return "TrueHD";
    if (contains(f, "dts")) {
        if (contains(commercial, "master audio") || contains(commercial, "ma")) return "DTS-HD MA";
        if (contains(commercial, "high resolution") || contains(commercial, "hra")) {
            return "DTS-HD HRA";
        }
        return "DTS";
    }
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
        std::string p = json_text(mi_field(t, "Format_Profile"));
        if (p.empty()) p = json_text(mi_field(t, "Format_Settings"));
        p = lower(p);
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
        return contains(f, "wb") || contains(f, "wide band") ? "AMR-WB" : "AMR-NB";
    }
    return raw.empty() ? json() : json(upper(raw));
}

json mi_frame_rate_mode(const json& t) {
    const std::string v = upper(trim(json_text(mi_field(t, "FrameRate_Mode"))));
    return v == "CFR" || v == "VFR" ? json(v) : json();
}

json mi_scan_type(const json& t) {
    const std::string v = lower(trim(json_text(mi_field(t, "ScanType"))));
    if (v.empty()) return nullptr;
    if (starts_with(v, "progressive")) return "Progressive";
    if (starts_with(v, "interlaced") || v == "mbaff") {
        const std::string order = upper(trim(json_text(mi_field(t, "ScanOrder"))));
        return order == "TFF" || order == "BFF" ? "Interlaced " + order : "Interlaced";
    }
    std::string out = v;
    out[0] = upper(out.substr(0, 1))[0];
    return out;
}

json mi_color_primaries(const json& t) {
    const json v = nm_clean_str(mi_field(t, "colour_primaries"));
    if (v.is_null()) return v;
    const std::string s = lower(v.get<std::string>());
    if (contains(s, "2020")) return "BT.2020";
    if (contains(s, "709")) return "BT.709";
    if (contains(s, "601") || contains(s, "smpte 170") || contains(s, "smpte170")) return "BT.601";
    if (contains(s, "p3")) return "DCI-P3";
    return v;
}

json mi_transfer(const json& t) {
    const json v = nm_clean_str(mi_field(t, "transfer_characteristics"));
    if (v.is_null()) return v;
    const std::string s = lower(v.get<std::string>());
    if (contains(s, "pq") || contains(s, "2084")) return "SMPTE ST 2084 (PQ)";
    if (contains(s, "hlg")) return "HLG";
    if (contains(s, "709")) return "BT.709";
    if (contains(s, "2020")) return "BT.2020";
    return v;
}

json mi_hdr_format(const json& t) {
    if (!t.is_object()) return nullptr;
    const std::string hdr = lower(json_text(mi_field(t, "HDR_Format")));
    if (contains(hdr, "dolby vision")) {
        const std::string profile = trim(json_text(mi_field(t, "HDR_Format_Profile")));
        return profile.empty() ? "Dolby Vision" : "Dolby Vision " + profile;
    }
    if (contains(hdr, "hdr10+") || contains(hdr, "2094")) return "HDR10+";
    if (contains(hdr, "hdr10") || contains(hdr, "2086")) return "HDR10";
    const std::string transfer = lower(json_text(mi_field(t, "transfer_characteristics")));
    if (contains(transfer, "pq") || contains(transfer, "2084")) return "HDR10";
    if (contains(transfer, "hlg")) return "HLG";
    if (!trim(json_text(mi_field(t, "colour_primaries"))).empty()) return "SDR";
    return nullptr;
}

json mi_language(const json& t) {
    const std::string v = trim(json_text(mi_field(t, "Language")));
    if (v.empty() || lower(v) == "und") return nullptr;
    return lower(v);
}

json mi_flag(const json& t, const char* key) {
    const json& raw = mi_field(t, key);
    if (raw.is_null()) return nullptr;
    const std::string v = lower(trim(json_text(raw)));
    return v == "yes" || v == "true" || v == "1";
}

json mi_subtitle_kind(const json& t) {
    if (!t.is_object()) return nullptr;
    const std::string f = lower(json_text(mi_field(t, "Format")));
    for (const char* n : {"pgs", "vobsub", "dvd-video", "dvb"}) {
        if (contains(f, n)) return "image";
    }
    for (const char* n : {"utf-8", "srt", "ass", "ssa", "webvtt", "timed text", "tx3g"}) {
        if (contains(f, n)) return "text";
    }
    return "unknown";
}

json mi_container_brand(const json& t) {
    json v = nm_clean_str(mi_field(t, "CodecID"));
    return v.is_null() ? nm_clean_str(mi_field(t, "Format_Profile")) : v;
}

json mi_moov_position(const json& t) {
    const json& raw = mi_field(t, "IsStreamable");
    if (raw.is_null()) return nullptr;
    const std::string v = lower(trim(json_text(raw)));
    return v == "yes" || v == "true" || v == "1" ? "start" : "end";
}

json opt_json(const std::optional<long long>& v) {
    return v ? json(*v) : json();
}

// ---- fill steps -------------------------------------------------------------------------

const json& at_or_null(const std::vector<json>& list, size_t i) {
    static const json null_value;
    return i < list.size() ? list[i] : null_value;
}

AudioTrack build_audio_track(size_t i, const json& ff, const json& mi) {
    AudioTrack a;
    a.index = pick(json(i), json(i));
    a.codec = pick(ff_audio_codec_short(ff), mi_audio_codec_short(mi));
    a.codec_profile =
        pick(nm_clean_str(member(ff, "profile")), nm_clean_str(mi_field(mi, "Format_Profile")));
    a.channels = pick(nm_safe_int(member(ff, "channels")), nm_safe_int(mi_field(mi, "Channels")));
    a.channel_layout = pick_mi_first(nm_clean_str(mi_field(mi, "ChannelLayout")),
                                     nm_clean_str(member(ff, "channel_layout")));
    a.sample_rate =
        pick(nm_safe_int(member(ff, "sample_rate")), nm_safe_int(mi_field(mi, "SamplingRate")));
    a.bit_depth = pick_mi_first(nm_safe_int(mi_field(mi, "BitDepth")),
                                nm_safe_int(member(ff, "bits_per_raw_sample")));
    a.bitrate_kbps = pick_mi_first(opt_json(_nm_mi_bitrate_kbps(mi)),
                                   kbps_of(member(ff, "bit_rate")), eq_bitrate);
    a.language = pick_mi_first(mi_language(mi), ff_language(ff));
    a.default_ = pick_mi_first(mi_flag(mi, "Default"), ff_flag(ff, "default"));
    a.forced = pick_mi_first(mi_flag(mi, "Forced"), ff_flag(ff, "forced"));
    a.title = pick_mi_first(nm_clean_str(mi_field(mi, "Title")), ff_title(ff));
    return a;
}

SubtitleTrack build_subtitle_track(size_t i, const json& ff, const json& mi) {
    SubtitleTrack s;
    s.index = pick(json(i), json(i));
    s.codec = pick(nm_clean_str(member(ff, "codec_name")), nm_clean_str(mi_field(mi, "Format")));
    s.format_kind = pick(ff_subtitle_kind(ff), mi_subtitle_kind(mi));
    s.language = pick_mi_first(mi_language(mi), ff_language(ff));
    s.default_ = pick_mi_first(mi_flag(mi, "Default"), ff_flag(ff, "default"));
    s.forced = pick_mi_first(mi_flag(mi, "Forced"), ff_flag(ff, "forced"));
    s.title = pick_mi_first(nm_clean_str(mi_field(mi, "Title")), ff_title(ff));
    return s;
}

void fill_video(NormalizedMediaData& d, const json& v, const json& mv) {
    d.video_codec =
        pick(ff_video_codec_short(v), mv.is_object() ? mi_video_codec_short(mv) : json());
    d.video_profile =
        pick(nm_clean_str(member(v, "profile")), nm_clean_str(mi_field(mv, "Format_Profile")),
             "ffprobe", "mediainfo", eq_profile);
    d.video_level =
        pick(nm_safe_int(member(v, "level")), nm_safe_int(mi_field(mv, "Format_Level")));
    d.pixel_format = pick(nm_clean_str(member(v, "pix_fmt")), nullptr);
    d.bit_depth = pick_mi_first(nm_safe_int(mi_field(mv, "BitDepth")),
                                nm_safe_int(member(v, "bits_per_raw_sample")));
    d.chroma_subsampling = pick_mi_first(nm_clean_str(mi_field(mv, "ChromaSubsampling")), nullptr);
    d.color_space = pick_mi_first(nm_clean_str(mi_field(mv, "ColorSpace")),
                                  nm_clean_str(member(v, "color_space")));
    d.color_primaries = pick_mi_first(mv.is_object() ? mi_color_primaries(mv) : json(),
                                      nm_clean_str(member(v, "color_primaries")));
    d.transfer_characteristics = pick_mi_first(mv.is_object() ? mi_transfer(mv) : json(),
                                               nm_clean_str(member(v, "color_transfer")));
    d.matrix_coefficients = pick_mi_first(nm_clean_str(mi_field(mv, "matrix_coefficients")),
                                          nm_clean_str(member(v, "color_space")));
    d.hdr_format = pick_mi_first(mi_hdr_format(mv), nullptr);
    d.width = pick(nm_safe_int(member(v, "width")), nm_safe_int(mi_field(mv, "Width")));
    d.height = pick(nm_safe_int(member(v, "height")), nm_safe_int(mi_field(mv, "Height")));
    d.display_aspect_ratio = pick(nm_clean_str(member(v, "display_aspect_ratio")),
                                  nm_clean_str(mi_field(mv, "DisplayAspectRatio_String")));
    d.frame_rate = pick(v.is_object() ? ff_frame_rate(v) : json(),
                        nm_safe_float(mi_field(mv, "FrameRate")), "ffprobe", "mediainfo",
                        [](const json& a, const json& b) { return eq_tolerance(a, b, 0.01); });
    d.frame_rate_mode = pick_mi_first(mv.is_object() ? mi_frame_rate_mode(mv) : json(), nullptr);
    d.scan_type = pick_mi_first(mv.is_object() ? mi_scan_type(mv) : json(), nullptr);
    d.video_bitrate_kbps = pick(kbps_of(member(v, "bit_rate")), opt_json(_nm_mi_bitrate_kbps(mv)),
                                "ffprobe", "mediainfo", eq_bitrate);
}

void fill_container(NormalizedMediaData& d, const json& format, const json& general) {
    d.container_format = pick(format.is_object() ? ff_container_format(format) : json(),
                              nm_clean_str(mi_field(general, "Format")), "ffprobe", "mediainfo",
                              eq_container_family);
    d.container_brand = pick(nm_clean_str(member(format, "format_name")),
                             general.is_object() ? mi_container_brand(general) : json(), "ffprobe",
                             "mediainfo", eq_brand_contains);
    d.duration_seconds = pick(format.is_object() ? ff_duration(format) : json(),
                              nm_safe_float(mi_field(general, "Duration")), "ffprobe", "mediainfo",
                              [](const json& a, const json& b) { return eq_tolerance(a, b, 0.5); });
}

void fill_metadata(NormalizedMediaData& d, const json& general, const json& mv) {
    d.writing_application =
        pick_mi_first(nm_clean_str(mi_field(general, "Encoded_Application")), nullptr);
    json library = nm_clean_str(mi_field(mv, "Encoded_Library"));
    if (library.is_null()) library = nm_clean_str(mi_field(general, "Encoded_Library"));
    d.encoded_library = pick_mi_first(library, nullptr);
    d.moov_position =
        pick_mi_first(general.is_object() ? mi_moov_position(general) : json(), nullptr);
}

template <typename F>
void for_each_field(const NormalizedMediaData& d, F&& f) {
    for (const NormalizedField* p : {&d.container_format,
                                     &d.container_brand,
                                     &d.duration_seconds,
                                     &d.video_codec,
                                     &d.video_profile,
                                     &d.video_level,
                                     &d.pixel_format,
                                     &d.bit_depth,
                                     &d.color_space,
                                     &d.chroma_subsampling,
                                     &d.color_primaries,
                                     &d.transfer_characteristics,
                                     &d.matrix_coefficients,
                                     &d.hdr_format,
                                     &d.width,
                                     &d.height,
                                     &d.display_aspect_ratio,
                                     &d.frame_rate,
                                     &d.frame_rate_mode,
                                     &d.scan_type,
                                     &d.video_bitrate_kbps,
                                     &d.writing_application,
                                     &d.encoded_library,
                                     &d.moov_position}) {
        f(*p);
    }
    for (const auto& a : d.audio_tracks) {
        for (const NormalizedField* p :
             {&a.index, &a.codec, &a.codec_profile, &a.channels, &a.channel_layout, &a.sample_rate,
              &a.bit_depth, &a.bitrate_kbps, &a.language, &a.default_, &a.forced, &a.title}) {
            f(*p);
        }
    }
    for (const auto& s : d.subtitle_tracks) {
        for (const NormalizedField* p :
             {&s.index, &s.codec, &s.format_kind, &s.language, &s.default_, &s.forced, &s.title}) {
            f(*p);
        }
    }
}

void compute_confidence(NormalizedMediaData& d) {
    int count = 0;
    for_each_field(d, [&](const NormalizedField& f) { count += f.conflict ? 1 : 0; });
    d.conflict_count = count;
    d.confidence = count >= 5 ? "low" : count >= 3 ? "medium" : "high";
}

}  // namespace

bool NormalizedField::is_known() const {
    return known(value);
}

std::optional<long long> _nm_mi_bitrate_kbps(const json& track, const std::string& key) {
    const json v = kbps_of(member(track, key));
    return v.is_null() ? std::nullopt : std::optional<long long>(v.get<long long>());
}

NormalizedMediaData build_normalized_media_data(const json& ffprobe_raw,
                                                const json& mediainfo_raw) {
    NormalizedMediaData d;
    d.has_ffprobe = !json_is_empty(ffprobe_raw);
    d.has_mediainfo = !json_is_empty(mediainfo_raw);

    const json& streams_raw = member(ffprobe_raw, "streams");
    const json& format = member(ffprobe_raw, "format");
    json video;
    std::vector<json> audio, subtitles;
    if (streams_raw.is_array()) {
        for (const auto& s : streams_raw) {
            if (!s.is_object()) continue;
            const std::string type = json_text(member(s, "codec_type"));
            if (type == "video" && video.is_null() && !is_cover_art(s)) video = s;
            if (type == "audio") audio.push_back(s);
            if (type == "subtitle") subtitles.push_back(s);
        }
    }

    json general, mi_video;
    std::vector<json> mi_audio, mi_text;
    const json& tracks = member(member(mediainfo_raw, "media"), "track");
    if (tracks.is_array()) {
        for (const auto& t : tracks) {
            if (!t.is_object()) continue;
            const std::string type = json_text(member(t, "@type"));
            if (type == "General" && general.is_null()) general = t;
            if (type == "Video" && mi_video.is_null()) mi_video = t;
            if (type == "Audio") mi_audio.push_back(t);
            if (type == "Text") mi_text.push_back(t);
        }
    }

    fill_container(d, format, general);
    if (!video.is_null() || !mi_video.is_null()) fill_video(d, video, mi_video);
    for (size_t i = 0; i < std::max(audio.size(), mi_audio.size()); ++i) {
        d.audio_tracks.push_back(
            build_audio_track(i, at_or_null(audio, i), at_or_null(mi_audio, i)));
    }
    for (size_t i = 0; i < std::max(subtitles.size(), mi_text.size()); ++i) {
        d.subtitle_tracks.push_back(
            build_subtitle_track(i, at_or_null(subtitles, i), at_or_null(mi_text, i)));
    }
    fill_metadata(d, general, mi_video);
    compute_confidence(d);
    return d;
}

json to_json(const NormalizedField& field) {
    json j;
    j["value"] = field.value;
    j["source"] = field.source;
    j["conflict"] = field.conflict;
    j["alt_value"] = field.alt_value;
    return j;
}

json to_json(const NormalizedMediaData& d) {
    json j;
    const std::vector<std::pair<const char*, const NormalizedField*>> head = {
        {"container_format", &d.container_format},
        {"container_brand", &d.container_brand},
        {"duration_seconds", &d.duration_seconds},
        {"video_codec", &d.video_codec},
        {"video_profile", &d.video_profile},
        {"video_level", &d.video_level},
        {"pixel_format", &d.pixel_format},
        {"bit_depth", &d.bit_depth},
        {"color_space", &d.color_space},
        {"chroma_subsampling", &d.chroma_subsampling},
        {"color_primaries", &d.color_primaries},
        {"transfer_characteristics", &d.transfer_characteristics},
        {"matrix_coefficients", &d.matrix_coefficients},
        {"hdr_format", &d.hdr_format},
        {"width", &d.width},
        {"height", &d.height},
        {"display_aspect_ratio", &d.display_aspect_ratio},
        {"frame_rate", &d.frame_rate},
        {"frame_rate_mode", &d.frame_rate_mode},
        {"scan_type", &d.scan_type},
        {"video_bitrate_kbps", &d.video_bitrate_kbps},
    };
    for (const auto& [name, field] : head) j[name] = to_json(*field);
    j["audio_tracks"] = json::array();
    for (const auto& a : d.audio_tracks) {
        json t;
        t["index"] = to_json(a.index);
        t["codec"] = to_json(a.codec);
        t["codec_profile"] = to_json(a.codec_profile);
        t["channels"] = to_json(a.channels);
        t["channel_layout"] = to_json(a.channel_layout);
        t["sample_rate"] = to_json(a.sample_rate);
        t["bit_depth"] = to_json(a.bit_depth);
        t["bitrate_kbps"] = to_json(a.bitrate_kbps);
        t["language"] = to_json(a.language);
        t["default"] = to_json(a.default_);
        t["forced"] = to_json(a.forced);
        t["title"] = to_json(a.title);
        j["audio_tracks"].push_back(t);
    }
    j["subtitle_tracks"] = json::array();
    for (const auto& s : d.subtitle_tracks) {
        json t;
        t["index"] = to_json(s.index);
        t["codec"] = to_json(s.codec);
        t["format_kind"] = to_json(s.format_kind);
        t["language"] = to_json(s.language);
        t["default"] = to_json(s.default_);
        t["forced"] = to_json(s.forced);
        t["title"] = to_json(s.title);
        j["subtitle_tracks"].push_back(t);
    }
    j["writing_application"] = to_json(d.writing_application);
    j["encoded_library"] = to_json(d.encoded_library);
    j["moov_position"] = to_json(d.moov_position);
    j["has_ffprobe"] = d.has_ffprobe;
    j["has_mediainfo"] = d.has_mediainfo;
    j["conflict_count"] = d.conflict_count;
    j["confidence"] = d.confidence;
    return j;
}

}  // namespace mq::engine

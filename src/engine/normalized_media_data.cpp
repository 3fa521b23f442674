/*
 * Merges the JSON reports of ffprobe and MediaInfo on one file into a single record in which each
 * field carries its value, the tool it came from and whether the tools disagree.
 * build_normalized_media_data sorts the streams and tracks by type, and the fill steps hand the
 * matching values of both reports to pick, which applies a comparator suited to the field. Audio
 * and subtitle tracks are paired by their position among tracks of the same type. The confidence
 * is computed last, because it counts the conflicts left by the earlier steps. to_json then writes
 * the finished record without recomputing anything.
 */
#include "engine/normalized_media_data.h"

#include <cmath>
#include <functional>

#include "engine/normalized_readers.h"
#include "engine/string_util.h"

namespace mq::engine {

namespace {

using Comparator = std::function<bool(const json&, const json&)>;

// ---- comparators ----------------------------------------------------------------------------

bool eq_plain(const json& a, const json& b) {
    // Numbers are compared by value whatever their JSON type, so 2 and 2.0 agree; other values
    // must match exactly, including upper and lower case.
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
}

// Bit rates agree when they differ by at most 5 % of the larger one. 5000 and 4800 differ by 200 /
// 5000 = 0.04 and agree; 5000 and 4700 give 0.06 and conflict.
bool eq_bitrate(const json& a, const json& b) {
    if (!a.is_number() || !b.is_number()) return eq_plain(a, b);
    const double x = a.get<double>();
    const double y = b.get<double>();
    // Two zeros would divide 0 by 0 below, and the NaN would compare as a difference. With a
    // single zero the ratio is 1, a conflict.
    if (x == 0 && y == 0) return true;
    const double larger = std::max(std::fabs(x), std::fabs(y));
    return std::fabs(x - y) / larger <= 0.05;
}

bool eq_tolerance(const json& a, const json& b, double tolerance) {
    if (!a.is_number() || !b.is_number()) return eq_plain(a, b);
    // The tiny addition absorbs binary rounding, so that a difference of exactly the tolerance
    // still counts as equal. With 0.01, frame rates 23.976 and 23.98 agree, 24 and 25 do not.
    return std::fabs(a.get<double>() - b.get<double>()) <= tolerance + 1e-9;
}

// The tools name the same container differently, so two names agree when both contain a marker of
// the same family: "mov" and "MPEG-4" both hit the first one. Names outside the families must be
// equal apart from case.
bool eq_container_family(const json& a, const json& b) {
    static const std::vector<std::vector<const char*>> families = {
        {"mov", "mp4", "m4a", "m4v", "3gp", "3g2", "mj2", "qt", "quicktime", "mpeg-4", "mpeg4"},
        {"matroska", "mkv", "webm"},
        {"mpeg-ps", "mpeg ps", "vob"},
    };
    const std::string x = ascii_lower(json_text(a));
    const std::string y = ascii_lower(json_text(b));
    const auto has_marker = [](const std::string& s, const std::vector<const char*>& markers) {
        for (const char* m : markers) {
            // A substring test, so a marker is also found inside a comma-separated list such as
            // "matroska,webm". A short new marker could therefore match unrelated names.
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
    std::string s = trimmed(ascii_lower(json_text(v)));
    // The leading space is part of the search, so a text that consists of "Profile" alone is kept
    // and not cut down to nothing.
    auto pos = s.find(" profile");
    if (pos != std::string::npos) s = trimmed(s.substr(0, pos));
    pos = s.find('@');
    if (pos != std::string::npos) s = trimmed(s.substr(0, pos));
    return s;
}

bool eq_profile(const json& a, const json& b) {
    return profile_core(a) == profile_core(b);
}

// Splits a brand list at commas and semicolons; the parts are trimmed and empty ones dropped, so
// "mp42, isom;" gives "mp42" and "isom".
std::vector<std::string> brand_parts(const std::string& s) {
    std::vector<std::string> parts;
    std::string current;
    // The appended comma closes the last part, which would otherwise stay in `current` and be
    // lost.
    for (char c : s + ",") {
        if (c == ',' || c == ';') {
            const std::string part = trimmed(current);
            if (!part.empty()) parts.push_back(part);
            current.clear();
        } else {
            current += c;
        }
    }
    return parts;
}

// Brand lists agree as soon as one part of the first equals, begins with or is the beginning of
// one part of the second. "mov,mp4,m4a" and "mp42" agree because "mp42" begins with "mp4".
bool eq_brand_contains(const json& a, const json& b) {
    const std::string x = ascii_lower(json_text(a));
    const std::string y = ascii_lower(json_text(b));
    // An empty text agrees only with another empty one; it has no parts that the loops could
    // compare.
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
    // The order of the arguments is the order of trust: when both values are known, the first is
    // kept even if they differ, and the second survives only as `alt_value`. Example: channels 6
    // from ffprobe and 8 from MediaInfo give value 6, source "ffprobe", a conflict and alternative
    // 8. With one known value there is no conflict, and with none the field keeps its defaults.
    NormalizedField f;
    const bool k1 = _nm_is_known_value(first);
    const bool k2 = _nm_is_known_value(second);
    if (k1 && k2) {
        f.value = first;
        if (cmp(first, second)) {
            // Source "both" means that the comparator accepted the pair, not that the values are
            // identical; with a tolerance the second value is dropped without a trace.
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

// For fields where MediaInfo takes precedence. The values and the names are swapped together, so
// `source` still names the right tool.
NormalizedField pick_mi_first(const json& mi, const json& ff, const Comparator& cmp = eq_plain) {
    return pick(mi, ff, "mediainfo", "ffprobe", cmp);
}
// ---- fill steps -------------------------------------------------------------------------

const json& at_or_null(const std::vector<json>& list, size_t i) {
    // Static, so that the returned reference stays valid after the call. The other branch refers
    // into `list`, which must outlive the use of the result.
    static const json null_value;
    return i < list.size() ? list[i] : null_value;
}

// Builds the track at position `i` of the audio lists. One of the two sides is null when its tool
// listed fewer audio tracks, and the fields then rest on the other side.
AudioTrack build_audio_track(size_t i, const json& ff, const json& mi) {
    AudioTrack a;
    // Both arguments are the same number, so the index cannot conflict. It counts from 0 among the
    // audio tracks and is not the stream index of the file.
    a.index = pick(json(i), json(i));
    a.codec = pick(_nm_ff_audio_codec_short(ff), _nm_mi_audio_codec_short(mi));
    a.codec_profile =
        pick(_nm_clean_str(member(ff, "profile")), _nm_clean_str(member(mi, "Format_Profile")));
    a.channels = pick(_nm_safe_int(member(ff, "channels")), _nm_safe_int(member(mi, "Channels")));
    a.channel_layout = pick_mi_first(_nm_clean_str(member(mi, "ChannelLayout")),
                                     _nm_clean_str(member(ff, "channel_layout")));
    a.sample_rate =
        pick(_nm_safe_int(member(ff, "sample_rate")), _nm_safe_int(member(mi, "SamplingRate")));
    a.bit_depth = pick_mi_first(_nm_safe_int(member(mi, "BitDepth")),
                                _nm_safe_int(member(ff, "bits_per_raw_sample")));
    // The tolerant comparison keeps small differences between the two bit rates from lowering the
    // confidence.
    a.bitrate_kbps = pick_mi_first(_nm_bitrate_kbps(member(mi, "BitRate")),
                                   _nm_bitrate_kbps(member(ff, "bit_rate")), eq_bitrate);
    a.language = pick_mi_first(_nm_mi_language(mi), _nm_ff_language(ff));
    a.default_ = pick_mi_first(_nm_mi_flag(mi, "Default"), _nm_ff_flag(ff, "default"));
    a.forced = pick_mi_first(_nm_mi_flag(mi, "Forced"), _nm_ff_flag(ff, "forced"));
    a.title = pick_mi_first(_nm_clean_str(member(mi, "Title")), _nm_ff_title(ff));
    return a;
}

// Works like build_audio_track, with the index counted among the subtitle tracks alone.
SubtitleTrack build_subtitle_track(size_t i, const json& ff, const json& mi) {
    SubtitleTrack s;
    s.index = pick(json(i), json(i));
    s.codec = pick(_nm_clean_str(member(ff, "codec_name")), _nm_clean_str(member(mi, "Format")));
    s.format_kind = pick(_nm_ff_subtitle_kind(ff), _nm_mi_subtitle_kind(mi));
    s.language = pick_mi_first(_nm_mi_language(mi), _nm_ff_language(ff));
    s.default_ = pick_mi_first(_nm_mi_flag(mi, "Default"), _nm_ff_flag(ff, "default"));
    s.forced = pick_mi_first(_nm_mi_flag(mi, "Forced"), _nm_ff_flag(ff, "forced"));
    s.title = pick_mi_first(_nm_clean_str(member(mi, "Title")), _nm_ff_title(ff));
    return s;
}

// `v` is the ffprobe stream and `mv` the MediaInfo track; either may be null, but the caller makes
// sure that one is present. The is_object tests keep the helpers behind them from being called
// with a missing side and pass null to pick instead.
void fill_video(NormalizedMediaData& d, const json& v, const json& mv) {
    d.video_codec =
        pick(_nm_ff_video_codec_short(v), mv.is_object() ? _nm_mi_video_codec_short(mv) : json());
    // Profiles are compared by their core name, but the value stored is the unshortened text.
    d.video_profile =
        pick(_nm_clean_str(member(v, "profile")), _nm_clean_str(member(mv, "Format_Profile")),
             "ffprobe", "mediainfo", eq_profile);
    d.video_level =
        pick(_nm_safe_int(member(v, "level")), _nm_safe_int(member(mv, "Format_Level")));
    // A null partner marks a field that is taken from one tool only; such a field can never be a
    // conflict.
    d.pixel_format = pick(_nm_clean_str(member(v, "pix_fmt")), nullptr);
    d.bit_depth = pick_mi_first(_nm_safe_int(member(mv, "BitDepth")),
                                _nm_safe_int(member(v, "bits_per_raw_sample")));
    d.chroma_subsampling = pick_mi_first(_nm_clean_str(member(mv, "ChromaSubsampling")), nullptr);
    d.color_space = pick_mi_first(_nm_clean_str(member(mv, "ColorSpace")),
                                  _nm_clean_str(member(v, "color_space")));
    d.color_primaries = pick_mi_first(mv.is_object() ? _nm_mi_color_primaries(mv) : json(),
                                      _nm_clean_str(member(v, "color_primaries")));
    d.transfer_characteristics = pick_mi_first(mv.is_object() ? _nm_mi_transfer(mv) : json(),
                                               _nm_clean_str(member(v, "color_transfer")));
    d.matrix_coefficients = pick_mi_first(_nm_clean_str(member(mv, "matrix_coefficients")),
                                          _nm_clean_str(member(v, "color_space")));
    d.hdr_format = pick_mi_first(_nm_mi_hdr_format(mv), nullptr);
    d.width = pick(_nm_safe_int(member(v, "width")), _nm_safe_int(member(mv, "Width")));
    d.height = pick(_nm_safe_int(member(v, "height")), _nm_safe_int(member(mv, "Height")));
    d.display_aspect_ratio = pick(_nm_clean_str(member(v, "display_aspect_ratio")),
                                  _nm_clean_str(member(mv, "DisplayAspectRatio_String")));
    // One tool may give a rounded rate, so up to 0.01 frames per second of difference is accepted.
    d.frame_rate = pick(v.is_object() ? _nm_ff_frame_rate(v) : json(),
                        _nm_safe_float(member(mv, "FrameRate")), "ffprobe", "mediainfo",
                        [](const json& a, const json& b) { return eq_tolerance(a, b, 0.01); });
    d.frame_rate_mode =
        pick_mi_first(mv.is_object() ? _nm_mi_frame_rate_mode(mv) : json(), nullptr);
    d.scan_type = pick_mi_first(mv.is_object() ? _nm_mi_scan_type(mv) : json(), nullptr);
    d.video_bitrate_kbps =
        pick(_nm_bitrate_kbps(member(v, "bit_rate")), _nm_bitrate_kbps(member(mv, "BitRate")),
             "ffprobe", "mediainfo", eq_bitrate);
}

// Takes the container fields from ffprobe's "format" object and MediaInfo's "General" track.
// Either may be null, in which case its values are passed to pick as null where a helper needs an
// object.
void fill_container(NormalizedMediaData& d, const json& format, const json& general) {
    d.container_format =
        pick(format.is_object() ? _nm_ff_container_format(format) : json(),
             _nm_clean_str(member(general, "Format")), "ffprobe", "mediainfo", eq_container_family);
    // ffprobe's format_name can list several names, such as "mov,mp4,m4a,3gp,3g2,mj2", hence the
    // comparison part by part.
    d.container_brand = pick(_nm_clean_str(member(format, "format_name")),
                             general.is_object() ? _nm_mi_container_brand(general) : json(),
                             "ffprobe", "mediainfo", eq_brand_contains);
    // Durations may differ by up to half a second before they count as a conflict: 60.0 and 60.4
    // agree, 60.0 and 60.6 do not.
    d.duration_seconds = pick(format.is_object() ? _nm_ff_duration(format) : json(),
                              _nm_safe_float(member(general, "Duration")), "ffprobe", "mediainfo",
                              [](const json& a, const json& b) { return eq_tolerance(a, b, 0.5); });
}

void fill_metadata(NormalizedMediaData& d, const json& general, const json& mv) {
    d.writing_application =
        pick_mi_first(_nm_clean_str(member(general, "Encoded_Application")), nullptr);
    // The video track's entry comes first; the one of the General track is used only when that is
    // null. Both come from MediaInfo, so a difference between them is not reported as a conflict.
    json library = _nm_clean_str(member(mv, "Encoded_Library"));
    if (library.is_null()) library = _nm_clean_str(member(general, "Encoded_Library"));
    d.encoded_library = pick_mi_first(library, nullptr);
    d.moov_position =
        pick_mi_first(general.is_object() ? _nm_mi_moov_position(general) : json(), nullptr);
}

// Calls `f` for each field of the record, then for those of each audio and subtitle track. The
// lists are kept by hand: a field added to the record but not here would be left out of the
// conflict count.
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

// Needs all fields and tracks filled in, since it only counts the conflict flags it finds. Up to 2
// conflicts give "high", 3 or 4 "medium", 5 or more "low". Each field of each track counts by
// itself, so one audio track with three differing fields is enough for "medium". The result
// measures agreement, not completeness: values known to one tool alone do not lower it.
void compute_confidence(NormalizedMediaData& d) {
    int count = 0;
    for_each_field(d, [&](const NormalizedField& f) { count += f.conflict ? 1 : 0; });
    d.conflict_count = count;
    d.confidence = count >= 5 ? "low" : count >= 3 ? "medium" : "high";
}

}  // namespace

// Uses the same test as pick, so a field counts as known here under the rule by which its value
// was chosen.
bool NormalizedField::is_known() const {
    return _nm_is_known_value(value);
}

// Gives callers a typed result in place of JSON: an entry that yields no bit rate becomes nullopt
// and not 0.
std::optional<long long> _nm_mi_bitrate_kbps(const json& track, const std::string& key) {
    const json v = _nm_bitrate_kbps(member(track, key));
    return v.is_null() ? std::nullopt : std::optional<long long>(v.get<long long>());
}

// Either report may be missing or empty; the fields then come from the other one, and the two has_
// flags tell which reports had content.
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
            // Entries that are not objects are skipped, so they take no place in the pairing by
            // position.
            if (!s.is_object()) continue;
            const std::string type = json_text(member(s, "codec_type"));
            // Only the first real video stream is used. ffprobe lists embedded cover pictures as
            // video streams too, and one placed ahead of the film would otherwise supply codec and
            // size.
            if (type == "video" && video.is_null() && !_nm_is_cover_art(s)) video = s;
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
            // As with the video stream, the first General and the first Video track win; later
            // ones are ignored.
            if (type == "General" && general.is_null()) general = t;
            if (type == "Video" && mi_video.is_null()) mi_video = t;
            if (type == "Audio") mi_audio.push_back(t);
            if (type == "Text") mi_text.push_back(t);
        }
    }

    fill_container(d, format, general);
    // Without a video on either side the video fields are left at their defaults.
    if (!video.is_null() || !mi_video.is_null()) fill_video(d, video, mi_video);
    // Runs to the longer list so that no track is lost: with 2 audio streams from ffprobe and 3
    // tracks from MediaInfo, the third is built from MediaInfo and a null.
    for (size_t i = 0; i < std::max(audio.size(), mi_audio.size()); ++i) {
        d.audio_tracks.push_back(
            build_audio_track(i, at_or_null(audio, i), at_or_null(mi_audio, i)));
    }
    for (size_t i = 0; i < std::max(subtitles.size(), mi_text.size()); ++i) {
        d.subtitle_tracks.push_back(
            build_subtitle_track(i, at_or_null(subtitles, i), at_or_null(mi_text, i)));
    }
    fill_metadata(d, general, mi_video);
    // Has to stay behind the last fill step; conflicts recorded later would not be counted.
    compute_confidence(d);
    return d;
}

// The same four keys are written for every field, so an unknown one still appears, with the value
// it holds.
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
    // Pairs of JSON key and pointer into `d`, which avoids copying the fields; the pointers are
    // used only during this call. This list is separate from the one in for_each_field, so a new
    // field has to be entered in both.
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
    // Created before the loop, so that a file without audio gets an empty array and not a missing
    // key; the subtitles below are treated alike.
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
        // The member carries an underscore because "default" is a C++ keyword; the JSON key does
        // not.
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
    // Taken from the record as stored, so fields changed after the build are not reflected in the
    // count or the confidence.
    j["conflict_count"] = d.conflict_count;
    j["confidence"] = d.confidence;
    return j;
}

}  // namespace mq::engine

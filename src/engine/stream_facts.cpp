/*
 * Turns the prober's JSON records and the leading bytes of a file into display texts, icons and
 * bit rates. Fields are fetched through member and json_text, so an absent or odd field arrives as
 * null or empty text and ends in a fallback field, the no_data text or nothing. Bit rates are
 * handed around in kbit/s: _parse_bitrate_kbps and the packet pass produce that unit, and the
 * quality functions compare it with limits per codec. The functions share no mutable state; beyond
 * their arguments, _container_label reads the file and _calculate_stream_bitrate_kbps runs the
 * prober.
 */
#include "engine/stream_facts.h"

#include <cctype>
#include <cmath>
#include <optional>

#include "core/number_format.h"
#include "engine/media_labels.h"
#include "engine/string_util.h"
#include "engine/type_integrity.h"
#include "platform/utf8_path.h"

namespace mq::engine {

// The height alone picks the class, tested from the largest threshold down so that the first one
// reached wins. The width only separates 2.7K from 2K: 2704x1520 lies in the window and gives
// "2.7K", 2560x1440 fails it because 1440 is under 1480.
std::optional<std::string> _resolution_class(const json& width, const json& height) {
    const auto h = _safe_int(height);
    if (!h || *h <= 0) return std::nullopt;
    // A missing width becomes 0, which fails the 2.7K window but leaves all other classes as they
    // are.
    const long long w = _safe_int(width).value_or(0);
    if (*h >= 4320) return "8K";
    if (*h >= 2160) return "4K UHD";
    if (*h >= 1440) {
        return (w >= 2650 && w <= 2750 && *h >= 1480 && *h <= 1560) ? "2.7K" : "2K";
    }
    if (*h >= 1080) return "Full HD";
    if (*h >= 720) return "HD";
    return "SD";
}

// A height within 8 lines of a standard snaps to it, so a coded height of 1088 gives "1080p". The
// standards lie far enough apart that no height matches two of them. Other heights are shown as
// they are: 800 gives "800p".
std::string _resolution_label(const json& height, const TextContext& texts) {
    const auto h = _safe_int(height);
    if (!h) return texts.no_data();
    for (long long standard : {4320, 2160, 1440, 1080, 720, 576, 480, 360, 240}) {
        if (std::llabs(*h - standard) <= 8) return std::to_string(standard) + "p";
    }
    return std::to_string(*h) + "p";
}

// Height comes before width here, the reverse of _resolution_class. Both are JSON values, so
// swapped arguments would compile without a word.
std::string _map_class(const json& height, const json& width, const TextContext& texts) {
    const auto cls = _resolution_class(width, height);
    if (!cls) return texts.no_data();
    if (*cls == "SD") return texts.tr("class_sd_or_smaller");
    return *cls;
}

// The display ratio given by the prober wins over the pixel size, because the two differ when
// pixels are not square: 720x576 with "16:9" gives 1.78, while the pixel counts alone would give
// 1.25.
AspectInfo _aspect_info(const json& stream, const TextContext& texts) {
    std::optional<double> ratio;
    const std::string dar = json_text(member(stream, "display_aspect_ratio"));
    const auto colon = dar.find(':');
    // "0:1" has to be excluded by hand: it parses to a ratio of 0, and a ratio once set blocks the
    // fallback to width and height.
    if (colon != std::string::npos && dar != "0:1" && dar != "N/A") {
        const auto a = core::parse_decimal(dar.substr(0, colon));
        const auto b = core::parse_decimal(dar.substr(colon + 1));
        if (a && b && *b != 0) ratio = *a / *b;
    }
    if (!ratio) {
        const auto w = _safe_int(member(stream, "width"));
        const auto h = _safe_int(member(stream, "height"));
        if (w && h && *w != 0 && *h != 0) ratio = static_cast<double>(*w) / static_cast<double>(*h);
    }
    // The symbol stays empty without a ratio; only the ratio and the label carry the no_data text.
    if (!ratio) return {texts.no_data(), "", texts.no_data()};
    AspectInfo info;
    info.ratio = core::german_number(*ratio, 2) + ":1";
    // Both bounds are strict. 2.39 is Cinemascope, 1.85 and 1.78 fall under 16:9, and exactly 1.5
    // (3:2) already belongs to the last class.
    if (*ratio > 2.3) {
        info.symbol = "▬";
        info.label = info.symbol + " Cinemascope";
    } else if (*ratio > 1.5) {
        info.symbol = "▭";
        info.label = info.symbol + " 16:9";
    } else {
        info.symbol = "▢";
        info.label = info.symbol + " 4:3";
    }
    return info;
}

std::string _quality_text(const std::string& icon, const std::string& level_key,
                          const TextContext& texts) {
    return icon + " " + texts.tr(level_key);
}

namespace {

// Inclusive lower bounds in kbit/s. They must descend from ok to low, since rate tests them in
// this order.
struct Limits {
    long long ok, sufficient, low;
};

// With the limits {4000, 3000, 2000}, 3500 is yellow, 2000 is still orange and 1999 is red.
std::pair<std::string, std::string> rate(long long kbps, Limits limits, const TextContext& texts) {
    if (kbps >= limits.ok) return {ICON_GREEN, _quality_text(ICON_GREEN, "quality_ok", texts)};
    if (kbps >= limits.sufficient) {
        return {ICON_YELLOW, _quality_text(ICON_YELLOW, "quality_sufficient", texts)};
    }
    if (kbps >= limits.low) return {ICON_ORANGE, _quality_text(ICON_ORANGE, "quality_low", texts)};
    return {ICON_RED, _quality_text(ICON_RED, "quality_critical", texts)};
}

// For verdicts that need no comparison of bit rates. As in rate, the icon is returned alone and
// again at the start of the text.
std::pair<std::string, std::string> with_icon(const char* icon, const char* key,
                                              const TextContext& texts) {
    return {icon, _quality_text(icon, key, texts)};
}

// A codec level as a whole number: a JSON integer, a number without a fraction, or a text of
// decimal digits. "4.1" is none (truncating it would show level 0.4).
std::optional<long long> whole_level(const json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // The bound lies just below 2^63 (about 9.22e18): converting a larger double to long long
        // is undefined behaviour. Infinity and NaN are turned away first for the same reason.
        if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) >= 9.2e18) return std::nullopt;
        return static_cast<long long>(v);
    }
    if (!value.is_string()) return std::nullopt;
    const std::string text = trimmed(value.get<std::string>());
    const size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Text without a digit, such as a lone sign, is no level. At most 18 digits fit into long long
    // in every case, so std::stoll below cannot throw for range.
    if (text.size() == start || text.size() - start > 18) return std::nullopt;
    for (size_t i = start; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    }
    return std::stoll(text);
}

}  // namespace

// The order of the tests matters. Codecs whose verdict does not depend on the bit rate come first,
// then MPEG-1 and MPEG-2 with their own answers for a missing rate, and only after them does a
// missing rate end in quality_no_rule. The limits differ by codec: 2500 kbit/s is green for HEVC
// but orange for AVC.
std::pair<std::string, std::string> _video_quality(const std::string& codec_short,
                                                   std::optional<long long> kbps,
                                                   const TextContext& texts) {
    const std::string& c = codec_short;
    // An unknown codec arrives as the no_data text itself, so the caller must have built the short
    // name with the same texts.
    if (c == texts.no_data()) return with_icon(ICON_WHITE, "quality_no_rule", texts);
    if (c == "DNXHD" || c == "PRORES") return with_icon(ICON_GREEN, "quality_professional", texts);
    if (c == "RAWVIDEO") return with_icon(ICON_GREEN, "quality_uncompressed", texts);
    if (c == "MPEG1VIDEO") {
        // A rate above 50000 kbit/s is treated like a missing one here, instead of being rated
        // green.
        if (!kbps || *kbps > 50000) return with_icon(ICON_YELLOW, "quality_historic_sd", texts);
        return rate(*kbps, {2000, 1000, 500}, texts);
    }
    if (c == "MPEG2VIDEO") {
        if (!kbps) return with_icon(ICON_YELLOW, "quality_sd_no_bitrate", texts);
        return rate(*kbps, {6000, 4000, 2500}, texts);
    }
    if (!kbps) return with_icon(ICON_WHITE, "quality_no_rule", texts);
    if (c == "AVC") return rate(*kbps, {4000, 3000, 2000}, texts);
    if (c == "HEVC" || c == "VP9") return rate(*kbps, {2000, 1500, 1000}, texts);
    if (c == "AV1") return rate(*kbps, {1500, 1000, 700}, texts);
    if (c == "WMV" || c == "MPEG4") return rate(*kbps, {5000, 3500, 2000}, texts);
    return with_icon(ICON_WHITE, "quality_no_rule", texts);
}

// The codecs of the first list and the two AMR kinds get a fixed verdict whatever their bit rate.
// The others are measured against their own limits: 192 kbit/s is sufficient for AAC but low for
// AC3. Names are compared with their letter case.
std::string _audio_quality(const std::string& codec_short, std::optional<long long> kbps,
                           const TextContext& texts) {
    const std::string& c = codec_short;
    for (const char* lossless :
         {"DTS", "PCM", "ALAC", "FLAC", "TrueHD", "DTS-HD MA", "DTS-HD HRA"}) {
        if (c == lossless) return _quality_text(ICON_GREEN, "quality_high_value", texts);
    }
    if (c == "AMR-NB" || c == "AMR-WB") return _quality_text(ICON_RED, "quality_critical", texts);
    // Stays empty for a codec without a rule, which then shares its answer with a missing bit
    // rate.
    std::optional<Limits> limits;
    if (c == "AAC" || c == "MP2" || c == "MP3" || c == "WMA") limits = Limits{256, 192, 128};
    if (c == "AC3" || c == "E-AC3") limits = Limits{384, 256, 192};
    if (c == "OPUS") limits = Limits{160, 128, 96};
    if (c == "VORBIS") limits = Limits{224, 160, 112};
    if (!limits || !kbps) return _quality_text(ICON_WHITE, "quality_no_rule", texts);
    return rate(*kbps, *limits, texts).second;
}

// Sorts out attached pictures, streams without a usable picture size and single still images. Each
// test can only reject; a stream that passes them all is relevant.
bool _is_relevant_video_stream(const json& stream) {
    if (json_text(member(stream, "codec_type")) != "video") return false;
    const auto cover = _safe_int(member(member(stream, "disposition"), "attached_pic"));
    if (cover && *cover == 1) return false;
    const auto w = _safe_int(member(stream, "width"));
    const auto h = _safe_int(member(stream, "height"));
    if (!w || !h || *w == 0 || *h == 0) return false;
    const std::string rate = trimmed(json_text(member(stream, "avg_frame_rate")));
    // A missing average frame rate does not reject a stream by itself. It must come together with
    // at most one known frame, no readable duration and no readable bit rate, so "0/0" with a
    // duration stays relevant.
    if (rate.empty() || rate == "0" || rate == "0/0" || rate == "N/A") {
        const auto frames = _safe_int(member(stream, "nb_frames"));
        // An absent frame count is treated as few frames, since many containers do not record one;
        // the other two facts then decide.
        const bool few_frames = !frames || *frames == 0 || *frames == 1;
        const bool no_duration = !_safe_float(member(stream, "duration"));
        const bool no_bitrate = !_safe_float(member(stream, "bit_rate"));
        if (few_frames && no_duration && no_bitrate) return false;
    }
    return true;
}

// Keeps the order of the input. When no video stream is relevant, all of them are returned, so a
// file whose only picture is a cover still has a stream to describe. The result is empty only
// without any video stream or when the input is no list.
json _relevant_video_streams(const json& streams) {
    json relevant = json::array();
    json all_video = json::array();
    if (!streams.is_array()) return relevant;
    for (const auto& s : streams) {
        if (json_text(member(s, "codec_type")) != "video") continue;
        all_video.push_back(s);
        if (_is_relevant_video_stream(s)) relevant.push_back(s);
    }
    return relevant.empty() ? all_video : relevant;
}

// The first relevant stream wins, without ranking by size or bit rate. With none, the result is an
// empty object, on which member finds nothing, so the fact functions fall back as for missing
// fields.
json _primary_video_stream(const json& streams) {
    const json relevant = _relevant_video_streams(streams);
    return relevant.empty() ? json::object() : relevant.front();
}

// The leading bytes decide. The extension and the prober's format name step in when the bytes name
// no family or the file cannot be read, and otherwise only separate WebM from Matroska and M2TS
// from plain MPEG-TS.
std::string _container_label(const std::filesystem::path& input_file, const json& raw,
                             const TextContext& texts) {
    const auto head = read_file_head(input_file);
    const auto family = head ? _ti_detect_family(*head) : std::nullopt;
    const std::string ext = file_extension(input_file);
    const std::string format_name =
        ascii_lower(json_text(member(member(raw, "format"), "format_name")));
    if (!family) {
        if (!ext.empty()) return ascii_upper(ext) + "-Container";
        // Read again because format_name above is lower-cased for comparing, while the label keeps
        // the original letters.
        const std::string name = json_text(member(member(raw, "format"), "format_name"));
        return name.empty() ? texts.no_data() : name;
    }
    const std::string& f = *family;
    if (f == "iso_bmff") {
        const auto brand = _ti_major_brand(*head);
        // _ti_major_brand also answers "qt  " for files that start with a bare moov, mdat, wide or
        // free box, so those are labelled MOV as well.
        if (brand && *brand == "qt  ") return "QuickTime-Container (MOV)";
        // The prefix admits ISO brands that the list lacks, such as "iso4". Other brands, such as
        // "3gp4", get the general label below.
        if (brand && (_ti_is_mp4_brand(*brand) || starts_with(*brand, "iso"))) {
            return "MP4-Container";
        }
        return "MP4/MOV-Container (ISO BMFF)";
    }
    if (f == "ebml") {
        // The prober names every Matroska file "matroska,webm"; only a name without
        // "matroska" or the .webm extension marks a WebM file.
        const bool webm =
            contains(format_name, "webm") && (!contains(format_name, "matroska") || ext == "webm");
        return webm ? "WebM-Container" : "Matroska-Container (MKV)";
    }
    if (f == "riff_avi") return "AVI-Container";
    if (f == "mpeg_ps") return "MPEG-Programmstrom";
    if (f == "mpeg_ts")
        return ext == "mts" || ext == "m2ts" ? "M2TS-Container" : "MPEG-TS-Container";
    if (f == "asf") return "Windows Media-Container (WMV/ASF)";
    if (f == "flv") return "Flash-Video-Container (FLV)";
    if (f == "mxf") return "MXF-Container";
    if (f == "ogg") return "Ogg-Container";
    // Reached for "real", the one family of _ti_detect_family without a branch above. A new family
    // needs its own branch, or it would be labelled RealMedia.
    return "RealMedia-Container";
}

// The size of the number decides its unit: from 1000 up it is taken as bit/s and divided, below
// that as kbit/s already. 128000 gives 128, and 320 stays 320. Halves round to the even neighbour,
// so 2500 gives 2.
std::optional<long long> _parse_bitrate_kbps(const json& value) {
    const auto v = _safe_int(value);
    if (!v) return std::nullopt;
    if (*v >= 1000) {
        return static_cast<long long>(core::round_half_even(static_cast<double>(*v) / 1000.0));
    }
    return v;
}

// Tries the stream's own field first, then the statistics tags that Matroska writers leave, first
// by their usual names and then by prefix in any letter case, such as "BPS-ger". The first
// readable value wins.
std::optional<long long> _stream_bitrate_kbps(const json& stream) {
    if (auto v = _parse_bitrate_kbps(member(stream, "bit_rate"))) return v;
    const json& tags = member(stream, "tags");
    for (const char* key : {"BPS", "BPS-eng"}) {
        if (auto v = _parse_bitrate_kbps(member(tags, key))) return v;
    }
    if (tags.is_object()) {
        for (const auto& [key, value] : tags.items()) {
            if (!starts_with(ascii_upper(key), "BPS")) continue;
            if (auto v = _parse_bitrate_kbps(value)) return v;
        }
    }
    return std::nullopt;
}

// Adds up the packet sizes in bytes and spreads them over the time read: 7500000 bytes in 60
// seconds are 1000 kbit/s. Anything that prevents a sound measurement gives nothing instead of an
// estimate.
std::optional<long long> _calculate_stream_bitrate_kbps(const std::filesystem::path& input_file,
                                                        const std::string& stream_specifier,
                                                        std::optional<double> duration_seconds,
                                                        const std::string& prober,
                                                        const ToolRunner& runner) {
    if (input_file.empty() || !duration_seconds || *duration_seconds <= 0) return std::nullopt;
    if (prober.empty()) return std::nullopt;
    // Above 30 minutes only a limited stretch is requested. The divisor further down must then be
    // that stretch too; dividing by the full duration would make the rate far too low.
    const bool partial = *duration_seconds > 1800;
    ToolRequest request;
    request.command = ffprobe_packet_sizes_command(
        prober, platform::path_to_utf8(input_file), stream_specifier,
        partial ? std::optional<int>(PACKET_PASS_READ_SECONDS) : std::nullopt);
    request.purpose = "ffprobe";
    request.timeout = std::chrono::seconds(PACKET_PASS_TIMEOUT_SECONDS);
    // Only a placeholder that lets the assignment stand inside the try block; every failure leaves
    // as nothing.
    Result<ToolOutput> output = make_error("not_run", "");
    try {
        output = runner.run(request);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // A timed-out run may have printed many packet sizes, but they cover an unknown stretch of
    // time, so no rate can be derived from them.
    if (!output || output->timed_out || output->exit_code != 0 || output->out.empty())
        return std::nullopt;
    long long sum = 0;
    size_t start = 0;
    const std::string& out = output->out;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = trimmed(std::string_view(out).substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        bool digits = true;
        // A line counts only if it holds digits with at most one leading sign. Lines such as "N/A"
        // are skipped and do not spoil the sum.
        for (size_t i = 0; i < line.size(); ++i) {
            const bool sign = i == 0 && (line[i] == '-' || line[i] == '+') && line.size() > 1;
            if (!sign && !std::isdigit(static_cast<unsigned char>(line[i]))) digits = false;
        }
        // Up to 18 characters always fit into long long, so std::stoll cannot throw for range.
        if (!digits || line.size() >= 19) continue;
        // An overflowing sum ends the measurement, because a wrapped total would look like a real
        // rate.
        if (__builtin_add_overflow(sum, std::stoll(line), &sum)) return std::nullopt;
    }
    if (sum <= 0) return std::nullopt;
    const double seconds =
        partial ? static_cast<double>(PACKET_PASS_READ_SECONDS) : *duration_seconds;
    const double kbps = core::round_half_even(static_cast<double>(sum) * 8.0 / seconds / 1000.0);
    // Written as a negated comparison so that NaN is rejected too. The bound keeps the conversion
    // to long long within its range.
    if (!(kbps < 9.0e18)) return std::nullopt;
    return static_cast<long long>(kbps);
}

// A value of 0 is passed over, since the prober reports 0 bits per sample for many compressed
// codecs. The last resort is the first run of digits in the sample format: "s16p" gives "16 bit",
// while "fltp" has no digits and gives no_data.
std::string _extract_bit_depth(const json& stream, const TextContext& texts) {
    for (const char* key : {"bits_per_sample", "bits_per_raw_sample"}) {
        const auto v = _safe_int(member(stream, key));
        if (v && *v != 0) return std::to_string(*v) + " bit";
    }
    const std::string fmt = json_text(member(stream, "sample_fmt"));
    std::string digits;
    for (char c : fmt) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (!digits.empty()) {
            break;
        }
    }
    return digits.empty() ? texts.no_data() : digits + " bit";
}

// The prober reports the level as a scaled whole number: HEVC counts in thirtieths, the other
// codecs are divided by 10. So 120 is level 4 for HEVC and 41 is level 4.1 for AVC. Zero and
// negative levels, such as -99 for unknown, are left out, and a level without a profile is not
// shown.
std::string _nm_video_profile_level(const json& stream, const TextContext& texts) {
    const std::string profile = trimmed(json_text(member(stream, "profile")));
    std::string level_text;
    const auto level = whole_level(member(stream, "level"));
    if (level && *level > 0) {
        const double divisor = _normalize_video_codec_short(stream, texts) == "HEVC" ? 30.0 : 10.0;
        level_text = " @ L" + core::format_shortest(static_cast<double>(*level) / divisor, 6);
    }
    if (profile.empty()) return texts.no_data();
    return profile + level_text;
}

// Accepts a fraction or a plain number: "30000/1001" gives about 29.97. r_frame_rate is used only
// when the average rate is absent or empty.
std::string _nm_frame_rate(const json& stream, const TextContext& texts) {
    std::string rate = json_text(member(stream, "avg_frame_rate"));
    if (rate.empty()) rate = json_text(member(stream, "r_frame_rate"));
    rate = trimmed(rate);
    if (rate.empty() || rate == "0/0" || rate == "0") return texts.no_data();
    std::optional<double> value;
    const auto slash = rate.find('/');
    if (slash != std::string::npos) {
        const auto a = core::parse_decimal(rate.substr(0, slash));
        const auto b = core::parse_decimal(rate.substr(slash + 1));
        // A zero denominator is mapped to 0, which the test below turns into no_data together with
        // unreadable and negative rates.
        if (a && b) value = *b == 0 ? 0.0 : *a / *b;
    } else {
        value = core::parse_decimal(rate);
    }
    if (!value || *value <= 0) return texts.no_data();
    return core::german_number(*value, 3) + " fps";
}

// Every known order other than progressive counts as interlaced, which covers the prober's field
// orders "tt", "bb", "tb" and "bt".
std::string _nm_scan_type(const json& stream, const TextContext& texts) {
    const std::string order = ascii_lower(trimmed(json_text(member(stream, "field_order"))));
    if (order.empty() || order == "unknown") return texts.no_data();
    if (order == "progressive" || order == "progressiv") return "progressiv";
    return "interlaced";
}

std::string _format_pixel_format(const json& stream, const TextContext& texts) {
    const std::string pix = trimmed(json_text(member(stream, "pix_fmt")));
    if (pix.empty()) return texts.no_data();
    const std::string range = ascii_lower(json_text(member(stream, "color_range")));
    // The yuvj formats are full range by definition, so the prefix wins even when color_range says
    // "tv". An absent or unfamiliar range adds nothing to the pixel format.
    if (starts_with(pix, "yuvj") || range == "pc" || range == "full" || range == "jpeg") {
        return pix + " · Full Range";
    }
    if (range == "tv" || range == "mpeg" || range == "limited") return pix + " · TV/Limited";
    return pix;
}

}  // namespace mq::engine

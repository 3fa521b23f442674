/*
 * Turns the JSON record of a media file into the short texts and badges of the window. Values are
 * read through small helpers that make a missing key, a null and a non-object look the same, so
 * the formatters only have to decide whether a part is present. Absent parts are left out, and a
 * line with nothing to show becomes a dash.
 */
#include "peekview/display_format.h"

#include <cmath>
#include <cstdio>

#include "peekview/peekview_texts.h"

namespace mq::peekview {
namespace {

// The returned pointer refers into the given object and is valid only as long as that object lives
// unchanged.
const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A missing field reaches the conversion as a null pointer, so absence and failed conversion both
// come back as an empty optional.
std::optional<long long> int_field(const Json& object, const char* key) {
    return _to_int(field(object, key));
}

std::optional<double> float_field(const Json& object, const char* key) {
    return _to_float(field(object, key));
}

std::string string_field(const Json& object, const char* key) {
    const Json* value = field(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += " · ";
        out += part;
    }
    return out.empty() ? "—" : out;
}

}  // namespace

// The height alone picks the class, tested from the largest down; the width matters only for
// telling 2.7K from 2K. 2704×1520 gives "2.7K", 2560×1440 gives "2K", and 1920×800 gives "HD"
// because 800 is below 1080. An unknown width counts as 0 and so can never give 2.7K.
std::optional<std::string> _pv_resolution_class(std::optional<long long> width,
                                                std::optional<long long> height) {
    if (!height || *height <= 0) return std::nullopt;
    const long long h = *height;
    const long long w = width.value_or(0);
    if (h >= 4320) return "8K";
    if (h >= 2160) return "4K UHD";
    if (h >= 1440) return (w >= 2650 && w <= 2750 && h >= 1480 && h <= 1560) ? "2.7K" : "2K";
    if (h >= 1080) return "Full HD";
    if (h >= 720) return "HD";
    return "SD";
}

// Eight or more channels share the label "7.1" and six is "5.1"; the remaining counts are written
// as they are, so 3 becomes "3.0" and 5 becomes "5.0".
std::optional<std::string> _pv_channel_label(std::optional<long long> channels) {
    if (!channels || *channels <= 0) return std::nullopt;
    if (*channels == 1) return "MONO";
    if (*channels == 2) return "STEREO";
    if (*channels >= 8) return "7.1";
    if (*channels == 6) return "5.1";
    return std::to_string(*channels) + ".0";
}

std::vector<BadgeSpec> _pv_compute_badges(const Json& stage_a) {
    std::vector<BadgeSpec> badges;
    const Json* video = field(stage_a, "video");
    const Json* audio = field(stage_a, "audio");
    if (video && video->is_object()) {
        if (auto cls =
                _pv_resolution_class(int_field(*video, "width"), int_field(*video, "height"))) {
            std::string upper = *cls;
            // Changes ASCII letters only and does not depend on the locale: "Full HD" becomes
            // "FULL HD", while digits and the dot stay.
            for (auto& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            badges.push_back({upper, false});
        }
        if (auto hdr = string_field(*video, "hdr"); !hdr.empty()) badges.push_back({hdr, true});
    }
    if (audio && audio->is_object()) {
        if (auto immersive = string_field(*audio, "immersive"); !immersive.empty())
            badges.push_back({immersive, true});
        else if (auto label = _pv_channel_label(int_field(*audio, "channels")))
            badges.push_back({*label, false});
    }
    if (badges.size() > 5) badges.resize(5);
    return badges;
}

std::string _format_duration(std::optional<double> seconds) {
    // The negated comparison also catches NaN, and infinity is refused here because neither could
    // be converted to an integer below.
    if (!seconds || !(*seconds > 0) || !std::isfinite(*seconds)) return "—";
    // Rounding comes before the split into units, so a carry moves up correctly: 59.6 becomes 60
    // and shows as "01:00", not "00:60". 3725.4 becomes 3725 and shows as "01:02:05".
    const long long total = static_cast<long long>(std::nearbyint(*seconds));
    const long long h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    char buffer[64];
    if (h > 0)
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", m, s);
    return buffer;
}

std::string _format_size(std::optional<long long> bytes) {
    if (!bytes || *bytes <= 0) return {};
    static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(*bytes);
    int unit = 0;
    // Divides by 1024 until the value fits, and stops at TB so that the index stays inside kUnits;
    // larger sizes remain a bigger number of TB. 1536 bytes take one step and give "1.5 KB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) return std::to_string(*bytes) + " B";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    std::string text = buffer;
    // Drops a zero decimal, so 2048 bytes read "2 KB" rather than "2.0 KB".
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0)
        text.resize(text.size() - 2);
    return text + " " + kUnits[unit];
}

std::string _format_container_line(const Json& container) {
    const std::string format = string_field(container, "format");
    return format.empty() ? "—" : format;
}

std::string _format_duration_line(const Json& container, const Json& file) {
    // The duration part is always there, as a dash if unknown; a size is appended even then, for
    // example "— · 1.5 KB".
    std::string line = _format_duration(float_field(container, "duration_seconds"));
    const std::string size = _format_size(int_field(file, "size_bytes"));
    if (!size.empty()) line += " · " + size;
    return line;
}

std::string _format_video_line(const Json& video) {
    if (!video.is_object()) return "—";
    std::vector<std::string> parts;
    if (auto codec = string_field(video, "codec"); !codec.empty()) parts.push_back(codec);
    const auto w = int_field(video, "width"), h = int_field(video, "height");
    // The dimensions appear only as a pair; one missing or zero side drops both.
    if (w && h && *w != 0 && *h != 0)
        parts.push_back(std::to_string(*w) + "×" + std::to_string(*h));
    if (auto rate = float_field(video, "framerate"); rate && *rate != 0) {
        const double whole = std::nearbyint(*rate);
        // Rates within 0.05 of a whole number are shown as that number: 23.976 differs by 0.024
        // and gives "24 fps". 59.94 differs by 0.06, so it keeps two decimals and gives "59,94
        // fps".
        if (std::fabs(*rate - whole) <= 0.05) {
            parts.push_back(std::to_string(static_cast<long long>(whole)) + " fps");
        } else {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.2f", *rate);
            std::string text = buffer;
            for (auto& c : text)
                if (c == '.') c = ',';
            parts.push_back(text + " fps");
        }
    }
    if (auto kbps = int_field(video, "bitrate_kbps"); kbps && *kbps != 0)
        parts.push_back(std::to_string(*kbps) + " Kbit/s");
    return join(parts);
}

std::string _format_audio_line(const Json& audio, std::string_view channels_text) {
    if (!audio.is_object()) return "—";
    std::vector<std::string> parts;
    if (auto codec = string_field(audio, "codec"); !codec.empty()) parts.push_back(codec);
    if (auto channels = int_field(audio, "channels"); channels && *channels != 0) {
        // Mono and stereo have fixed words; other counts are put into the catalog text, so its
        // placeholder must still be unfilled when it arrives here.
        if (*channels == 1)
            parts.push_back("Mono");
        else if (*channels == 2)
            parts.push_back("Stereo");
        else
            parts.push_back(
                fill_placeholder(std::string(channels_text), "n", std::to_string(*channels)));
    }
    if (auto kbps = int_field(audio, "bitrate_kbps"); kbps && *kbps != 0)
        parts.push_back(std::to_string(*kbps) + " Kbit/s");
    if (auto language = string_field(audio, "language"); !language.empty())
        parts.push_back(language);
    return join(parts);
}

}  // namespace mq::peekview

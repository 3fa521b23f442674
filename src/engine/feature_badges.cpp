/*
 * Turns stream facts into short display labels and gathers them into badge lists. Each label
 * helper maps raw values to one label or to nothing, and nothing means no badge.
 * _compute_feature_badges joins those results in a fixed order, _compute_meta_badges does the same
 * for pixel size and shape, and to_json makes either list ready to store in a JSON map. No state
 * is kept between calls.
 */
#include "engine/feature_badges.h"

#include <sstream>

#include "engine/media_labels.h"
#include "engine/stream_facts.h"
#include "engine/string_util.h"

namespace mq::engine {

// The first match wins, so the order matters: "hdr10+" also contains "hdr10" and must be tested
// before it, and a value naming both Dolby Vision and HDR10 gives DOLBY VISION.
std::optional<std::string> _badge_hdr_label(const std::optional<std::string>& hdr_value) {
    const std::string v = ascii_lower(hdr_value.value_or(""));
    if (v.empty()) return std::nullopt;
    if (contains(v, "dolby vision")) return "DOLBY VISION";
    if (contains(v, "hdr10+")) return "HDR10+";
    if (contains(v, "hdr10")) return "HDR10";
    if (contains(v, "hlg")) return "HLG";
    return std::nullopt;
}

std::optional<std::string> _badge_immersive_label(const std::string& immersive) {
    const std::string v = ascii_lower(immersive);
    if (contains(v, "atmos")) return "ATMOS";
    if (contains(v, "dts:x") || contains(v, "dtsx")) return "DTS:X";
    return std::nullopt;
}

// A count of 1 or 2 outranks a surround layout text, while the text is enough when the count is
// absent: "5.1(side)" alone gives 5.1. Other positive counts become "N.0", so 3 without a known
// layout gives 3.0.
std::optional<std::string> _badge_channel_label(const std::string& layout,
                                                std::optional<long long> channels) {
    const std::string l = ascii_lower(layout);
    if ((channels && *channels == 1) || contains(l, "mono")) return "MONO";
    if ((channels && *channels == 2) || contains(l, "stereo")) return "STEREO";
    if (contains(l, "7.1") || (channels && *channels == 8)) return "7.1";
    if (contains(l, "5.1") || (channels && *channels == 6)) return "5.1";
    if (channels && *channels > 0) return std::to_string(*channels) + ".0";
    return std::nullopt;
}

bool _streams_have_audio_description(const json& audio_streams) {
    if (!audio_streams.is_array()) return false;
    for (const auto& stream : audio_streams) {
        const auto impaired = _safe_int(member(member(stream, "disposition"), "visual_impaired"));
        if (impaired && *impaired == 1) return true;
        const std::string title = ascii_lower(json_text(member(member(stream, "tags"), "title")));
        if (contains(title, "audio description") || contains(title, "audiodescription") ||
            contains(title, "audiodeskription")) {
            return true;
        }
        // Punctuation becomes blanks so that "ad" is matched only as a whole word: "Deutsch (AD)"
        // counts, "Adagio" does not.
        std::string spaced = title;
        for (char& c : spaced) {
            if (c == '(' || c == ')' || c == '-' || c == '.') c = ' ';
        }
        std::istringstream words(spaced);
        std::string word;
        while (words >> word) {
            if (word == "ad") return true;
        }
    }
    return false;
}

std::vector<BadgeSpec> _compute_feature_badges(std::optional<long long> height,
                                               std::optional<long long> width,
                                               const std::optional<std::string>& hdr_value,
                                               const std::string& immersive,
                                               const std::string& channel_layout,
                                               std::optional<long long> channels, bool has_ad) {
    std::vector<BadgeSpec> badges;
    // _resolution_class takes JSON values, so an absent number is passed on as JSON null.
    const auto to_j = [](std::optional<long long> v) { return v ? json(*v) : json(); };
    if (const auto cls = _resolution_class(to_j(width), to_j(height))) {
        badges.push_back({ascii_upper(*cls), false});
    }
    if (const auto hdr = _badge_hdr_label(hdr_value)) badges.push_back({*hdr, true});
    // An immersive format takes the place of the channel badge; the two never appear together.
    if (const auto imm = _badge_immersive_label(immersive)) {
        badges.push_back({*imm, true});
    } else if (const auto ch = _badge_channel_label(channel_layout, channels)) {
        badges.push_back({*ch, false});
    }
    if (has_ad) badges.push_back({"AD", true});
    if (badges.size() > 5) badges.resize(5);
    return badges;
}

// Both sides must be positive, or neither part is returned. The resolution can come without an
// aspect label: 1000×1000 has ratio 1.0, which lies in the unnamed range from 0.7 to 1.2.
std::pair<std::optional<std::string>, std::optional<std::string>> _source_resolution_parts(
    const json& width, const json& height) {
    const auto read = [](const json& v) -> std::optional<long long> {
        if (v.is_null()) return 0;
        return _safe_int(v);
    };
    const auto w = read(width);
    const auto h = read(height);
    if (!w || !h || *w <= 0 || *h <= 0) return {std::nullopt, std::nullopt};
    const std::string resolution = std::to_string(*w) + "×" + std::to_string(*h);
    const double ratio = static_cast<double>(*w) / static_cast<double>(*h);
    std::optional<std::string> aspect;
    // Tested from wide to narrow, so each branch only needs its lower bound: 1920×800 is 2.4 and
    // Cinemascope, 1920×1080 is 1.78 and 16:9, 720×576 is 1.25 and 4:3, 1080×1920 is 0.56 and
    // Vertikal.
    if (ratio > 2.3) {
        aspect = "Cinemascope";
    } else if (ratio > 1.95) {
        aspect = "21:9";
    } else if (ratio > 1.5) {
        aspect = "16:9";
    } else if (ratio > 1.2) {
        aspect = "4:3";
    } else if (ratio < 0.7) {
        aspect = "Vertikal";
    }
    return {resolution, aspect};
}

std::vector<BadgeSpec> _compute_meta_badges(const json& width, const json& height) {
    const auto [resolution, aspect] = _source_resolution_parts(width, height);
    std::vector<BadgeSpec> badges;
    if (resolution) badges.push_back({*resolution, false});
    if (aspect) badges.push_back({*aspect, false});
    return badges;
}

// An empty list becomes an empty JSON array, not null.
json to_json(const std::vector<BadgeSpec>& badges) {
    json list = json::array();
    for (const auto& b : badges) list.push_back({{"label", b.label}, {"premium", b.premium}});
    return list;
}

}  // namespace mq::engine

#pragma once

// The short badges that name a file's headline features, and the meta badges of the source
// resolution and shape. Pure; they know nothing of colours or drawing.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mq::engine {

using json = nlohmann::ordered_json;

struct BadgeSpec {
    std::string label;
    bool premium = false;

    bool operator==(const BadgeSpec&) const = default;
};

std::vector<BadgeSpec> _compute_feature_badges(std::optional<long long> height,
                                               std::optional<long long> width,
                                               const std::optional<std::string>& hdr_value,
                                               const std::string& immersive,
                                               const std::string& channel_layout,
                                               std::optional<long long> channels, bool has_ad);
std::optional<std::string> _badge_hdr_label(const std::optional<std::string>& hdr_value);
std::optional<std::string> _badge_immersive_label(const std::string& immersive);
std::optional<std::string> _badge_channel_label(const std::string& layout,
                                                std::optional<long long> channels);
bool _streams_have_audio_description(const json& audio_streams);

// (resolution text such as "1920×1080", aspect label) or nothing for both.
std::pair<std::optional<std::string>, std::optional<std::string>> _source_resolution_parts(
    const json& width, const json& height);
std::vector<BadgeSpec> _compute_meta_badges(const json& width, const json& height);

json to_json(const std::vector<BadgeSpec>& badges);

}  // namespace mq::engine

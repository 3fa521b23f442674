#pragma once

// What the window shows of the stage A record: the badge list and the four row texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "peekview/stage_a.h"

namespace mq::peekview {

struct BadgeSpec {
    std::string label;
    bool premium = false;  // filled; otherwise outlined
};

std::optional<std::string> _pv_resolution_class(std::optional<long long> width,
                                                std::optional<long long> height);
std::optional<std::string> _pv_channel_label(std::optional<long long> channels);
// At most five, in the order resolution, HDR, immersive audio (or else the channel layout).
std::vector<BadgeSpec> _pv_compute_badges(const Json& stage_a);

std::string _format_duration(std::optional<double> seconds);
std::string _format_size(std::optional<long long> bytes);

std::string _format_container_line(const Json& container);
std::string _format_duration_line(const Json& container, const Json& file);
std::string _format_video_line(const Json& video);
// `channels_text` is the catalog's `audio_channels` text with its `{n}` still open.
std::string _format_audio_line(const Json& audio, std::string_view channels_text);

}  // namespace mq::peekview

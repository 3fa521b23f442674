#pragma once

// Resolution, aspect and quality classes of a video, and single facts read from the prober's
// stream records. Missing facts give the `no_data` text or nothing; none of them throws.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "engine/text_context.h"
#include "engine/tool_runner.h"

namespace mq::engine {

using json = nlohmann::ordered_json;

// Quality icons.
inline constexpr const char* ICON_WHITE = "⚪";
inline constexpr const char* ICON_GREEN = "🟢";
inline constexpr const char* ICON_YELLOW = "🟡";
inline constexpr const char* ICON_ORANGE = "🟠";
inline constexpr const char* ICON_RED = "🔴";

// "8K", "4K UHD", "2.7K", "2K", "Full HD", "HD", "SD" or nothing.
std::optional<std::string> _resolution_class(const json& width, const json& height);
std::string _resolution_label(const json& height, const TextContext& texts);
std::string _map_class(const json& height, const json& width, const TextContext& texts);

struct AspectInfo {
    std::string ratio;   // "2,39:1"
    std::string symbol;  // ▬, ▭ or ▢
    std::string label;   // symbol, blank and "Cinemascope", "16:9" or "4:3"
};
AspectInfo _aspect_info(const json& stream, const TextContext& texts);

std::string _quality_text(const std::string& icon, const std::string& level_key,
                          const TextContext& texts);
// (icon, quality text).
std::pair<std::string, std::string> _video_quality(const std::string& codec_short,
                                                   std::optional<long long> bitrate_kbps,
                                                   const TextContext& texts);
std::string _audio_quality(const std::string& codec_short, std::optional<long long> bitrate_kbps,
                           const TextContext& texts);

bool _is_relevant_video_stream(const json& stream);
json _relevant_video_streams(const json& streams);
json _primary_video_stream(const json& streams);

std::string _container_label(const std::filesystem::path& input_file, const json& raw,
                             const TextContext& texts);

std::optional<long long> _parse_bitrate_kbps(const json& value);
std::optional<long long> _stream_bitrate_kbps(const json& stream);

// Bit rate measured by a prober pass that adds up packet sizes. `prober` is the resolved
// prober path (empty: nothing is measured).
std::optional<long long> _calculate_stream_bitrate_kbps(const std::filesystem::path& input_file,
                                                        const std::string& stream_specifier,
                                                        std::optional<double> duration_seconds,
                                                        const std::string& prober,
                                                        const ToolRunner& runner);

std::string _extract_bit_depth(const json& stream, const TextContext& texts);
std::string _nm_video_profile_level(const json& stream, const TextContext& texts);
std::string _nm_frame_rate(const json& stream, const TextContext& texts);
std::string _nm_scan_type(const json& stream, const TextContext& texts);
std::string _format_pixel_format(const json& stream, const TextContext& texts);

}  // namespace mq::engine

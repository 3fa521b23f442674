#pragma once

// One record of media facts merged from the prober's and the metadata reader's JSON: every
// field keeps its value, the tool it came from, and whether the two tools disagreed.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mq::engine {

using json = nlohmann::ordered_json;

struct NormalizedField {
    json value;                   // text, whole number, floating number, flag or null
    std::string source = "none";  // ffprobe, mediainfo, both or none
    bool conflict = false;
    json alt_value;  // the other tool's value when `conflict` is set

    // 0 and false are known values; null and empty text are not.
    bool is_known() const;
};

struct AudioTrack {
    NormalizedField index, codec, codec_profile, channels, channel_layout, sample_rate, bit_depth,
        bitrate_kbps, language, default_, forced, title;
};

struct SubtitleTrack {
    NormalizedField index, codec, format_kind, language, default_, forced, title;
};

struct NormalizedMediaData {
    NormalizedField container_format, container_brand, duration_seconds, video_codec, video_profile,
        video_level, pixel_format, bit_depth, color_space, chroma_subsampling, color_primaries,
        transfer_characteristics, matrix_coefficients, hdr_format, width, height,
        display_aspect_ratio, frame_rate, frame_rate_mode, scan_type, video_bitrate_kbps;
    std::vector<AudioTrack> audio_tracks;
    std::vector<SubtitleTrack> subtitle_tracks;
    NormalizedField writing_application, encoded_library, moov_position;
    bool has_ffprobe = false;
    bool has_mediainfo = false;
    int conflict_count = 0;
    std::string confidence = "high";  // high, medium or low
};

// Merges the prober's JSON object and the reader's JSON object (either may be null).
// Malformed tool output may throw json errors; the caller then goes without the record.
NormalizedMediaData build_normalized_media_data(const json& ffprobe_raw, const json& mediainfo_raw);

// kbit/s of a reader track's bit-rate key (default `BitRate`), or nothing.
std::optional<long long> _nm_mi_bitrate_kbps(const json& track, const std::string& key = "BitRate");

// The record in its JSON form (fields in order; `default` spelled without the underscore).
json to_json(const NormalizedField& field);
json to_json(const NormalizedMediaData& data);

}  // namespace mq::engine

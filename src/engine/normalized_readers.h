#pragma once

// Value readers of the normalized media data: conversions, and one reader per fact of a prober
// stream (or format object) and of a metadata-reader track. Each gives a JSON value, null when
// the fact is missing.

#include <nlohmann/json.hpp>

namespace mq::engine {

using json = nlohmann::ordered_json;

// Conversions: whole number (cut toward zero), number (a decimal comma accepted), trimmed
// text, kbit/s of a bits-per-second value (halves to even), and whether a value is known.
json _nm_safe_int(const json& v);
json _nm_safe_float(const json& v);
json _nm_clean_str(const json& v);
json _nm_bitrate_kbps(const json& v);
bool _nm_is_known_value(const json& v);

// Prober readers.
json _nm_ff_video_codec_short(const json& s);
json _nm_ff_audio_codec_short(const json& s);
json _nm_ff_frame_rate(const json& s);
json _nm_ff_duration(const json& object);
json _nm_ff_container_format(const json& format);
json _nm_ff_language(const json& s);
json _nm_ff_flag(const json& s, const char* key);
json _nm_ff_title(const json& s);
json _nm_ff_subtitle_kind(const json& s);
bool _nm_is_cover_art(const json& s);

// Metadata-reader readers (one track object; a missing track gives null).
json _nm_mi_video_codec_short(const json& t);
json _nm_mi_audio_codec_short(const json& t);
json _nm_mi_frame_rate_mode(const json& t);
json _nm_mi_scan_type(const json& t);
json _nm_mi_color_primaries(const json& t);
json _nm_mi_transfer(const json& t);
json _nm_mi_hdr_format(const json& t);
json _nm_mi_language(const json& t);
json _nm_mi_flag(const json& t, const char* key);
json _nm_mi_subtitle_kind(const json& t);
json _nm_mi_container_brand(const json& t);
json _nm_mi_moov_position(const json& t);

}  // namespace mq::engine

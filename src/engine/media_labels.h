#pragma once

// Short texts for media facts: numbers in German notation, sizes, codec names, immersive-audio
// markers, languages, the main audio track, channel layouts and track summaries. Pure; none
// of them throws. Inputs are the prober's stream records and the metadata reader's tracks as
// JSON.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/text_context.h"

namespace mq::engine {

using json = nlohmann::ordered_json;

// Numbers and sizes.
std::optional<long long> _safe_int(const json& value);
std::optional<double> _safe_float(const json& value);
std::string _german_number(double value, int digits = 2);
std::string _format_mb(const json& bytes, const TextContext& texts);
std::string _format_gb(const json& bytes, const TextContext& texts);

// Codec names.
std::string _normalize_video_codec_short(const json& stream, const TextContext& texts);
std::string _normalize_video_codec_display(const json& stream, const TextContext& texts);
std::string _normalize_audio_codec(const json& stream, const TextContext& texts);
// The short audio name of the first codec-table row found in `haystack` (lower case), or nothing.
std::optional<std::string> audio_codec_match(const std::string& haystack);
std::string _normalize_audio_codec_display(const json& stream, const json& mi_tracks,
                                           const TextContext& texts);
// " (Atmos)", " (DTS:X)" or empty text; `mi_tracks` is one reader track, a list, or nothing.
std::string _audio_extension_marker(const json& mi_tracks);

// Metadata reader tracks.
json _mi_audio_tracks(const json& mediainfo_raw);
json _mi_video_track(const json& mediainfo_raw);

// Languages and tracks.
std::string _language_label(const json& code);
std::string _language_klartext(const json& code);
std::string _nm_stream_language(const json& stream, const TextContext& texts);
std::vector<std::string> _app_audio_iso_codes(const std::string& language);
int _find_main_audio_index(const json& audio_streams, const std::string& language);
std::vector<std::string> _collect_language_labels(const json& streams,
                                                  const std::string& codec_type);
std::string _format_track_summary(long long count, const std::vector<std::string>& labels,
                                  const TextContext& texts);
std::string _format_audio_tracks_with_main(const json& audio_streams, int main_idx,
                                           const TextContext& texts);

// Channels: "6 (5.1)", or with the channel word "6 Kanäle (5.1)".
std::string _channel_layout_label(const json& layout, const json& channels, bool with_kanaele_word,
                                  const TextContext& texts);

}  // namespace mq::engine

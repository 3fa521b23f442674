#pragma once

// Command lines of the external media tools. Every call the engine makes to the prober, the
// decoder, the metadata reader or the classifier is assembled here, from the resolved tool
// path its caller passes in. Media paths are made absolute, so that a file name can never be
// read as an option or a protocol.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mq::engine {

using CommandLine = std::vector<std::string>;

// Time-outs in seconds.
inline constexpr int DEEP_PROBE_TIMEOUT_SECONDS = 90;
inline constexpr int PACKET_PASS_TIMEOUT_SECONDS = 120;
inline constexpr int CLASSIFIER_TIMEOUT_SECONDS = 10;
inline constexpr int NETWORK_TOOL_MAX_SECONDS = 60;
inline constexpr int VERSION_TIMEOUT_MANAGER_SECONDS = 10;
inline constexpr int VERSION_TIMEOUT_APP_SECONDS = 5;

// Default sampling lengths in seconds.
inline constexpr int DEEP_PROBE_SECONDS = 30;
inline constexpr int PACKET_PASS_READ_SECONDS = 60;
inline constexpr int DIAGNOSTIC_SAMPLE_SECONDS = 30;

// The media path (UTF-8 text, as everywhere) as handed to a tool: absolute and lexically normal.
std::string media_path_argument(std::string_view media);

// Prober: format and stream listing as JSON.
CommandLine ffprobe_precheck_command(const std::string& prober, std::string_view media);

// Prober: packets and frames of the first video stream over the first `seconds` seconds; the
// frames are decoded with `threads` threads (0: no thread option, the prober's own default).
CommandLine ffprobe_deep_probe_command(const std::string& prober, std::string_view media,
                                       int threads, int seconds = DEEP_PROBE_SECONDS);

// Prober: one packet size per line for the streams of `stream_specifier`; with `read_seconds`
// only that many seconds from the start are read.
CommandLine ffprobe_packet_sizes_command(const std::string& prober, std::string_view media,
                                         const std::string& stream_specifier,
                                         std::optional<int> read_seconds);

// Decoder: one check stage decoding every video and audio stream to the null muxer, progress
// on standard output. `limit_seconds` is set for the integrity stage.
CommandLine ffmpeg_check_stage_command(const std::string& decoder, std::string_view media,
                                       int threads, bool strict, std::optional<int> limit_seconds);

// Decoder: stream-copy test of the diagnostic run (`threads` 0 leaves the option out).
CommandLine ffmpeg_stream_copy_command(const std::string& decoder, std::string_view media,
                                       int threads, int seconds = DIAGNOSTIC_SAMPLE_SECONDS);

// Decoder: decode test of the diagnostic run (`threads` 0 leaves the option out).
CommandLine ffmpeg_decode_test_command(const std::string& decoder, std::string_view media,
                                       int threads, int seconds = DIAGNOSTIC_SAMPLE_SECONDS);

// Metadata reader: JSON output.
CommandLine mediainfo_json_command(const std::string& reader, std::string_view media);

// Classifier: JSON output without colours.
CommandLine magika_json_command(const std::string& classifier, std::string_view media);

// Version queries.
CommandLine ffmpeg_version_command(const std::string& ffmpeg_or_ffprobe);
CommandLine mediainfo_version_command(const std::string& reader);
CommandLine magika_version_command(const std::string& classifier);

}  // namespace mq::engine

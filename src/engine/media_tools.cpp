/*
 * Turns a tool path, a media path and a few limits into the argument list of one ffprobe, ffmpeg,
 * MediaInfo or Magika call. Nothing is started here and no state is kept, so the functions can be
 * called in any order. Those that take a media file pass it through media_path_argument first. For
 * ffmpeg the order of the list matters: a per-file option applies to the next input or output
 * named after it.
 */
#include "engine/media_tools.h"

#include "platform/utf8_path.h"

namespace mq::engine {

// A relative path depends on the current directory: from /m, "a/../b.mkv" becomes "/m/b.mkv".
// Normalising works on the text alone, so symbolic links are not resolved by it.
std::string media_path_argument(std::string_view media) {
    const std::filesystem::path path = platform::path_from_utf8(media);
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // A failed lookup does not throw; the path as given is normalised instead.
    if (ec) absolute = path;
    return platform::path_to_utf8(absolute.lexically_normal());
}

CommandLine ffprobe_precheck_command(const std::string& prober, std::string_view media) {
    return {prober, "-v",           "error",         "-print_format",
            "json", "-show_format", "-show_streams", media_path_argument(media)};
}

CommandLine ffprobe_deep_probe_command(const std::string& prober, std::string_view media,
                                       int threads, int seconds) {
    CommandLine cmd{prober};
    if (threads != 0) {
        cmd.push_back("-threads");
        cmd.push_back(std::to_string(threads));
    }
    for (const char* arg : {"-v", "error", "-print_format", "json", "-show_packets", "-show_frames",
                            "-select_streams", "v:0", "-read_intervals"})
        cmd.push_back(arg);
    // Without a start the interval begins at the start of the file, and the plus sign makes the
    // number a length: 30 gives "%+30".
    cmd.push_back("%+" + std::to_string(seconds));
    cmd.push_back("-i");
    cmd.push_back(media_path_argument(media));
    return cmd;
}

CommandLine ffprobe_packet_sizes_command(const std::string& prober, std::string_view media,
                                         const std::string& stream_specifier,
                                         std::optional<int> read_seconds) {
    CommandLine cmd{prober, "-v", "error", "-select_streams", stream_specifier};
    if (read_seconds) {
        cmd.push_back("-read_intervals");
        cmd.push_back("%+" + std::to_string(*read_seconds));
    }
    // p=0 drops the section name in front of each row and leaves the bare number.
    for (const char* arg : {"-show_entries", "packet=size", "-of", "csv=p=0"}) cmd.push_back(arg);
    cmd.push_back(media_path_argument(media));
    return cmd;
}

CommandLine ffmpeg_check_stage_command(const std::string& decoder, std::string_view media,
                                       int threads, bool strict, std::optional<int> limit_seconds) {
    // The thread option is passed even for 0 here, unlike in the diagnostic commands.
    CommandLine cmd{decoder, "-threads", std::to_string(threads)};
    if (strict) cmd.push_back("-xerror");
    for (const char* arg : {"-v", "error", "-progress", "pipe:1", "-nostats", "-i"}) {
        cmd.push_back(arg);
    }
    cmd.push_back(media_path_argument(media));
    // The question mark makes a map optional, so a file without video or without audio does not
    // fail on it.
    for (const char* arg : {"-map", "0:v?", "-map", "0:a?"}) cmd.push_back(arg);
    // Behind -i this -t belongs to the output and limits its duration; moved ahead of -i it would
    // limit the input instead.
    if (limit_seconds) {
        cmd.push_back("-t");
        cmd.push_back(std::to_string(*limit_seconds));
    }
    for (const char* arg : {"-f", "null", "-"}) cmd.push_back(arg);
    return cmd;
}

namespace {

// Shared body of both diagnostic tests: with `copy` the packets are passed on undecoded and
// -xerror ends the run on an error, without it the streams are decoded.
CommandLine diagnostic_decoder_command(const std::string& decoder, std::string_view media,
                                       int threads, int seconds, bool copy) {
    CommandLine cmd{decoder};
    if (threads != 0) {
        cmd.push_back("-threads");
        cmd.push_back(std::to_string(threads));
    }
    cmd.push_back("-v");
    cmd.push_back("error");
    if (copy) cmd.push_back("-xerror");
    // Placed ahead of -i, so it limits how much of the input is read.
    cmd.push_back("-t");
    cmd.push_back(std::to_string(seconds));
    cmd.push_back("-i");
    cmd.push_back(media_path_argument(media));
    for (const char* arg : {"-map", "0:v?", "-map", "0:a?"}) cmd.push_back(arg);
    if (copy) {
        cmd.push_back("-c");
        cmd.push_back("copy");
    }
    for (const char* arg : {"-f", "null", "-"}) cmd.push_back(arg);
    return cmd;
}

}  // namespace

CommandLine ffmpeg_stream_copy_command(const std::string& decoder, std::string_view media,
                                       int threads, int seconds) {
    return diagnostic_decoder_command(decoder, media, threads, seconds, true);
}

CommandLine ffmpeg_decode_test_command(const std::string& decoder, std::string_view media,
                                       int threads, int seconds) {
    return diagnostic_decoder_command(decoder, media, threads, seconds, false);
}

CommandLine mediainfo_json_command(const std::string& reader, std::string_view media) {
    return {reader, "--Output=JSON", media_path_argument(media)};
}

CommandLine magika_json_command(const std::string& classifier, std::string_view media) {
    return {classifier, "--json", "--no-colors", media_path_argument(media)};
}

CommandLine ffmpeg_version_command(const std::string& ffmpeg_or_ffprobe) {
    return {ffmpeg_or_ffprobe, "-version"};
}

CommandLine mediainfo_version_command(const std::string& reader) {
    return {reader, "--Version"};
}

CommandLine magika_version_command(const std::string& classifier) {
    return {classifier, "--version"};
}

}  // namespace mq::engine

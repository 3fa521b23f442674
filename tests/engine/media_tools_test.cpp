/*
 * Compares the argument lists built for ffprobe, ffmpeg, MediaInfo and Magika with literal lists,
 * then checks how a file name is turned into a path argument. No tool is started, so these tests
 * need neither media nor the programs themselves.
 */
#include "engine/media_tools.h"

#include <gtest/gtest.h>

namespace mq::engine {

// Position matters as much as content: ffmpeg applies an option to the input when it stands before
// -i and to the output when it stands after, so -t 30 limits reading in the stream copy but
// writing in the check stage. A thread count of 0 leaves -threads out, as the two deep probes with
// 0 and 6 show, and std::nullopt drops the time limit together with its option. The "?" in 0:v?
// lets a file without video pass.
TEST(MediaTools, CommandLinesCarryTheirArgumentsInOrder) {
    const std::string f = "/m/clip.mkv";
    const std::vector<std::pair<CommandLine, CommandLine>> cases = {
        {ffprobe_precheck_command("P", f),
         {"P", "-v", "error", "-print_format", "json", "-show_format", "-show_streams", f}},
        {ffprobe_deep_probe_command("P", f, 0),
         {"P", "-v", "error", "-print_format", "json", "-show_packets", "-show_frames",
          "-select_streams", "v:0", "-read_intervals", "%+30", "-i", f}},
        {ffprobe_deep_probe_command("P", f, 6),
         {"P", "-threads", "6", "-v", "error", "-print_format", "json", "-show_packets",
          "-show_frames", "-select_streams", "v:0", "-read_intervals", "%+30", "-i", f}},
        {ffprobe_packet_sizes_command("P", f, "a:1", 60),
         {"P", "-v", "error", "-select_streams", "a:1", "-read_intervals", "%+60", "-show_entries",
          "packet=size", "-of", "csv=p=0", f}},
        {ffprobe_packet_sizes_command("P", f, "v:0", std::nullopt),
         {"P", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size", "-of",
          "csv=p=0", f}},
        {ffmpeg_check_stage_command("D", f, 4, true, 30),
         {"D",      "-threads", "4",  "-xerror", "-v",   "error", "-progress",
          "pipe:1", "-nostats", "-i", f,         "-map", "0:v?",  "-map",
          "0:a?",   "-t",       "30", "-f",      "null", "-"}},
        {ffmpeg_check_stage_command("D", f, 2, false, std::nullopt),
         {"D", "-threads", "2", "-v", "error", "-progress", "pipe:1", "-nostats", "-i", f, "-map",
          "0:v?", "-map", "0:a?", "-f", "null", "-"}},
        {ffmpeg_stream_copy_command("D", f, 0),
         {"D", "-v", "error", "-xerror", "-t", "30", "-i", f, "-map", "0:v?", "-map", "0:a?", "-c",
          "copy", "-f", "null", "-"}},
        {ffmpeg_decode_test_command("D", f, 3),
         {"D", "-threads", "3", "-v", "error", "-t", "30", "-i", f, "-map", "0:v?", "-map", "0:a?",
          "-f", "null", "-"}},
        {mediainfo_json_command("M", f), {"M", "--Output=JSON", f}},
        {magika_json_command("G", f), {"G", "--json", "--no-colors", f}},
        {ffmpeg_version_command("D"), {"D", "-version"}},
        {mediainfo_version_command("M"), {"M", "--Version"}},
        {magika_version_command("G"), {"G", "--version"}},
    };
    // The index is printed because two differing lists do not say which row of the table they came
    // from.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << i;
}

TEST(MediaTools, MediaPathsBecomeAbsolute) {
    // A relative name that looks like an option or a protocol stays a file path.
    for (const char* name : {"-i.mp4", "http:clip.mp4", "./a/../b.mkv"}) {
        const std::string arg = media_path_argument(name);
        EXPECT_TRUE(std::filesystem::path(arg).is_absolute()) << arg;
        // With a leading slash a tool can take the argument neither for an option (-i.mp4) nor for
        // a protocol prefix (http:).
        EXPECT_EQ(arg.front(), '/');
    }
    // "." is dropped and ".." removes the "y" before it. The expected text is literal, which works
    // because the input is already absolute and so does not depend on the working directory.
    EXPECT_EQ(media_path_argument("/x/./y/../z.ts"), "/x/z.ts");
    // The tool gets the name's UTF-8 text unchanged.
    EXPECT_EQ(media_path_argument("/ä/./中文/../Größe 中文.mkv"), "/ä/Größe 中文.mkv");
}

}  // namespace mq::engine

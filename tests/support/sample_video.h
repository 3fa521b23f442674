#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace mq::test {

// An installed tool in /usr/bin or /usr/local/bin; empty text when there is none.
inline std::string installed_tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const std::filesystem::path path = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(path)) return path.string();
    }
    return {};
}

// What ffmpeg's test sources make: an H.264 test picture with a 440 Hz AAC tone, or without sound.
struct SampleVideo {
    const char* size = "320x240";
    int seconds = 2;
    bool sound = true;
};

// Writes the sample to `out` with the installed ffmpeg; whether it was made.
inline bool make_sample_video(const std::filesystem::path& out, const SampleVideo& sample = {}) {
    const std::string ffmpeg = installed_tool("ffmpeg");
    if (ffmpeg.empty()) return false;
    const std::string seconds = std::to_string(sample.seconds);
    std::vector<std::string> args{
        ffmpeg,  "-v",
        "error", "-y",
        "-f",    "lavfi",
        "-i",    std::string("testsrc2=size=") + sample.size + ":rate=25:duration=" + seconds};
    if (sample.sound) {
        for (const std::string& arg : {std::string("-f"), std::string("lavfi"), std::string("-i"),
                                       "sine=frequency=440:duration=" + seconds})
            args.push_back(arg);
    }
    for (const char* arg : {"-c:v", "libx264", "-preset", "ultrafast"}) args.emplace_back(arg);
    if (sample.sound) {
        args.emplace_back("-c:a");
        args.emplace_back("aac");
    }
    args.push_back(out.string());
    const auto run = platform::Process::run(args, {}, std::chrono::seconds(120));
    return run.ok() && run->exit_code == 0 && std::filesystem::exists(out);
}

}  // namespace mq::test

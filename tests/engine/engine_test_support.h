/*
 * Gives engine tests fake interface texts, external tool runs and real media files to work on.
 * Commands go through run_plain, and run_json adds an exit code check and JSON parsing on top of
 * it. MediaSamples is one object per process: get() builds a sample with ffmpeg the first time its
 * name is asked for and remembers the outcome, and probe() and mediainfo_json() then read such a
 * file back as JSON. Both MediaSamples and TempDir own a temporary folder that their destructor
 * deletes, so paths they hand out are valid only while the object lives.
 */
#pragma once

// Shared helpers of the engine tests: a text context that shows keys, a plain tool runner,
// and media made once per test process with the real ffmpeg.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/text_context.h"
#include "engine/tool_runner.h"
#include "platform/process.h"

namespace mq::engine::test {

using json = nlohmann::ordered_json;

// Every text is its key in brackets, so tests see which key was used.
inline TextContext key_texts(const std::string& language = "de") {
    // The lambda drops its parameters, so a test sees that a key was used but not which values
    // were passed with it.
    return TextContext{
        [](const std::string& key, const core::TextParams&) { return "[" + key + "]"; }, language};
}

// "LABEL,LABEL*,..." of a badge list in its JSON form; premium badges carry a star.
inline std::string badge_labels(const json& badges) {
    std::string out;
    // Each entry needs a text "label" and a boolean "premium", because get() throws on another
    // type. The comma is chosen before the entry is appended, so the first label gets none.
    for (const auto& b : badges) {
        out += (out.empty() ? "" : ",") + b["label"].get<std::string>() +
               (b["premium"].get<bool>() ? "*" : "");
    }
    return out;
}

// Looks in three fixed folders and not in PATH; the first hit wins, so /usr/bin goes before
// /usr/local/bin. An empty string means the tool was not found.
inline std::string find_tool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        if (std::filesystem::exists(p)) return p.string();
    }
    return {};
}

// Runs a command to its end with the program's process class; nothing when it cannot start or
// outlives the time-out.
inline std::optional<ToolOutput> run_plain(
    const CommandLine& command, std::chrono::seconds timeout = std::chrono::seconds(120)) {
    const auto run = platform::Process::run(command, {}, timeout);
    // Output gathered before a time-out is dropped. A non-zero exit code is still a result here,
    // so callers have to check exit_code themselves.
    if (!run.ok() || run->timed_out) return std::nullopt;
    return ToolOutput{run->exit_code, run->out, run->err};
}

// Returns JSON null when the command did not run to its end or exited with an error.
inline json run_json(const CommandLine& command) {
    const auto out = run_plain(command);
    if (!out || out->exit_code != 0) return nullptr;
    // With exceptions turned off, unreadable output gives a discarded value instead of a throw.
    // That value is not null, so a caller that must tell the two apart needs is_discarded().
    return json::parse(out->out, nullptr, false);
}

// Small media files made with the real ffmpeg on first use, kept for the test process.
class MediaSamples {
public:
    static MediaSamples& instance() {
        // Built on the first call, which the language makes thread-safe, and destroyed at normal
        // process exit, which is when the sample folder goes away.
        static MediaSamples samples;
        return samples;
    }

    // Asks for the three tools together, while get() on its own needs only ffmpeg.
    bool tools_present() const {
        return !ffmpeg_.empty() && !ffprobe_.empty() && !mediainfo_.empty();
    }
    const std::string& ffprobe() const { return ffprobe_; }
    const std::string& mediainfo() const { return mediainfo_; }

    // Path of the named sample (see recipes()), or empty when it could not be made.
    std::filesystem::path get(const std::string& name) {
        // Held while ffmpeg runs, so two threads asking for one sample cannot make it twice. A
        // request for a different sample waits as well.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = made_.find(name);
        // A remembered failure is returned here too, as an empty path, so a sample that could not
        // be made is not tried again.
        if (found != made_.end()) return found->second;
        std::filesystem::path path;
        const auto recipe = recipes().find(name);
        if (recipe != recipes().end() && !ffmpeg_.empty()) {
            path = dir_ / name;
            // "-y" keeps ffmpeg from stopping to ask when the output file is already there.
            CommandLine cmd{ffmpeg_, "-v", "error", "-y"};
            for (const auto& arg : recipe->second) {
                // "@srt" stands for the subtitle file, whose path depends on this object's folder
                // and so cannot be in the static table.
                cmd.push_back(arg == "@srt" ? subtitle_file().string() : arg);
            }
            cmd.push_back(path.string());
            const auto out = run_plain(cmd);
            // An exit code of 0 is not enough, the file must also exist. A partly written file
            // stays in the folder until the destructor runs.
            if (!out || out->exit_code != 0 || !std::filesystem::exists(path)) path.clear();
        }
        made_[name] = path;
        return path;
    }

    // Takes no lock, as it only reads the tool path. The reply has "format" and "streams" at its
    // top level, and failures look as they do in run_json.
    json probe(const std::filesystem::path& path) {
        return run_json({ffprobe_, "-v", "error", "-print_format", "json", "-show_format",
                         "-show_streams", path.string()});
    }
    json mediainfo_json(const std::filesystem::path& path) {
        return run_json({mediainfo_, "--Output=JSON", path.string()});
    }

    const std::filesystem::path& dir() const { return dir_; }

private:
    MediaSamples()
        : ffmpeg_(find_tool("ffmpeg")),
          ffprobe_(find_tool("ffprobe")),
          mediainfo_(find_tool("mediainfo")) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "mq_engine_media_XXXXXX").string();
        // mkdtemp writes the final name over the six X characters, so it needs a writable buffer.
        // dir_ stays empty when the folder cannot be made.
        if (mkdtemp(tmpl.data())) dir_ = tmpl;
    }
    ~MediaSamples() {
        std::error_code ec;
        // The error_code form is used because a throw from a destructor would end the process.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Called from get() with the mutex held, so the check and the write cannot race.
    std::filesystem::path subtitle_file() {
        const auto p = dir_ / "subs.srt";
        if (!std::filesystem::exists(p)) {
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before ffmpeg opens it. The one cue ends at 0.9 s, inside the 1 s video.
            std::ofstream(p) << "1\n00:00:00,000 --> 00:00:00,900\nHallo\n";
        }
        return p;
    }

    // Maps a file name to the ffmpeg arguments that go between "-y" and the output path. The name
    // matters beyond lookup, because ffmpeg picks the container from its extension.
    static const std::map<std::string, std::vector<std::string>>& recipes() {
        const std::vector<std::string> video = {"-f", "lavfi", "-i",
                                                "testsrc2=size=320x240:rate=25:duration=1"};
        // Puts the test picture first, which makes it input 0; whatever input follows in extra
        // becomes input 1.
        const auto with = [&](std::vector<std::string> extra) {
            std::vector<std::string> all = video;
            all.insert(all.end(), extra.begin(), extra.end());
            return all;
        };
        const std::vector<std::string> sine = {"-f", "lavfi", "-i",
                                               "sine=frequency=440:duration=1"};
        const auto plus_sine = [&](std::vector<std::string> extra) {
            std::vector<std::string> all = with(sine);
            all.insert(all.end(), extra.begin(), extra.end());
            return all;
        };
        // Filled once, on the first call, so the lambdas that capture locals by reference are done
        // before those locals go. The three frag_ entries differ in their index: skip_trailer
        // leaves out the closing mfra box, and global_sidx adds a sidx box.
        static const std::map<std::string, std::vector<std::string>> table = {
            {"faststart.mp4",
             plus_sine({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "6",
                        "-metadata:s:a:0", "language=deu", "-movflags", "+faststart"})},
            {"plain.mp4", plus_sine({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"})},
            {"tracks.mkv",
             [&] {
                 std::vector<std::string> a = with(sine);
                 // Inputs are numbered in order: 0 picture, 1 the 440 Hz tone, 2 the 880 Hz tone,
                 // 3 the subtitles. Explicit "-map" options turn off ffmpeg's own stream choice,
                 // and "3:s" is mapped twice to get two subtitle tracks from one file. The result
                 // has five streams: one video, two audio, two subtitle.
                 for (const char* s : {"-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=880:duration=1",
                                       "-i",
                                       "@srt",
                                       "-map",
                                       "0:v",
                                       "-map",
                                       "1:a",
                                       "-map",
                                       "2:a",
                                       "-map",
                                       "3:s",
                                       "-map",
                                       "3:s",
                                       "-c:v",
                                       "libx264",
                                       "-preset",
                                       "ultrafast",
                                       "-c:a:0",
                                       "ac3",
                                       "-c:a:1",
                                       "aac",
                                       "-ac:a:1",
                                       "2",
                                       "-c:s",
                                       "srt",
                                       "-metadata:s:a:0",
                                       "language=deu",
                                       "-metadata:s:a:1",
                                       "language=eng",
                                       "-metadata:s:a:1",
                                       "title=Englisch (AD)",
                                       "-metadata:s:s:0",
                                       "language=deu",
                                       "-metadata:s:s:1",
                                       "language=fre",
                                       "-disposition:a:0",
                                       "default",
                                       "-disposition:a:1",
                                       "0"}) {
                     a.push_back(s);
                 }
                 return a;
             }()},
            {"clip.avi", plus_sine({"-c:v", "mpeg4", "-c:a", "libmp3lame"})},
            {"clip.ts", plus_sine({"-c:v", "mpeg2video", "-c:a", "mp2"})},
            {"clip.m2ts", plus_sine({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3"})},
            {"hevc.mp4", plus_sine({"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                    "log-level=none", "-tag:v", "hvc1", "-c:a", "aac"})},
            {"audio.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"}},
            {"frag_noindex.mp4",
             plus_sine({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags",
                        "frag_keyframe+empty_moov+skip_trailer"})},
            {"frag_mfra.mp4", plus_sine({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                         "-movflags", "frag_keyframe+empty_moov"})},
            {"frag_sidx.mp4",
             plus_sine({"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags",
                        "frag_keyframe+empty_moov+skip_trailer+global_sidx"})},
        };
        return table;
    }

    std::string ffmpeg_, ffprobe_, mediainfo_;
    std::filesystem::path dir_;
    // Guards made_ and the creation of files in dir_.
    std::mutex mutex_;
    // Outcome per requested name; an empty path records an unknown name or a failed run.
    std::map<std::string, std::filesystem::path> made_;
};

// Writes bytes to a file in a fresh temporary folder that lives as long as the object.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "mq_engine_XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path write(const std::string& name, const std::string& bytes) const {
        const auto p = path_ / name;
        // Binary mode keeps the bytes as given. The stream closes within this statement, so the
        // file is complete when its path is returned, and an earlier file of the same name is
        // replaced.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace mq::engine::test

#pragma once

// Shared pieces of the companion tests: a scratch folder, generated media and runs of the real
// companion executable with its own user data and plug-in folders.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mq::peekview::test {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A small H.264/AAC file made with ffmpeg's lavfi sources; `rate` as ffmpeg takes it.
void make_media(const std::filesystem::path& target, const std::string& rate = "25",
                double seconds = 1.0);

// An executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);

struct CompanionRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the companion with LOCALAPPDATA/PROGRAMDATA below `home` (created), the given PATH and
// extra "NAME=value" entries, in `cwd`.
CompanionRun run_companion_exe(const std::filesystem::path& home,
                               const std::vector<std::string>& args, const std::string& path_var,
                               const std::filesystem::path& cwd = {},
                               const std::vector<std::string>& extra_env = {},
                               const std::filesystem::path& exe = MQ_PEEKVIEW_EXE);

// The environment of this process with the companion's folders below `home`.
std::vector<std::string> companion_environment(const std::filesystem::path& home,
                                               const std::string& path_var,
                                               const std::vector<std::string>& extra);

std::string read_text(const std::filesystem::path& path);

}  // namespace mq::peekview::test

/*
 * Prepares the surroundings of a companion test and runs the real executable in them. A scratch
 * folder holds the files of a test, such as generated media and shell scripts that stand in for
 * other programs, and goes away with its object. A companion run gets a copy of this process's
 * environment in which the search path and the data folders are replaced, so it does not pick up
 * the user's own settings. If ffmpeg fails or the companion cannot be started, a
 * std::runtime_error is thrown, which ends the test at that point.
 */
#include "peekview/support.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/process.h"

// POSIX leaves the declaration of this array to the program. It ends with a null pointer, which
// the loop below relies on.
extern char** environ;

namespace mq::peekview::test {

ScratchDir::ScratchDir() {
    // The process id separates test processes running side by side, and the random number
    // separates several folders within one process.
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("mq_peekview_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload does not throw on a file system error; an exception leaving a
    // destructor would end the whole test program.
    std::filesystem::remove_all(path_, ec);
}

void make_media(const std::filesystem::path& target, const std::string& rate, double seconds) {
    const std::string duration = std::to_string(seconds);
    // -y stops ffmpeg from asking before it overwrites a file, and the two lavfi sources mean that
    // no input file is needed.
    auto run = platform::Process::run(
        {"ffmpeg",       "-v",
         "error",        "-y",
         "-f",           "lavfi",
         "-i",           "testsrc2=size=320x240:rate=" + rate + ":duration=" + duration,
         "-f",           "lavfi",
         "-i",           "sine=frequency=440:duration=" + duration,
         "-c:v",         "libx264",
         "-preset",      "ultrafast",
         "-c:a",         "aac",
         "-ac",          "2",
         target.string()},
        {}, std::chrono::seconds(60));
    if (!run.ok() || run->exit_code != 0) throw std::runtime_error("ffmpeg failed");
}

void write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement. The script is then complete,
    // and no open write handle makes Linux refuse to run it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::vector<std::string> companion_environment(const std::filesystem::path& home,
                                               const std::string& path_var,
                                               const std::vector<std::string>& extra) {
    std::filesystem::create_directories(home / "local");
    std::filesystem::create_directories(home / "programdata");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // Inherited values of these three are dropped, because with two entries of the same name
        // it is up to the reader which one counts.
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("LOCALAPPDATA=", 0) == 0 ||
            entry.rfind("PROGRAMDATA=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.push_back("PATH=" + path_var);
    env.push_back("LOCALAPPDATA=" + (home / "local").string());
    env.push_back("PROGRAMDATA=" + (home / "programdata").string());
    // Lets Qt run without a display.
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& e : extra) env.push_back(e);
    return env;
}

CompanionRun run_companion_exe(const std::filesystem::path& home,
                               const std::vector<std::string>& args, const std::string& path_var,
                               const std::filesystem::path& cwd,
                               const std::vector<std::string>& extra_env,
                               const std::filesystem::path& exe) {
    platform::ProcessOptions options;
    options.environment = companion_environment(home, path_var, extra_env);
    options.working_dir = cwd;
    std::vector<std::string> argv{exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = platform::Process::run(argv, options, std::chrono::seconds(60));
    if (!run.ok()) throw std::runtime_error("companion did not start");
    // A run that hits the 60 seconds reports -1, which a normal exit cannot produce, and keeps the
    // output collected so far.
    return {run->timed_out ? -1 : run->exit_code, run->out, run->err};
}

std::string read_text(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a caller that needs the difference
    // has to check for the file first.
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace mq::peekview::test

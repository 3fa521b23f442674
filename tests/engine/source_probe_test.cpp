/*
 * Drives the source probe's command line in-process and checks its exit code for good, missing,
 * unreadable and slow sources. The read timeout is tested with an injected clock, so no test has
 * to wait.
 */
#include "engine/source_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace mq::engine {
namespace {

namespace fs = std::filesystem;

TEST(SourceProbe, ExitCodes) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("mq_probe_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto file = (dir / "clip.mp4").string();
    std::ofstream(file) << "data";
    struct Case {
        // The rows show that the flag may follow other arguments, blanks around the path are
        // dropped, the timeout is optional, and a folder counts as missing.
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"--source-probe"}, SOURCE_PROBE_BAD_ARGUMENTS},
        {{"--source-probe", file, "abc"}, SOURCE_PROBE_BAD_ARGUMENTS},
        {{"--source-probe", file}, SOURCE_PROBE_OK},
        {{"x", "--source-probe", " " + file + " ", "2.5"}, SOURCE_PROBE_OK},
        {{"--source-probe", (dir / "missing").string(), "4"}, SOURCE_PROBE_MISSING},
        {{"--source-probe", dir.string()}, SOURCE_PROBE_MISSING},
        {{"--source-probe", "/proc/self/mem"},
         SOURCE_PROBE_ERROR},  // regular file whose first bytes fail to read
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_source_probe_cli(c.args), c.code) << testing::PrintToString(c.args);
    fs::remove_all(dir);
}

TEST(SourceProbe, ReadThatOutlastsTheTimeoutIsTooSlow) {
    const fs::path file =
        fs::temp_directory_path() / ("mq_probe_slow_" + std::to_string(::getpid()));
    std::ofstream(file) << "data";
    // Each look at the clock advances it; the third look (after the read) is past 1.0 s.
    for (auto [step_ms, code] :
         {std::pair{300, SOURCE_PROBE_OK}, std::pair{600, SOURCE_PROBE_TOO_SLOW}}) {
        std::chrono::steady_clock::time_point t{};
        // Two steps lie between the first and the third look: 600 ms stays within the limit, 1200
        // ms goes beyond it.
        auto clock = [&] { return t += std::chrono::milliseconds(step_ms); };
        EXPECT_EQ(run_source_probe_cli({"--source-probe", file.string(), "1.0"}, clock), code)
            << step_ms;
    }
    fs::remove(file);
}

}  // namespace
}  // namespace mq::engine

/*
 * Checks how leftovers of interrupted tool installs are cleaned up, using a scratch tool folder
 * filled with small fake tools. One test plants stage and swap folders beside working or missing
 * tools and runs the settling pass twice, so both the repair and its idle state are covered.
 * Another plants abandoned temporary folders next to one that a live object still holds, and
 * checks which of them the sweep removes.
 */
#include "plugins/install_leftovers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "plugins/install_support.h"
#include "plugins/tool_names.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::testing::fake_tool;
using mq::testing::read_file;
using mq::testing::write_file;

namespace {

class InstallLeftoversTest : public ::testing::Test, protected mq::testing::ToolFixture {};

TEST_F(InstallLeftoversTest, NamesCoverEveryStageAndSwapFolder) {
    auto names = mq::plugins::install_work_folder_names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"ffmpeg_old_swap", "magika_new_stage", "magika_old_swap",
                                        "mediainfo_new_stage", "mediainfo_old_swap"}));
}

TEST_F(InstallLeftoversTest, SettlingKeepsWorkingToolsAndRestoresMissingOnes) {
    const fs::path tools = plugins_dir();
    // FFmpeg works; its swap holds only ffmpeg.
    for (const char* name : {"ffmpeg", "ffprobe", "ffplay"})
        write_file(tools / "ffmpeg" / name, fake_tool("ffmpeg version work-1 x"), true);
    mq::plugins::mark_install_complete(tools / "ffmpeg");
    write_file(tools / "ffmpeg_old_swap" / "ffmpeg", fake_tool("ffmpeg version old-0 x"), true);
    // MediaInfo's folder is gone; its swap holds the last working tool.
    write_file(tools / "mediainfo_old_swap" / "mediainfo", fake_tool("MediaInfoLib - v24.01"),
               true);
    // Magika works; a stage and a swap were left behind.
    write_file(tools / "magika" / "magika", fake_tool("magika 1.1.0"), true);
    mq::plugins::mark_install_complete(tools / "magika");
    // Only this stage folder and the three swaps exist on disk; no mediainfo_new_stage is planted.
    // That is why the settling pass below reports four touched entries although five work folder
    // names are known.
    write_file(tools / "magika_new_stage" / "magika", "half-copied");
    write_file(tools / "magika_old_swap" / "magika", fake_tool("magika 1.0.0"), true);

    auto m = manager();
    auto touched = mq::plugins::settle_install_leftovers(m);
    EXPECT_EQ(touched.size(), 4u);
    EXPECT_EQ(read_file(tools / "ffmpeg" / "ffmpeg"), fake_tool("ffmpeg version work-1 x"));
    EXPECT_EQ(read_file(tools / "mediainfo" / "mediainfo"), fake_tool("MediaInfoLib - v24.01"));
    EXPECT_EQ(read_file(tools / "magika" / "magika"), fake_tool("magika 1.1.0"));
    for (const auto& name : mq::plugins::install_work_folder_names())
        EXPECT_FALSE(fs::exists(tools / name)) << name;
    // Nothing left: a second pass changes nothing.
    EXPECT_TRUE(mq::plugins::settle_install_leftovers(m).empty());
}

TEST_F(InstallLeftoversTest, TemporaryFoldersGoUnlessALivingInstallHoldsThem) {
    mq::testing::ScratchDir temp("install_temp");
    // Only the two planted folders with an install prefix may go: mq_unrelated has another prefix,
    // and mq_ffupdate_file has a matching one but is a plain file.
    write_file(temp / "mq_ffupdate_killed" / "ffmpeg.zip", std::string(4096, 'z'));
    write_file(temp / "mq_magika_killed" / "extract" / "magika", "x");
    write_file(temp / "mq_unrelated" / "keep", "x");
    write_file(temp / "mq_ffupdate_file", "not a folder");
    const char* saved = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv; afterwards the
    // pointer only tells whether the variable was set at all.
    const std::string restore = saved ? saved : "";
    setenv("TMPDIR", temp.path().c_str(), 1);
    {
        // Shares its prefix with mq_ffupdate_killed, so the name alone cannot spare it. The inner
        // scope ends its life before TMPDIR is put back.
        mq::plugins::TempFolder living("mq_ffupdate_");
        const auto removed = mq::plugins::remove_install_temp_folders(temp.path());
        EXPECT_EQ(removed.size(), 2u);
        EXPECT_TRUE(fs::exists(living.path()));
    }
    saved ? setenv("TMPDIR", restore.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_FALSE(fs::exists(temp / "mq_ffupdate_killed"));
    EXPECT_FALSE(fs::exists(temp / "mq_magika_killed"));
    EXPECT_TRUE(fs::exists(temp / "mq_unrelated" / "keep"));
    EXPECT_TRUE(fs::exists(temp / "mq_ffupdate_file"));
}

}  // namespace

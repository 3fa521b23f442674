/*
 * Checks how open_on_desktop reports the end of the program it starts, with shell scripts named
 * xdg-open in a temporary folder that leads PATH. A test writes a script through fake_opener and
 * then calls the function, so the script's exit status or its sleep decides the result. PATH
 * belongs to the whole process: SetUp changes it and TearDown puts the saved text back.
 */
#include "platform/desktop_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "support/temp_dir.h"

namespace mq::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A stand-in xdg-open first in PATH, so the desktop of the machine is never asked.
class DesktopOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        saved_path_ = old ? old : "";
        setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

    void fake_opener(const std::string& body) {
        const fs::path script = dir_.write("xdg-open", "#!/bin/sh\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }

    TempDir dir_;
    std::string saved_path_;
};

TEST_F(DesktopOpenerTest, TheHandlersAnswerDecides) {
    fake_opener("printf '%s' \"$1\" > \"" + (dir_ / "target").string() + "\"\nexit 0");
    ASSERT_TRUE(open_on_desktop("mailto:team@example.org?subject=A%20B", 10s));
    EXPECT_EQ(read_file(dir_ / "target"), "mailto:team@example.org?subject=A%20B");

    fake_opener("exit 3");
    Status refused = open_on_desktop("mailto:a@b.c", 10s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "exit");

    // With the script gone and PATH cut down to the temporary folder, an xdg-open installed on the
    // machine cannot be found either.
    fs::remove(dir_ / "xdg-open");
    setenv("PATH", dir_.path().string().c_str(), 1);
    EXPECT_FALSE(open_on_desktop("mailto:a@b.c", 10s));
}

TEST_F(DesktopOpenerTest, AHangingHandlerEndsAtTheWaitOrAtAStop) {
    fake_opener("sleep 60");
    Status late = open_on_desktop("/tmp", 300ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().code, "timeout");

    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    // The wait is as long as the script's sleep, so the stop after about 200 ms is what ends this
    // call early.
    Status stopped = open_on_desktop("/tmp", 60s, stop.get_token());
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().code, "stopped");
}

}  // namespace
}  // namespace mq::platform

// Start meets unusual sources as the user drops them: names that are not UTF-8 or hold a line
// feed, a folder, a pipe, and a network share that hangs.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_fixture.h"
#include "core/constants.h"
#include "support/hung_share.h"
#include "support/sample_video.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/intake_controller.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool idle(const test::AppFixture& a) {
    return a.app->ui_state().current() == core::BusyState::idle;
}

// Dropped into the window; true once its pre-check has ended.
bool drop_and_precheck(test::AppFixture& a, const std::string& path, int limit_ms = 30000) {
    a.app->intake().on_drop_file(path);
    return a.run_until(
        [&] {
            return idle(a) && a.app->result_cards().state().precheck.status != core::STATUS_RUNNING;
        },
        limit_ms);
}

// Every line of every log file the program wrote.
std::vector<std::pair<std::string, std::string>> log_lines(const test::AppFixture& a) {
    std::vector<std::pair<std::string, std::string>> lines;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(a.home.user_data(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".log") continue;
        std::ifstream in(it->path(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            lines.emplace_back(it->path().filename().string(), line);
        }
    }
    return lines;
}

// A name whose bytes are not UTF-8 and a name holding a line feed: the pre-check and Start agree
// on the file, the check reaches its verdict, and no log line is split by the name.
TEST(CheckStartSources, NamesThatAreNotPlainTextAreCheckedLikeAnyOther) {
    if (test::installed_tool("ffmpeg").empty()) FAIL() << "ffmpeg missing";
    for (const std::string& name :
         {std::string("clip \xff\xfe.mp4"), std::string("a\nzz_tail.mp4")}) {
        SCOPED_TRACE(name);
        test::AppFixture a("start_names");
        const fs::path video = a.home.root / name;  // the bytes as they stand
        ASSERT_TRUE(test::make_sample_video(video, {.seconds = 2, .sound = false}));
        ASSERT_TRUE(drop_and_precheck(a, video.string()));
        EXPECT_EQ(a.app->result_cards().state().precheck.status, "ok");

        QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
        EXPECT_TRUE(a.dialogs.shown.empty() || a.dialogs.shown.back().kind != "error")
            << a.dialogs.shown.back().text.toStdString();
        ASSERT_TRUE(a.run_until([&] { return idle(a); }, 60000));
        EXPECT_EQ(a.app->result_cards().state().integrity.status, core::STATUS_OK);
        const auto lines = log_lines(a);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_FALSE(lines[i].second.starts_with("zz_tail"))
                << "a line of " << lines[i].first << " was split: " << lines[i - 1].second;
        }
    }
}

// A folder or a pipe dropped into the window: Start says what the path is.
TEST(CheckStartSources, FolderAndPipeAreNamedForWhatTheyAre) {
    for (const auto& [name, key] : {std::pair{"Filme", "title_path_is_folder"},
                                    std::pair{"pipe.mp4", "title_path_not_regular_file"}}) {
        SCOPED_TRACE(key);
        test::AppFixture a("start_kinds");
        const fs::path path = a.home.root / name;
        if (std::string(name) == "Filme") {
            fs::create_directories(path);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        // The pre-check of a pipe without a writer ends like any failed one: nothing opens it
        // and waits.
        ASSERT_TRUE(drop_and_precheck(a, path.string(), 15000));
        a.dialogs.shown.clear();
        QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
        ASSERT_FALSE(a.dialogs.shown.empty());
        EXPECT_EQ(a.dialogs.shown.back().kind, "error");
        EXPECT_EQ(a.dialogs.shown.back().text.toStdString(), a.app->tr(key));
        EXPECT_TRUE(idle(a));
    }
}

// A file on a share that hangs: the pre-check fails after the probe child's time-out while the
// window goes on running, and Start answers within that time-out too, asking nothing of the
// share on the window's thread but through the child.
TEST(CheckStartSources, HungShareHoldsTheWindowNoLongerThanTheProbe) {
    test::AppFixture a("start_hung_share");
    test::HungShare share(a.home.root / "hung-share");
    if (!share.mounted()) GTEST_SKIP() << "no FUSE mount allowed here (needs root and /dev/fuse)";
    const std::string file = share.file().string();

    int turns = 0;  // the window's timers keep running during the pre-check
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++turns; });
    ticker.start(100);
    const auto dropped = std::chrono::steady_clock::now();
    const bool ended = drop_and_precheck(a, file, 20000);
    if (!ended) share.drop();
    ASSERT_TRUE(ended) << "the pre-check hangs on the share";
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, 15s);
    EXPECT_GT(turns, 20);
    EXPECT_EQ(a.app->result_cards().state().precheck.status, core::STATUS_ERROR);

    a.dialogs.shown.clear();
    const auto pressed = std::chrono::steady_clock::now();
    QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 8s);
    ASSERT_FALSE(a.dialogs.shown.empty());
    EXPECT_EQ(a.dialogs.shown.back().text.toStdString(), a.app->tr("media_file_not_readable"));
    EXPECT_TRUE(idle(a));
}

}  // namespace
}  // namespace mq::app

// A check as the window shows it, in each design and language: the window saved as PNG while
// the check runs and when it has finished (folder: MQ_GALLERY_DIR, else "check_screens" in the
// tests' temporary folder), and how late the GUI thread's 100 ms heartbeat comes while it runs.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <iostream>

#include "app/app_fixture.h"
#include "app/check_controller.h"
#include "app/mediqor_app.h"
#include "core/constants.h"
#include "qtbridge/qt_text.h"
#include "support/sample_video.h"
#include "support/temp_dir.h"
#include "ui/cards/result_cards.h"
#include "ui/main_window/main_window.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;

// Where the screens go: MQ_GALLERY_DIR, else a folder removed when the tests end.
QDir screens_dir() {
    const QByteArray env = qgetenv("MQ_GALLERY_DIR");
    QDir dir(env.isEmpty() ? to_qt(program_temp_dir() / "check_screens")
                           : QString::fromLocal8Bit(env));
    dir.mkpath(".");
    return dir;
}

// A 40 s clip, made once per test program.
const std::string& clip() {
    // The lambda runs at the first call, and later calls return the stored path. A failed attempt
    // is stored too, as an empty string, and is not repeated.
    static const std::string path = [] {
        const fs::path file = program_temp_dir() / "screens_clip.mp4";
        return test::make_sample_video(file, {.size = "1280x720", .seconds = 40}) ? file.string()
                                                                                  : std::string();
    }();
    return path;
}

// The words go into the JSON unescaped, so they must hold no quotes or backslashes.
std::string settings_of(const std::string& design, const std::string& language) {
    return "{\"language\": \"" + language + "\", \"design_mode\": \"" + design + "\"}\n";
}

TEST(CheckScreens, RunningAndFinishedInEachDesignAndLanguage) {
    // The path is tested first, so no clip is attempted without ffmpeg. A clip that could not be
    // made ends here as well.
    if (!fs::exists("/usr/bin/ffmpeg") || clip().empty()) FAIL() << "ffmpeg missing";
    struct Case {
        const char* design;
        const char* language;
        const char* level;
        const char* run_mode;
        core::CheckMode check_mode() const {
            return core::from_word_or(level, core::CheckMode::integrity);
        }
        core::RunMode check_run_mode() const {
            return core::from_word_or(run_mode, core::RunMode::standard);
        }
    };
    const QDir dir = screens_dir();
    for (const Case& c :
         {Case{"design_dark", "de", "integrity", "standard"},
          Case{"plex", "en", "integrity", "standard"},
          Case{"windows_classic", "zh", "integrity", "standard"},
          Case{"design_dark", "de", "full", "diagnose"}, Case{"plex", "en", "full", "standard"},
          Case{"windows_classic", "zh", "full", "diagnose"}}) {
        // The name serves both as the home folder's name and as the stem of the two pictures, such
        // as plex_en_full_running.png. The run mode is not part of it, so two cases that differ in
        // nothing else would overwrite each other's pictures.
        const QString name = QString("%1_%2_%3").arg(c.design, c.language, c.level);
        test::AppFixture s(name.toStdString(), settings_of(c.design, c.language));
        s.dialogs.file_answers = {QString::fromStdString(clip())};
        s.app->window().choose_file_button()->click();
        // The pre-check has to be over before the modes are set and Start is pressed.
        ASSERT_TRUE(s.run_until(
            [&] { return s.app->ui_state().current() == core::BusyState::idle; }, 20000));
        s.app->window().set_check_mode(c.check_mode());
        s.app->window().set_check_run_mode(c.check_run_mode());

        // The heartbeat: a 100 ms timer and how late each tick comes.
        QElapsedTimer clock;
        qint64 expected = 0, worst = 0;
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            // The next tick is expected 100 ms after this one really came, so one delay is not
            // counted again. A first tick at 130 ms is 30 late and moves the next expectation to
            // 230.
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - expected);
            expected = now + 100;
        });
        clock.start();
        expected = 100;
        // Started before the click, so work that Start does on the GUI thread counts as lateness
        // too.
        heartbeat.start(100);

        s.app->window().start_button()->click();
        ASSERT_TRUE(s.run_until(
            [&] { return s.app->result_cards().stage_status("integrity") == core::STATUS_RUNNING; },
            20000));
        // Drawing and saving the picture happen on the GUI thread while the heartbeat runs, so
        // their time is part of the measured lateness.
        EXPECT_TRUE(s.app->window().grab().save(dir.filePath(name + "_running.png")));
        ASSERT_TRUE(s.run_until(
            [&] { return s.app->ui_state().current() == core::BusyState::idle; }, 120000));
        heartbeat.stop();
        // The condition is never true, so this simply turns the event loop for 300 ms and lets
        // pending timers and repaints finish before the last picture.
        s.run_until([] { return false; }, 300);
        EXPECT_TRUE(s.app->window().grab().save(dir.filePath(name + "_finished.png")));
        EXPECT_EQ(s.app->result_cards().stage_status("integrity"), core::STATUS_OK);
        std::cout << "[heartbeat] " << name.toStdString() << ": worst lateness " << worst
                  << " ms over " << clock.elapsed() << " ms\n";
        // The worst lateness is printed and recorded but not compared with a limit, so a slow
        // machine does not fail the test.
        RecordProperty(("heartbeat_worst_ms_" + name).toStdString(), static_cast<int>(worst));
    }
}

}  // namespace
}  // namespace mq::app

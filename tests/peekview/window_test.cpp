// The peek-view window offscreen: filling in from the worker, failures, closing while a tool
// runs, placement, the shortened name and the hand-over to the main program.

#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QFontInfo>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>

#include "core/folders.h"
#include "peekview/peekview_images.h"
#include "peekview/peekview_window.h"
#include "peekview/support.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/theme.h"

namespace mq::peekview::test {
namespace {

namespace fs = std::filesystem;

// Each window test gets its own settings folder.
class PeekviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The settings must be in place before a window is built. They are why the tests expect
        // German texts and the colours of the "plex" design.
        fs::create_directories(dir_.path() / "Mediqor");
        std::ofstream(dir_.path() / "Mediqor/mediqor_settings.json")
            << R"({"language": "de", "design_mode": "plex"})";
        ::setenv("LOCALAPPDATA", dir_.path().c_str(), 1);
        ::setenv("PROGRAMDATA", dir_.path().c_str(), 1);
        media_ = dir_.path() / "clip.mp4";
        // One byte is enough: the file only has to exist, since the tests replace the tools that
        // would read it.
        std::ofstream(media_) << "x";
    }
    ScratchDir dir_;
    fs::path media_;
};

Json sample_record() {
    // The values are picked for their display: 1572864 bytes are exactly 1.5 MB, 3725 seconds are
    // 1 h 2 min 5 s, and 23.976 is shown rounded as 24 fps.
    return Json::parse(R"({"file": {"path": "clip.mp4", "name": "clip.mp4", "size_bytes": 1572864},
      "container": {"format": "Matroska", "duration_seconds": 3725.0, "overall_bitrate_kbps": 4000},
      "video": {"codec": "HEVC", "width": 3840, "height": 2160, "framerate": 23.976,
                "bitrate_kbps": 3500, "hdr": "HDR10"},
      "audio": {"codec": "E-AC3", "channels": 6, "bitrate_kbps": 640, "language": "de",
                "immersive": null}})");
}

// Checks the placeholders before the worker starts, then the finished window. Stage A fills the
// value rows and badges, while stage B supplies the final state and finding.
TEST_F(PeekviewWindowTest, FillsInFromStageAThenStageB) {
    PeekviewWindow window(media_.string(), 0);
    EXPECT_EQ(window.windowTitle(), "Mediqor · Kurzblick");
    EXPECT_EQ(window.finding_label()->text(), "Kurzblick läuft …");
    EXPECT_EQ(window.value_label(0)->text(), "…");
    EXPECT_FALSE(window.open_button()->isEnabled());
    EXPECT_TRUE(window.bar()->animating());

    CheckRunners runners;
    runners.stage_a = [](const std::string&, std::stop_token) {
        return StageAResult{StageAStatus::ok, sample_record()};
    };
    runners.find_ffprobe = [] { return std::optional<fs::path>("/bin/true"); };
    runners.stage_b = [](const fs::path&, const std::string&, std::stop_token) {
        return StageBResult{"warn", "zwei Auffälligkeiten"};
    };
    window.start_worker(runners);
    // qWaitFor keeps processing events while it waits, so the window can go on updating; a plain
    // sleep would block it. The orb turning to "warn" marks the end of stage B, so the rows are
    // filled by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.orb_state() == "warn"; }, 10000));
    EXPECT_EQ(window.value_label(0)->text(), "Matroska");
    // 3725 = 1 * 3600 + 2 * 60 + 5, and 1572864 / 1048576 = 1.5.
    EXPECT_EQ(window.value_label(1)->text(), "01:02:05 · 1.5 MB");
    EXPECT_EQ(window.value_label(2)->text(), "HEVC · 3840×2160 · 24 fps · 3500 Kbit/s");
    EXPECT_EQ(window.value_label(3)->text(), "E-AC3 · 6 Kanäle · 640 Kbit/s · de");
    EXPECT_FALSE(window.badge_label()->pixmap().isNull());
    EXPECT_EQ(window.finding_label()->text(), "zwei Auffälligkeiten");
    EXPECT_TRUE(window.open_button()->isEnabled());
    EXPECT_FALSE(window.bar()->animating());
    EXPECT_DOUBLE_EQ(window.bar()->fraction(), 1.0);
    EXPECT_EQ(window.bar()->bar_colour(), QColor("#f0a326"));
}

// Checks the drawn pixels and not just the chosen font file, because Qt silently falls back to
// another face when a font cannot be loaded.
TEST_F(PeekviewWindowTest, BadgesUseTheShippedFaceAndTheWindowItsOwnIcon) {
    const fs::path assets = core::get_resource_dir() / "assets";
    const fs::path shipped = assets / "fonts" / "BricolageGrotesque-ExtraBold.ttf";
    ASSERT_TRUE(fs::exists(shipped));
    EXPECT_EQ(_pv_badge_font_file(assets), shipped);
    // QFontInfo reports the face that is really in use, while QFont would only repeat the
    // requested name.
    const QString face = QFontInfo(*_pv_badge_font(to_qt(shipped))).family();
    EXPECT_TRUE(face.startsWith("Bricolage Grotesque")) << face.toStdString();

    PeekviewWindow window(media_.string(), 0);
    // The icon drawn for the companion, not the main program's.
    const QImage icon = QApplication::windowIcon().pixmap(32).toImage();
    // Icons have no comparison of their own, so both are drawn at 32 pixels and compared as
    // images. The second check makes sure the main program's icon would look different.
    EXPECT_EQ(icon, QIcon(to_qt(assets / "peekview.ico")).pixmap(32).toImage());
    EXPECT_NE(icon, QIcon(to_qt(assets / "Mediqor_Logo.ico")).pixmap(32).toImage());

    CheckRunners runners;
    runners.stage_a = [](const std::string&, std::stop_token) {
        return StageAResult{StageAStatus::ok, sample_record()};
    };
    runners.find_ffprobe = [] { return std::optional<fs::path>(); };
    window.start_worker(runners);
    // Waits for the badges themselves, since the orb state says nothing about when they were
    // drawn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.badge_label()->pixmap().isNull(); }, 10000));
    // What the badge row shows is the strip in the shipped face, not in the default one.
    const QImage drawn =
        window.badge_label()->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
    // The strip is drawn again from the same record, design and card colour as in the window; a
    // difference in any of them would change the pixels.
    const auto badges = _pv_compute_badges(sample_record());
    const QColor card = THEME_TOKENS("plex").card_bg;
    const QImage in_face = _pv_render_badge_strip(badges, "plex", card, to_qt(shipped));
    const QImage in_default = _pv_render_badge_strip(badges, "plex", card, QString());
    // Both sides go to the same pixel format first, so that only the visible colours are compared.
    EXPECT_EQ(drawn, in_face.convertToFormat(QImage::Format_RGB32));
    // Without this the check above would prove little: it would also pass if both strips had been
    // drawn in the default face.
    EXPECT_NE(drawn, in_default.convertToFormat(QImage::Format_RGB32));
}

// The file is looked for before any tool starts. The rows keep their placeholder, the bar goes
// back to zero and the button stays disabled.
TEST_F(PeekviewWindowTest, MissingFileShowsTheErrorAndRunsNoTool) {
    PeekviewWindow window((dir_.path() / "gone.mp4").string(), 0);
    // Atomic because the runners may count on the worker's thread while the test reads here.
    std::atomic<int> calls{0};
    CheckRunners runners;
    runners.stage_a = [&](const std::string&, std::stop_token) {
        ++calls;
        return StageAResult{};
    };
    runners.find_ffprobe = [&] {
        ++calls;
        return std::optional<fs::path>();
    };
    runners.stage_b = [&](const fs::path&, const std::string&, std::stop_token) {
        ++calls;
        return StageBResult{};
    };
    window.start_worker(runners);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.orb_state() == "err"; }, 10000));
    EXPECT_EQ(window.finding_label()->text(), "Datei wurde nicht gefunden.");
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(window.badge_label()->pixmap().isNull());
    EXPECT_EQ(window.value_label(2)->text(), "…");
    EXPECT_FALSE(window.open_button()->isEnabled());
    EXPECT_DOUBLE_EQ(window.bar()->fraction(), 0.0);
}

// A missing prober is a warning and not an error, as the results of stage A are still valid.
TEST_F(PeekviewWindowTest, MissingProberShowsTheSkipWarning) {
    PeekviewWindow window(media_.string(), 0);
    CheckRunners runners = default_check_runners();
    runners.stage_a = [](const std::string&, std::stop_token) {
        return StageAResult{StageAStatus::ok, sample_record()};
    };
    runners.find_ffprobe = [] { return std::optional<fs::path>(); };
    window.start_worker(runners);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.orb_state() == "warn"; }, 10000));
    EXPECT_EQ(window.finding_label()->text(),
              "Tiefenprüfung übersprungen — ffprobe nicht gefunden.");
}

TEST_F(PeekviewWindowTest, ClosingStopsTheRunningProberAndJoinsTheWorker) {
    const fs::path pid_file = dir_.path() / "prober.pid";
    const fs::path prober = dir_.path() / "ffprobe";
    // The shell writes its own process id, and exec keeps that id for the sleep. The number in the
    // file thus belongs to the process that has to end.
    write_script(prober, "echo $$ > '" + pid_file.string() + "'\nexec sleep 60");
    auto window = std::make_unique<PeekviewWindow>(media_.string(), 0);
    CheckRunners runners = default_check_runners();
    runners.stage_a = [](const std::string&, std::stop_token) {
        return StageAResult{StageAStatus::ok, sample_record()};
    };
    runners.find_ffprobe = [&] { return std::optional<fs::path>(prober); };
    window->start_worker(runners);
    // The shell creates the file before echo writes to it, so an existing but still empty file
    // must not be read yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; },
                                10000));
    const pid_t pid = std::stoi(read_text(pid_file));
    const auto start = std::chrono::steady_clock::now();
    window->close();
    // Well below the 60 seconds of the sleep, so close cannot have waited for the prober to finish
    // by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Signal 0 sends nothing and only asks whether the process exists. A process that has ended
    // but was not collected by its parent still counts as existing, so close must also have reaped
    // it.
    EXPECT_NE(::kill(pid, 0), 0) << "the prober still runs";
    // Destroying the window after close is part of the test: it must cope with a worker that has
    // already been stopped.
    window.reset();
}

TEST(PeekviewPlacement, CascadeAndClamp) {
    const QSize window(420, 300);
    // Centred first: (1920 - 420) / 2 = 750 and (1080 - 300) / 2 = 390. Each further window moves
    // by 30 in both directions, so index 2 adds 60.
    EXPECT_EQ(placement_for({1920, 1080}, window, 0, 30), QPoint(750, 390));
    EXPECT_EQ(placement_for({1920, 1080}, window, 2, 30), QPoint(810, 450));
    // The centre is (40, 20), and index 4 adds 120 to make (160, 140). That would leave the
    // screen, so it is held at the last place that fits: 500 - 420 = 80 and 340 - 300 = 40.
    EXPECT_EQ(placement_for({500, 340}, window, 4, 30), QPoint(80, 40));
}

// The ellipsis goes before a short extension, so the file type stays readable. A long ending, or a
// name whose only dot comes first, is cut like any other text.
TEST(PeekviewTitle, ShortensAndKeepsShortExtensions) {
    const QFont font = ui::ui_font(11, "bold");
    const QString long_name = QString("A").repeated(80) + ".mp4";
    const QString shown = _truncate_to_pixel_width(long_name, font, 300);
    EXPECT_TRUE(shown.endsWith("….mp4")) << shown.toStdString();
    // The limit includes the ellipsis and the extension, measured in the same font.
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), 300);
    EXPECT_TRUE(_truncate_to_pixel_width(QString("B").repeated(80) + ".toolongext", font, 300)
                    .endsWith("…"));
    EXPECT_TRUE(_truncate_to_pixel_width("." + QString("C").repeated(80), font, 300).endsWith("…"));
    EXPECT_EQ(_truncate_to_pixel_width("short.mp4", font, 300), "short.mp4");
}

TEST(PeekviewHandOver, StartsTheMainProgramWithTheAbsolutePath) {
    ScratchDir dir;
    const fs::path args = dir.path() / "args.txt";
    // The arguments go to a temporary name first and are then renamed in one step, so once
    // args.txt exists it is complete and the wait below needs no size check.
    write_script(dir.path() / "app/Mediqor", "printf '%s\\n' \"$@\" > '" + args.string() +
                                                 ".tmp'\nmv '" + args.string() + ".tmp' '" +
                                                 args.string() + "'");
    // The main program is looked for one level above the companion's own folder, so the test
    // rebuilds that layout.
    const fs::path companion = dir.path() / "app/Mediqor-Peekview/Mediqor-Peekview";
    write_script(companion, "true");
    // The relative name starts with a dash on purpose. Handed over as it is, it could be taken for
    // an option; the absolute path starts with a slash.
    ASSERT_TRUE(_launch_main_app("-clip.mp4", companion));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(args); }, 10000));
    EXPECT_EQ(read_text(args), (fs::current_path() / "-clip.mp4").string() + "\n");

    // With the program gone the call must report failure, which lets the window stay open and tell
    // the user.
    fs::remove(dir.path() / "app/Mediqor");
    EXPECT_FALSE(_launch_main_app("-clip.mp4", companion));
}

TEST_F(PeekviewWindowTest, FailedHandOverKeepsTheWindowAndSaysSo) {
    PeekviewWindow window(media_.string(), 0);
    QString title;
    // Both hooks are replaced, so the test starts no program and no message box waits for a click.
    window.launch_main_app = [](const std::string&) { return false; };
    window.show_launch_failure = [&](const QString& t, const QString&) { title = t; };
    window._on_open_in_app();
    EXPECT_EQ(title, "Mediqor · Kurzblick");
    // The test does not show the window itself; after a failed start the user must still have it
    // in front of them.
    EXPECT_TRUE(window.isVisible());
    std::string handed;
    window.launch_main_app = [&](const std::string& p) {
        handed = p;
        return true;
    };
    // The second try succeeds: the path arrives as it was given to the window, and only now does
    // the window go away.
    window._on_open_in_app();
    EXPECT_EQ(handed, media_.string());
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace mq::peekview::test

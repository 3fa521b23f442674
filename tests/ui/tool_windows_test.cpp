/*
 * Builds the plugin, changelog, about and donation windows for real and inspects them through the
 * object names of their child widgets. Texts come back as their bracketed keys, so an assertion
 * shows which key a window asked for. The recording shell hands out resource paths below a chosen
 * directory and notes the addresses that button clicks would open. Changelog contents are checked
 * as plain text and as character formats.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "support/controller_fakes.h"
#include "support/window_fakes.h"
#include "tool_fixture.h"
#include "ui/about/about_windows.h"
#include "ui/kit/gui_mailbox.h"
#include "ui/tools/changelog_window.h"
#include "ui/tools/plugin_info_window.h"

namespace fs = std::filesystem;
using mq::testing::ScratchDir;

namespace {

using KeyTexts = mq::test::BracketedKeyTexts;  // "[key]"

// Writes a plain red picture and returns its path, so the call can stand directly in the argument
// of the loader. A failed save is reported but does not stop the test.
fs::path write_png(const fs::path& path, int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
    return path;
}

TEST(PluginLogo, ScaledToTheLogoHeight) {
    ScratchDir dir("logo");
    // The height of 50 grows to 72, a factor of 1.44, and the width follows: 144 * 1.44 = 207.36,
    // which becomes 207.
    const QPixmap wide = mq::ui::_load_plugin_logo(write_png(dir / "wide.png", 144, 50));
    EXPECT_EQ(wide.size(), QSize(207, 72));
    const QPixmap exact = mq::ui::_load_plugin_logo(write_png(dir / "exact.png", 30, 72));
    EXPECT_EQ(exact.size(), QSize(30, 72));
    // Scaling 1 x 500 down to height 72 would leave a width of 0.144. The result must keep at
    // least one pixel, or the logo would vanish.
    const QPixmap thin = mq::ui::_load_plugin_logo(write_png(dir / "thin.png", 1, 500));
    EXPECT_EQ(thin.size(), QSize(1, 72));
    // A file that is no picture and a file that does not exist both give a null pixmap instead of
    // an error.
    mq::testing::write_file(dir / "broken.png", "no image");
    EXPECT_TRUE(mq::ui::_load_plugin_logo(dir / "broken.png").isNull());
    EXPECT_TRUE(mq::ui::_load_plugin_logo(dir / "missing.png").isNull());
}

// The order of the members matters. `opened` refers into `shell` and so comes after it, and `main`
// comes last, so it is destroyed first and takes any window still parented to it along while texts
// and shell exist.
struct PluginWindows : ::testing::Test {
    PluginWindows() { shell.resources = dir.path(); }
    mq::ui::PluginWindowServices services() {
        return {texts, shell, "#202020", "#eeeeee", "#303030"};
    }
    ScratchDir dir{"plugin_windows"};
    KeyTexts texts;
    mq::test::RecordingShell shell;
    std::vector<std::string>& opened = shell.opened;
    QWidget main;
};

TEST_F(PluginWindows, NameTagsStandInForMissingLogos) {
    auto* ffmpeg = mq::ui::build_plugin_window(&main, mq::ui::plugin_info("ffmpeg"), services());
    EXPECT_EQ(ffmpeg->windowTitle(), "FFmpeg – Plug-in");
    EXPECT_EQ(ffmpeg->windowModality(), Qt::ApplicationModal);
    // The scratch directory is still empty, so ffmpeg gets a name tag in place of its logo, with
    // both colours below in its style sheet.
    auto* tag = ffmpeg->findChild<QLabel*>("plugin_name_tag");
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->text(), "FFmpeg");
    EXPECT_NE(tag->styleSheet().indexOf("#ffffff"), -1);
    EXPECT_NE(tag->styleSheet().indexOf("#2f7f3f"), -1);
    auto* text = ffmpeg->findChild<QTextEdit*>("plugin_text");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->toPlainText().startsWith("[licenses_ffmpeg_heading]\n[licenses_ffmpeg]"));
    EXPECT_NE(text->toPlainText().indexOf("[licenses_project]"), -1);
    QTest::mouseClick(ffmpeg->findChild<QPushButton*>("plugin_link"), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"https://ffmpeg.org/legal.html"});
    delete ffmpeg;

    auto* magika = mq::ui::build_plugin_window(&main, mq::ui::plugin_info("magika"), services());
    // The other form without a logo: magika has no coloured tag but a plain line with its name.
    EXPECT_EQ(magika->findChild<QLabel*>("plugin_name_tag"), nullptr);
    ASSERT_NE(magika->findChild<QLabel*>("plugin_name_line"), nullptr);
    EXPECT_EQ(magika->findChild<QLabel*>("plugin_name_line")->text(), "Google Magika");
    delete magika;

    // Written only now, right before the window is built, so the picture must be looked up at that
    // moment. The label then carries the logo scaled from 144 x 50 to 207 x 72, and no tag
    // appears.
    write_png(dir / "mediainfo_logo.png", 144, 50);
    auto* mediainfo =
        mq::ui::build_plugin_window(&main, mq::ui::plugin_info("mediainfo"), services());
    auto* logo = mediainfo->findChild<QLabel*>("plugin_logo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().size(), QSize(207, 72));
    EXPECT_EQ(mediainfo->findChild<QLabel*>("plugin_name_tag"), nullptr);
    delete mediainfo;
}

TEST_F(PluginWindows, ModalWindowKeepsInputFromTheMainWindow) {
    main.show();
    auto* window = mq::ui::build_plugin_window(&main, mq::ui::plugin_info("vlc"), services());
    window->show();
    EXPECT_EQ(QApplication::activeModalWidget(), window);
    window->close();
    // Gives the event loop time to finish the closing. The window pointer is not used after
    // close().
    QTest::qWait(10);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Owns a changelog window together with its parent. The destructor deletes the window while `main`
// still exists; the window then leaves its parent's child list, so it is not deleted twice.
struct ChangelogRig {
    QWidget main;
    mq::ui::ChangelogWindow* window = new mq::ui::ChangelogWindow(
        &main, "Versionshinweise", "Schliessen", "#202020", "#eeeeee", "#303030");
    ~ChangelogRig() { delete window; }
    QTextEdit* text() const { return window->text_area(); }
};

TEST(ChangelogWindow, RendersTheMarkupAsPlainRuns) {
    ChangelogRig rig;
    // Until set_content is called the text area shows a loading notice.
    EXPECT_EQ(rig.text()->toPlainText(), "Changelog wird geladen …");
    EXPECT_EQ(rig.window->windowModality(), Qt::ApplicationModal);
    // Six source lines become six text blocks. Heading and bold marks disappear, the bullet is
    // indented, and HTML tags must come out as typed characters.
    rig.window->set_content(
        "## 1.4.8\n### Neu\n- mit **fett** und <b>kein HTML</b>\n---\n# leise\n<img src=x>\n");
    EXPECT_TRUE(rig.text()->isReadOnly());
    const QStringList lines = rig.text()->toPlainText().split('\n');
    // Stops here if lines are missing, since the checks below index up to 5.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "1.4.8");
    EXPECT_EQ(lines[1], "Neu");
    EXPECT_EQ(lines[2], "  • mit fett und <b>kein HTML</b>");
    // The three dashes turn into a rule of 68 horizontal box-drawing characters.
    EXPECT_EQ(lines[3], QString(68, QChar(0x2500)));
    EXPECT_EQ(lines[4], "leise");
    EXPECT_EQ(lines[5], "<img src=x>");

    // charFormat() describes the character before the cursor, hence the + 1: for column 9 the
    // cursor goes to 10 and reports the format of the "e" in "fett".
    auto format_at = [&](int block, int column) {
        QTextCursor cursor(rig.text()->document()->findBlockByNumber(block));
        cursor.setPosition(cursor.block().position() + column + 1);
        return cursor.charFormat();
    };
    EXPECT_EQ(format_at(0, 0).foreground().color(), QColor("#4a90d9"));
    EXPECT_TRUE(format_at(0, 0).font().bold());
    EXPECT_EQ(format_at(1, 0).foreground().color(), QColor("#66b36a"));
    EXPECT_TRUE(format_at(2, 9).font().bold());    // "fett"
    EXPECT_FALSE(format_at(2, 20).font().bold());  // inside "<b>kein HTML</b>"
    EXPECT_EQ(format_at(4, 0).foreground().color(), QColor("#888888"));
}

TEST(ChangelogWindow, EmptyContentShowsTheNotice) {
    ChangelogRig rig;
    // Empty content counts as a failed load and replaces the loading notice with an explanation.
    rig.window->set_content("");
    EXPECT_EQ(rig.text()->toPlainText(),
              "Changelog konnte nicht geladen werden.\nKeine Internetverbindung oder GitHub "
              "nicht erreichbar.");
}

TEST(ChangelogWindow, ResultAfterTheWindowClosedIsDropped) {
    QWidget main;
    auto* window = new mq::ui::ChangelogWindow(&main, "t", "c", "#000", "#fff", "#111");
    // The mailbox handle outlives the window. After the deletion post() must refuse the call and
    // return false, so a late result cannot reach freed widgets.
    auto mailbox = window->mailbox();
    delete window;
    EXPECT_FALSE(mailbox->post([] { FAIL() << "reached a closed window"; }));
    // Runs the event loop briefly, so a call that was queued after all would still hit the FAIL
    // above.
    QTest::qWait(5);
}

TEST(AboutWindows, AboutShowsVersionIdAndCopyright) {
    QWidget main;
    KeyTexts texts;
    mq::test::RecordingShell shell;
    shell.resources = "/nonexistent";
    const mq::ui::AboutServices services{texts, shell, "#202020", "#eeeeee", "#303030"};
    auto* about = mq::ui::build_about_window(&main, services, {"1.4.8", "MQ-ABCD-1234", 2026});
    EXPECT_EQ(about->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(about->findChild<QLabel*>("about_version")->text(), "1.4.8");
    EXPECT_EQ(about->findChild<QLabel*>("about_machine_id")->text(), "MQ-ABCD-1234");
    // The text is just the bracketed key, so the year passed in does not show up here.
    EXPECT_EQ(about->findChild<QLabel*>("about_copyright")->text(), "[about_copyright_lbl]");
    delete about;
}

TEST(AboutWindows, DonationWithoutQrImagesKeepsPlaceholdersAndButtons) {
    QWidget main;
    KeyTexts texts;
    mq::test::RecordingShell shell;
    shell.resources = "/nonexistent";
    const std::vector<std::string>& opened = shell.opened;
    const mq::ui::AboutServices services{texts, shell, {}, {}, {}};
    auto* donate = mq::ui::build_donate_window(
        &main, services,
        {"https://p.example/donate/", "https://f.example/de/x", "https://w/donate"});
    // No QR picture can be found below the nonexistent directory, so two placeholders appear,
    // although three buttons are offered.
    EXPECT_EQ(donate->findChildren<QLabel*>("qr_placeholder").size(), 2);
    QTest::mouseClick(donate->findChild<QPushButton*>("donate_paypal_btn"), Qt::LeftButton);
    QTest::mouseClick(donate->findChild<QPushButton*>("donate_4fund_btn"), Qt::LeftButton);
    QTest::mouseClick(donate->findChild<QPushButton*>("donate_website_btn"), Qt::LeftButton);
    // The addresses must arrive unchanged and in the order of the clicks.
    EXPECT_EQ(opened, (std::vector<std::string>{"https://p.example/donate/",
                                                "https://f.example/de/x", "https://w/donate"}));
    delete donate;
}

}  // namespace

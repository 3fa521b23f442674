// What the running window really draws: the fonts of its texts in each design and the window's
// size across a settings save.

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "app/app_fixture.h"
#include "core/constants.h"
#include "core/settings.h"
#include "ui/cards/result_cards.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/protocol_page.h"
#include "ui/pages/protocol_view.h"

namespace mq::app {
namespace {

// The pieces are joined without escaping, so the design name must hold no quotes or backslashes;
// "plex" gives {"language": "de", "design_mode": "plex"}.
std::string settings_of(const std::string& design) {
    return "{\"language\": \"de\", \"design_mode\": \"" + design + "\"}\n";
}

struct Drawn {
    int points;
    bool bold;
};

// QFontInfo describes the font the system matched, while widget->font() is only the request, so a
// substituted size or weight shows up here. The widget must not be null; expect_font checks that
// first.
Drawn drawn(const QWidget* widget) {
    const QFontInfo info(widget->font());
    return {info.pointSize(), info.bold()};
}

void expect_font(const char* what, const QWidget* widget, int points, bool bold,
                 const std::string& design) {
    // A fatal assertion leaves only this helper, so a missing widget is reported and the caller's
    // remaining checks still run.
    ASSERT_NE(widget, nullptr) << what;
    const Drawn d = drawn(widget);
    EXPECT_EQ(d.points, points) << what << " in " << design;
    EXPECT_EQ(d.bold, bold) << what << " in " << design;
}

TEST(LooksApp, EveryTextIsDrawnInTheSizeItIsGivenInEachDesign) {
    // The loop variable is a std::string so that it can be joined to the literals below. Each
    // design gets an application of its own, started with that design already in its settings.
    for (const std::string design : {"design_dark", "plex", "windows_classic"}) {
        test::AppFixture f("looks_fonts_" + design, settings_of(design));
        ui::MainWindow& window = f.app->window();
        ui::OverviewPage& overview = f.app->overview();
        ui::ResultCards& cards = f.app->result_cards();
        // One stage gets a complete detail with a duration, the other an aborted status with a
        // plain text, so both a finished card and the aborted bullet can be measured.
        cards.apply_stage({core::CheckStage::integrity, std::string(core::STATUS_OK), "x",
                           core::msg::StageResultDetail{
                               "fertig", f.app->tr("classification_clean_check"), 12.0, {}, {}}});
        cards.apply_stage({core::CheckStage::full, std::string(core::STATUS_ABORTED), "x",
                           std::string("abgebrochen")});
        // Turns the event loop, so that style and layout events still pending are handled before
        // the fonts are read.
        QTest::qWait(20);

        expect_font("heading", overview.heading_label(), 12, true, design);
        expect_font("data row caption", overview.rows()[0].caption, 10, false, design);
        expect_font("data row value", overview.rows()[0].value, 10, false, design);
        // The only weight here that depends on the design: regular in design_dark and plex, bold
        // in windows_classic.
        expect_font("preview caption", overview.caption_label(), 10, design == "windows_classic",
                    design);
        const ui::ResultCard& card = *cards.integrity_card();
        expect_font("card title", card.title(), 10, true, design);
        expect_font("card status", card.status(), 11, true, design);
        expect_font("card finding", card.finding(), 9, false, design);
        expect_font("card recommendation", card.recommendation(), 8, false, design);
        expect_font("card duration", card.duration(), 8, false, design);
        expect_font("aborted bullet", cards.full_card()->orb(), 16, false, design);
        expect_font("strip detail", cards.precheck_card()->detail(), 8, false, design);
        // findChild returns null when no child has this name and type, which expect_font then
        // reports as a failure.
        expect_font("status line", window.findChild<QLabel*>("status_label"), 8, false, design);
        expect_font("file entry", window.findChild<QLineEdit*>("file_entry"), 10, false, design);
        expect_font("meter value", window.findChild<QLabel*>("ram_value"), 9, false, design);
        for (auto* radio : window.findChildren<QRadioButton*>())
            expect_font("choice", radio, 9, radio->isChecked(), design);

        for (ui::ProtocolView* pane :
             {f.app->protocol().log_text(), f.app->protocol().action_text()}) {
            ASSERT_NE(pane, nullptr);
            const QFontInfo info(pane->font());
            EXPECT_EQ(info.pointSize(), 10) << design;
            EXPECT_TRUE(info.fixedPitch()) << "protocol panes are monospaced in " << design;
        }
    }
}

TEST(LooksApp, TheHeadingIsShortenedInTheFontItIsDrawnIn) {
    test::AppFixture f("looks_heading");
    f.post(core::msg::VideoHeading{
        "Ein sehr langer Filmtitel der nie und nimmer in die Überschrift passt", "2001"});
    QLabel* heading = f.app->overview().heading_label();
    ASSERT_TRUE(f.run_until([&] { return heading->text().endsWith(QString::fromUtf8("…")); }));
    // Measured with the label's own font, so the bounds apply to what is drawn. A heading 200
    // pixels wide would pass the upper bound but fail the lower one, which catches text cut by the
    // measure of a wider font.
    const int width = QFontMetrics(heading->font()).horizontalAdvance(heading->text());
    EXPECT_LE(width, 320);
    EXPECT_GT(width, 250) << "cut no shorter than the font needs";
}

TEST(LooksApp, ASettingsSaveKeepsTheWindowsStartSize) {
    test::AppFixture f("looks_size");
    QTest::qWait(50);
    // Every pass compares with this one size, not with the pass before, so small changes that add
    // up are noticed too.
    const QSize at_start = f.app->window().size();
    for (const char* design : {"plex", "windows_classic", "design_dark"}) {
        f.app->settings().values().design_mode = design;
        f.app->settings().save_settings();
        f.app->apply_saved_settings();
        QTest::qWait(50);
        EXPECT_EQ(f.app->window().size(), at_start) << design;
    }
}

}  // namespace
}  // namespace mq::app

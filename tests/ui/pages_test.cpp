/*
 * Checks the pages by what they paint and show: it grabs widgets into images, compares pixel
 * colours and sizes, and reads labels and visibility. The protocol and overview pages are built
 * into a plain QWidget with fakes for the parts they are given, the fake texts giving a key back
 * in angle brackets. The badge and icon tests call the drawing functions directly and compare with
 * sizes worked out from font metrics or paddings.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>

#include "support/window_fakes.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/zebra_palette.h"
#include "ui/pages/badges.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/protocol_page.h"
#include "ui/pages/protocol_view.h"

namespace mq::ui {
namespace {

// The colour painted at the middle of logical line `line` (from 1), near the right edge.
QColor painted_line_color(ProtocolView& view, int line) {
    const QImage shot = view.viewport()->grab().toImage();
    const QRectF r = view.line_rect(line);
    // The sample sits 3 pixels from the right edge, where the short test lines have no letters, so
    // it hits the stripe's background and not text.
    return shot.pixelColor(shot.width() - 3, static_cast<int>(r.center().y()));
}

TEST(ProtocolView, StripesFollowTheAbsoluteLineAcrossEntriesClearingAndColourChanges) {
    ProtocolView view;
    view.resize(400, 300);
    view.set_zebra_colors(QColor("#0c1f38"), QColor("#08152a"));
    view.show();

    view.render_entries({});
    EXPECT_EQ(view.line_count(), 0);
    EXPECT_EQ(view.viewport()->grab().toImage().pixelColor(10, 10), QColor("#0c1f38"));

    view.append_entry("[10:00:00] eins");
    view.append_entry("[10:00:01] zwei\ndrei\nvier");  // lines 2 to 4
    ASSERT_EQ(view.line_count(), 4);
    for (int line = 1; line <= 4; ++line)
        EXPECT_EQ(painted_line_color(view, line), line % 2 ? QColor("#0c1f38") : QColor("#08152a"))
            << "line " << line;

    // New colours reach every existing stripe at once.
    view.set_zebra_colors(QColor("#ffffff"), QColor("#e8e8e8"));
    EXPECT_EQ(painted_line_color(view, 2), QColor("#e8e8e8"));
    EXPECT_EQ(painted_line_color(view, 3), QColor("#ffffff"));

    // A rebuild after clearing starts again at line 1 with the plain colour.
    view.render_entries({});
    view.append_entry("[10:00:02] neu");
    EXPECT_EQ(view.line_count(), 1);
    EXPECT_EQ(painted_line_color(view, 1), QColor("#ffffff"));

    // Rebuilt entries stripe exactly like appended ones.
    view.render_entries({"a", "b\nc"});
    EXPECT_EQ(view.toPlainText(), "a\nb\nc");
    EXPECT_EQ(painted_line_color(view, 3), QColor("#ffffff"));
    EXPECT_TRUE(view.isReadOnly());
    EXPECT_TRUE(view.textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST(ProtocolPage, ColumnsInTitledFramesAndEachButtonReachesItsAction) {
    test::BracketTexts texts;
    test::RecordingProtocolActions actions;
    ProtocolPage protocol({.texts = texts, .actions = actions});
    QWidget page;
    protocol.build(&page);
    ASSERT_NE(protocol.action_text(), nullptr);
    ASSERT_NE(protocol.log_text(), nullptr);
    auto* action_box = qobject_cast<QGroupBox*>(protocol.action_text()->parentWidget());
    auto* log_box = qobject_cast<QGroupBox*>(protocol.log_text()->parentWidget());
    ASSERT_NE(action_box, nullptr);
    ASSERT_NE(log_box, nullptr);
    EXPECT_EQ(action_box->title(), "<protocol_col_last_action>");
    EXPECT_EQ(log_box->title(), "<protocol_col_continuous>");
    EXPECT_EQ(action_box->layout()->contentsMargins(), QMargins(14, 18, 14, 14));

    for (const char* name :
         {"save_action_excerpt_button", "save_full_log_button", "clear_log_button"}) {
        auto* button = page.findChild<QPushButton*>(name);
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"save_action_excerpt", "save_full_log", "clear_log"}));
    EXPECT_EQ(page.findChild<QPushButton*>("clear_log_button")->text(), "<clear_log>");
}

class BadgeStrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // brand_font() is dereferenced below, so the font has to be loaded before the first test
        // of the suite runs.
        load_brand_font(std::filesystem::path(MQ_SOURCE_DIR) /
                        "assets/fonts/BricolageGrotesque-ExtraBold.ttf");
    }
    // Width of one pill at three times the size, as the strip measures it.
    static int pill_width(const QString& label) {
        const QFont font = *brand_font(30);
        // The numbers are in triple size: 30 is a 10 pixel font, 3 a tracking of 1 and 2 * 21 a
        // padding of 7 on each side.
        return static_cast<int>(std::lround(tracked_text_width(label, font, 3) + 2 * 21));
    }
};

TEST_F(BadgeStrip, WidthsFollowTheTrackedLabelsAndTheGaps) {
    ASSERT_FALSE(brand_font_family().isEmpty()) << "the shipped brand font loads";
    EXPECT_TRUE(render_feature_badge_strip({}, "design_dark", QColor("#0c1f38")).isNull());

    const QImage one = render_feature_badge_strip({{"PAKET", true}}, "plex", QColor("#1a1a1a"));
    // The strip is measured three times as large and then scaled down; the extra 1 is added before
    // dividing. A pill of 100 gives 101 / 3 = 33.67 and so 34.
    EXPECT_EQ(one.width(), std::lround((pill_width("PAKET") + 1) / 3.0));
    EXPECT_EQ(one.height(), 19);
    // A premium pill is filled with the accent colour.
    const QColor middle = one.pixelColor(one.width() / 2, 2);
    EXPECT_NEAR(middle.red(), 0xcc, 12);
    EXPECT_NEAR(middle.green(), 0x7b, 12);

    const std::vector<BadgeItem> items = {{"4K", false}, {"HDR10", false}, {"5.1", false}};
    const QImage three = render_feature_badge_strip(items, "windows_classic", QColor("#ffffff"));
    // Three pills have two gaps between them, 18 in triple size and thus 6 in the finished strip.
    const int wide = pill_width("4K") + pill_width("HDR10") + pill_width("5.1") + 2 * 18;
    EXPECT_EQ(three.width(), std::lround((wide + 1) / 3.0));
    // An outlined pill leaves its inside on the background.
    EXPECT_EQ(three.pixelColor(3, 9).name(), "#ffffff");
}

TEST_F(BadgeStrip, TitleBadgeOfAnEmptyTextIsAChipOfThePaddings) {
    const QImage chip = render_title_badge("", "design_dark", QColor("#0c1f38"));
    const QFontMetricsF metrics(*brand_font(57));
    EXPECT_EQ(chip.width(), 24);
    // 57 is the triple-size font and 36 the padding above and below together. The sum is rounded
    // to whole pixels before it is scaled down: 104.4 becomes 104, and 104 / 3 = 34.67 gives 35.
    EXPECT_EQ(chip.height(),
              std::lround(std::lround(metrics.ascent() + metrics.descent() + 36) / 3.0));
}

// page is declared last because it is built from texts, design and results; it is destroyed before
// them and before root.
class OverviewPageTest : public ::testing::Test {
protected:
    OverviewPageTest() : page({.texts = texts, .design = design, .results = results}) {
        root.resize(1200, 500);
        page.build(&root);
        // isVisible() is true only once the parents are shown, so the visibility checks need this
        // call.
        root.show();
    }
    test::BracketTexts texts;
    test::FixedDesign design;
    test::PlainResultsBlock results;
    QWidget root;
    OverviewPage page;
};

TEST_F(OverviewPageTest, InfoPanelRowsAndTheOptionalRows) {
    const auto& rows = page.rows();
    ASSERT_EQ(rows.size(), 6u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].alt, i % 2 == 0);
    EXPECT_EQ(rows[1].value->text(), "<none_dash>");
    EXPECT_FALSE(page.magika_cell()->isVisible());
    EXPECT_FALSE(page.magic_bytes_row_visible());

    // The keys with a leading underscore steer the display: the level picks the short text, here
    // the one for konform, and the badge list fills the badge label.
    nlohmann::ordered_json map = {{"Container", "Matroska"},
                                  {"Dauer", "00:01:00"},
                                  {"Typintegrität", "🟢 Matroska-Signatur passt"},
                                  {"_type_integrity_level", "konform"},
                                  {"_feature_badges", {{{"label", "4K"}, {"premium", true}}}}};
    page.set_video_info_map(map);
    EXPECT_EQ(rows[0].value->text(), "Matroska");
    EXPECT_EQ(rows[2].value->text(), "<none_dash>");
    EXPECT_TRUE(page.magic_bytes_row_visible());
    EXPECT_EQ(page.type_integrity_text_label()->text(), "<type_integrity_short_konform>");
    EXPECT_FALSE(page.magika_cell()->isVisible()) << "no Magika value: no Magika row";
    EXPECT_FALSE(page.badge_label()->pixmap().isNull());

    map["Magika"] = "🟡 mkv (0.61)";
    map["_magika_level"] = "hinweis";
    map.erase("_type_integrity_level");
    map.erase("_feature_badges");
    map["Typintegrität"] = "XY";  // no blank after the first character: shown whole
    page.set_video_info_map(map);
    EXPECT_TRUE(page.magika_cell()->isVisible());
    EXPECT_FALSE(page.magic_bytes_row_visible());
    EXPECT_EQ(page.type_integrity_text_label()->text(), "XY");
    EXPECT_TRUE(page.badge_label()->pixmap().isNull()) << "an empty list clears the row";

    // A rebuild shows the same again; the design decides the stripes.
    design.design = "windows_classic";
    QWidget other;
    page.build(&other);
    other.show();
    EXPECT_EQ(results.built, 2) << "each build holds a results block of its own";
    // The info map is not set again after the second build, so the page must have kept it.
    EXPECT_TRUE(page.magika_cell()->isVisible());
    EXPECT_EQ(page.rows()[0].value->text(), "Matroska");
    EXPECT_EQ(page.rows()[0].frame->palette().color(QPalette::Window).name(),
              zebra_palette("windows_classic").alt);
    EXPECT_EQ(page.rows()[1].frame->palette().color(QPalette::Window).name(), "#ffffff");
}

}  // namespace
}  // namespace mq::ui

namespace mq::ui {
namespace {

TEST(MenuIcons, GlyphsOfTheIconFontInTheDesignColourWithTheirPaddings) {
    const QPixmap classic = menu_icon(0xE713, QColor("#3a3a3a"), 4, 4);
    ASSERT_FALSE(classic.isNull()) << "the Debian icon font is installed";
    // Both sizes fit an 18 pixel square with the first padding added once to the width and the
    // second twice to the height: 18 + 4 by 18 + 2 * 4 is 22 x 26, and 18 + 10 by 18 + 2 * 8 is 28
    // x 34.
    EXPECT_EQ(classic.size(), QSize(22, 26));
    EXPECT_EQ(menu_icon(0xE713, QColor("#ffffff"), 10, 8).size(), QSize(28, 34));
    EXPECT_TRUE(menu_icon(0x1234, QColor("#ffffff"), 10, 8).isNull()) << "unmapped: no icon";
}

}  // namespace
}  // namespace mq::ui

// The header of the main window (tagline badge, tester action badge), the tester entry of the
// menu bar, the menus in each language and the pictures behind them.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QMenu>
#include <QMenuBar>
#include <QRawFont>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "core/texts.h"
#include "core/ui_state_machine.h"
#include "support/window_fakes.h"
#include "ui/kit/image_kit.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/badges.h"

namespace mq::ui {
namespace {

namespace fs = std::filesystem;

void load_shipped_fonts() {
    load_brand_font(fs::path(MQ_SOURCE_DIR) / "assets/fonts/BricolageGrotesque-ExtraBold.ttf");
    load_hook_font(fs::path(MQ_SOURCE_DIR) / "assets" / HOOK_FONT_FILE);
}

bool near(const QColor& a, const QColor& b, int tolerance = 10) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The badge width the drawing rules give, in final pixels.
int expected_badge_width(const ActionBadgeTexts& texts, double tile_w) {
    const QFont head = *brand_font(69);
    const QFont hook = *hook_font(36);
    const double head_w =
        tracked_text_width(texts.title1, head, 1.2) + tracked_text_width(texts.title2, head, 1.2);
    const double hook_w = QFontMetricsF(hook).horizontalAdvance(texts.hook) + 78;
    const int width = static_cast<int>((2 + tile_w + 12) * 3 + std::max(head_w, hook_w) + 42 +
                                       static_cast<int>(0.6 * 40 * 3) + 36);
    return static_cast<int>(std::lround(width / 3.0));
}

TEST(ActionBadge, LayoutColoursAndCrest) {
    load_shipped_fonts();
    const ActionBadgeTexts texts{"TESTER ", "AKTION", "Werde offizieller Mediqor-Tester"};
    const QImage plain = render_action_badge(texts, "design_dark", QColor("#0c1f38"));
    ASSERT_FALSE(plain.isNull()) << "the shipped fonts load";
    EXPECT_EQ(plain.height(), 44);
    EXPECT_EQ(plain.width(), expected_badge_width(texts, 40));
    // Without a crest the tile is an empty square in the tile colour.
    EXPECT_TRUE(near(plain.pixelColor(22, 22), QColor("#e0b056")));
    EXPECT_TRUE(near(plain.pixelColor(44, 3), QColor("#08152a"))) << "panel";
    // The call-to-action circle: accent around its chevron, which is drawn in the panel colour.
    const int circle_x = plain.width() - 12 - 24;
    EXPECT_TRUE(near(plain.pixelColor(circle_x + 4, 22), QColor("#e0b056")));
    EXPECT_TRUE(near(plain.pixelColor(circle_x + 13, 22), QColor("#08152a"), 40)) << "chevron tip";
    // The corners are rounded off onto the background.
    EXPECT_TRUE(near(plain.pixelColor(0, 0), QColor("#0c1f38"), 20));

    // A crest twice as wide as high gives a tile of 80 px; its faint glow does not count.
    QImage crest(120, 80, QImage::Format_ARGB32);
    crest.fill(QColor(255, 255, 255, 30));
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 100; ++x) crest.setPixelColor(x, y, QColor("#b00000"));
    EXPECT_EQ(crop_action_crest(crest).size(), QSize(80, 40));
    const QImage crested = render_action_badge(texts, "design_dark", QColor("#0c1f38"), crest);
    EXPECT_EQ(crested.width(), expected_badge_width(texts, 80));
    EXPECT_TRUE(near(crested.pixelColor(42, 22), QColor("#b00000")));
    EXPECT_TRUE(near(crested.pixelColor(3, 22), QColor("#e0b056"))) << "2 px of tile around it";

    const QImage classic = render_action_badge(texts, "windows_classic", QColor("#f0f0f0"));
    EXPECT_TRUE(near(classic.pixelColor(22, 22), QColor("#cda24a")));
    EXPECT_TRUE(near(classic.pixelColor(44, 3), QColor("#e6e6e6")));
}

// Chinese headings have no glyphs in the brand font: they come from Noto Sans CJK, glyph by
// glyph, and measure as that font does (no empty boxes).
TEST(ActionBadge, ShippedCrestDrawsTheSameBadgeAsTheFullPicture) {
    const fs::path assets = fs::path(MQ_SOURCE_DIR) / "assets";
    const QImage full(QString::fromStdString((assets / "Tester-Wappen_v2.png").string()));
    const QImage shipped(QString::fromStdString((assets / ACTION_CREST_FILE).string()));
    ASSERT_FALSE(full.isNull());
    ASSERT_FALSE(shipped.isNull()) << "scripts/render-tester-crest writes it";
    // The shipped file is what the reduction of the full picture gives, pixel for pixel (else
    // it is stale), and a fraction of its size.
    const QImage made = action_crest_from(full);
    EXPECT_EQ(shipped.convertToFormat(QImage::Format_ARGB32), made);
    EXPECT_LT(shipped.width() * shipped.height() * 20, full.width() * full.height());
    const ActionBadgeTexts texts{"TESTER ", "AKTION", "Werde offizieller Mediqor-Tester"};
    for (const char* design : {"design_dark", "plex", "windows_classic"}) {
        const QColor bg = action_badge_theme(design).panel;
        EXPECT_EQ(render_action_badge(texts, design, bg, crop_action_crest(shipped)),
                  render_action_badge(texts, design, bg, crop_action_crest(made)))
            << design;
    }
}

TEST(ActionBadge, ChineseGlyphsFallBackToNotoSansCjk) {
    load_shipped_fonts();
    const QString word = QString::fromUtf8("测试者计划");
    QFont noto("Noto Sans CJK SC");
    noto.setPixelSize(69);
    ASSERT_TRUE(QFontInfo(noto).family().startsWith("Noto Sans CJK")) << "Noto Sans CJK installed";
    const QFont head = *brand_font(69);
    const QRawFont bare(QString(MQ_SOURCE_DIR) + "/assets/fonts/BricolageGrotesque-ExtraBold.ttf",
                        69);
    ASSERT_TRUE(bare.isValid());
    EXPECT_FALSE(bare.supportsCharacter(word.toUcs4().front())) << "the brand font lacks it";
    EXPECT_NEAR(tracked_text_width(word, head, 0), QFontMetricsF(noto).horizontalAdvance(word),
                1.0);
    const QImage badge =
        render_action_badge({QString::fromUtf8("测试者"), QString::fromUtf8("计划"),
                             QString::fromUtf8("成为官方测试者")},
                            "plex", QColor("#1a1a1a"));
    ASSERT_FALSE(badge.isNull());
    EXPECT_EQ(badge.height(), 44);
}

TEST(RoundPanel, ExactSizeFillOutlineAndTooSmall) {
    EXPECT_TRUE(render_round_panel(1, 40, QColor("#ffffff"), QColor("#000000")).isNull());
    EXPECT_TRUE(render_round_panel(40, 1, QColor("#ffffff"), QColor("#000000")).isNull());
    const QImage panel = render_round_panel(101, 37, QColor("#14496e"), QColor("#0c1f38"));
    EXPECT_EQ(panel.size(), QSize(101, 37));
    EXPECT_TRUE(near(panel.pixelColor(50, 18), QColor("#14496e"), 2));
    EXPECT_TRUE(near(panel.pixelColor(0, 0), QColor("#0c1f38"), 6)) << "rounded corner";
    EXPECT_TRUE(near(panel.pixelColor(50, 0), QColor("#14496e"), 6)) << "straight edge";

    const QImage outlined =
        render_round_panel(60, 30, QColor("#ffffff"), QColor("#ffffff"), 8, QColor("#ff0000"), 2);
    EXPECT_TRUE(near(outlined.pixelColor(30, 0), QColor("#ff0000"), 40));
    EXPECT_TRUE(near(outlined.pixelColor(30, 15), QColor("#ffffff"), 2));
}

TEST(BgHex, PaintedBackgroundAsHexAndTheFallback) {
    QWidget widget;
    QPalette palette = widget.palette();
    palette.setColor(widget.backgroundRole(), QColor(0x12, 0xab, 0x0f));
    widget.setPalette(palette);
    EXPECT_EQ(bg_hex(&widget), "#12ab0f");
    EXPECT_EQ(bg_hex(nullptr), "#0c1f38");
}

struct HeaderFixture {
    std::mutex state_lock;
    core::UiStateMachine states{state_lock, {}};
    core::Texts texts{core::build_active_strings()};
    test::FixedDesign design;
    test::RecordingWindowActions actions;
    test::RecordingPages pages;
    test::RecordingMenuActions menu_actions;
    int tester_requests = 0;
    std::unique_ptr<MainWindow> window;

    explicit HeaderFixture(const std::string& language) {
        load_shipped_fonts();
        texts.set_language(language);
        pages.on_after_build = [this] { states.apply_ui_state(); };
        window = std::make_unique<MainWindow>(MainWindow::Deps{.texts = texts,
                                                               .design = design,
                                                               .actions = actions,
                                                               .pages = pages,
                                                               .menu = menu_actions},
                                              MainWindow::Options{});
        states.set_controls_applier([this](core::BusyState, const core::ControlStates& c) {
            window->apply_control_states(c);
        });
        QObject::connect(window.get(), &MainWindow::tester_requested,
                         [this] { ++tester_requests; });
        rebuild();
        window->show();
    }
    void rebuild() {
        window->build_menu();
        window->build_ui();
        QApplication::processEvents();  // a new frame in a shown window appears queued
    }
    QString tr(const char* key) const { return QString::fromStdString(texts.tr(key)); }
    QStringList bar_entries() const {
        QStringList entries;
        for (QAction* action : window->menu().menubar->actions())
            entries << action->text().trimmed().replace("&&", "&");
        return entries;
    }
    QStringList entries(QMenu* menu) const {
        QStringList labels;
        for (QAction* action : menu->actions())
            labels << (action->isSeparator() ? "-" : action->text().trimmed().replace("&&", "&"));
        return labels;
    }
};

// Settings is entry 0 of the application menu in every language; the tester entry, when
// visible, is the last entry of the menu bar, added once however often it is shown or the
// menu rebuilt, and removed alone.
TEST(TesterMenuEntry, MenusPerLanguageAndTheTesterEntryAddedOnce) {
    for (const char* language : {"de", "en", "zh"}) {
        SCOPED_TRACE(language);
        HeaderFixture f(language);
        EXPECT_EQ(f.bar_entries(), (QStringList{f.tr("menu"), f.tr("help")}));
        EXPECT_EQ(f.entries(f.window->menu().app_menu),
                  (QStringList{f.tr("settings"), "-", f.tr("quit")}));
        EXPECT_EQ(f.window->menu().settings_menu_index, 0);
        EXPECT_EQ(f.window->menu().settings_action()->text().trimmed(), f.tr("settings"));
        EXPECT_EQ(
            f.entries(f.window->menu().help_menu),
            (QStringList{f.tr("menu_about"), f.tr("menu_releases"), f.tr("menu_handbook"),
                         f.tr("menu_external_modules"), "-", f.tr("menu_donate"), "-",
                         f.tr("menu_support_pack"), "-", f.tr("menu_website"), f.tr("menu_eula")}));
        EXPECT_FALSE(f.window->menu().tester_menu_present());

        f.window->set_tester_visible(true);
        f.window->set_tester_visible(true);
        EXPECT_EQ(f.bar_entries(), (QStringList{f.tr("menu"), f.tr("help"), f.tr("menu_tester")}));
        f.rebuild();
        f.rebuild();
        EXPECT_EQ(f.bar_entries(), (QStringList{f.tr("menu"), f.tr("help"), f.tr("menu_tester")}));
        f.window->menu().menubar->actions().back()->trigger();
        EXPECT_EQ(f.tester_requests, 1);

        f.window->set_tester_visible(false);
        EXPECT_EQ(f.bar_entries(), (QStringList{f.tr("menu"), f.tr("help")}));
        EXPECT_FALSE(f.window->menu().tester_menu_present());
    }
    HeaderFixture german("de");
    german.window->set_tester_visible(true);
    EXPECT_EQ(german.bar_entries().back(), "Tester-Aktion");
}

// While the campaign is visible the header shows the clickable action badge instead of the
// tagline badge; when it turns invisible the tagline comes back. Both survive a rebuild.
TEST(HeaderBadges, TaglineOrActionBadgeAcrossRebuildsAndDesigns) {
    HeaderFixture f("en");
    QLabel* tagline = f.window->header_tagline_label();
    ASSERT_NE(tagline, nullptr);
    EXPECT_TRUE(tagline->isVisible());
    ASSERT_FALSE(tagline->pixmap().isNull()) << "the tagline is drawn as a title badge";
    EXPECT_TRUE(tagline->text().isEmpty());
    EXPECT_EQ(f.window->header_action_badge(), nullptr);

    f.window->set_tester_visible(true);
    QLabel* badge = f.window->header_action_badge();
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->pixmap().height(), 44);
    EXPECT_FALSE(f.window->header_tagline_label()->isVisible());
    QTest::mouseClick(badge, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(f.tester_requests, 1);

    // A rebuild in another design draws the badge again over the new background.
    const QImage dark = badge->pixmap().toImage();
    f.design.design = "windows_classic";
    f.rebuild();
    badge = f.window->header_action_badge();
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(f.window->header_tagline_label()->isVisible());
    EXPECT_TRUE(near(badge->pixmap().toImage().pixelColor(22, 22), QColor("#cda24a")));
    EXPECT_NE(badge->pixmap().toImage(), dark);

    f.window->set_tester_visible(false);
    EXPECT_EQ(f.window->header_action_badge(), nullptr);
    EXPECT_TRUE(f.window->header_tagline_label()->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f.window->findChild<QLabel*>("header_action_badge"), nullptr)
        << "the old badge is gone";
}

}  // namespace
}  // namespace mq::ui

/*
 * Checks the dashboard's drawn images by sampling pixels instead of comparing whole pictures. The
 * gauge tests read colours at given angles on its two rings, and the tile tests count pixels of
 * the success colour inside chosen rectangles. Both rely on near(), whose tolerance absorbs
 * smoothed edges. The line breaking of lists and the orb cache are checked mostly by exact
 * comparison. The sample positions are fixed pixel values, so a change of layout in the drawing
 * code has to be followed here.
 */
#include "campaign/ui/dashboard_images.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <cmath>

#include "ui/pages/badges.h"

namespace mq::campaign::ui {
namespace {

// Compares channel by channel with the limit included: at 12, a red of 100 matches 112 but not
// 113. Alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour at `degrees` clockwise from the top on a circle of `radius` px around the gauge's
// centre.
QColor at_angle(const QImage& image, double degrees, double radius) {
    // Image rows grow downwards, so the cosine is subtracted: 0 degrees lies straight above the
    // centre, and 90 degrees lies to its right at the same height.
    const double rad = degrees * M_PI / 180.0;
    const double c = GAUGE_SIZE / 2.0;
    return image.pixelColor(static_cast<int>(c + radius * std::sin(rad)),
                            static_cast<int>(c - radius * std::cos(rad)));
}

// Both radii fit a gauge with a half size of 46 px: 46 - 9 - 5 = 32 and 46 - 3 - 1.5 = 41.5. They
// must be worked out again if GAUGE_SIZE or an inset changes.
constexpr double SCORE_RING = 32.0;  // the middle of the 10 px ring inset by 9 px
constexpr double BONUS_RING = 41.5;  // inside the 3 px gold arc inset by 3 px

TEST(DashboardGauge, ScoreArcColourAndLength) {
    const DashboardColors colors = DashboardColors::for_design("design_dark");
    struct Case {
        long long score;
        QColor colour;
    };
    // The scores pin the colour steps: 30 is red, 50 is already amber, 99 is still amber and only
    // 100 turns green.
    for (const Case& c : {Case{30, QColor("#d94a45")}, Case{50, QColor("#f0a326")},
                          Case{99, QColor("#f0a326")}, Case{100, QColor("#25b15f")}}) {
        const QImage gauge = render_gauge(c.score, 0, colors, std::nullopt);
        ASSERT_EQ(gauge.size(), QSize(GAUGE_SIZE, GAUGE_SIZE));
        EXPECT_TRUE(near(at_angle(gauge, 5, SCORE_RING), c.colour)) << c.score;
        // One percent covers 3.6 degrees, so a score of 30 ends at 108 and one of 50 at 180. The
        // samples stay 8 degrees away from the end to miss its smoothed edge.
        const double end = 3.6 * c.score;
        // Close to a full circle the sample behind the end would wrap round to the coloured start:
        // for 99 it is 356.4 + 8 = 364.4, which is 4.4 degrees past the top.
        if (c.score < 95) {
            EXPECT_TRUE(near(at_angle(gauge, end + 8, SCORE_RING), colors.track)) << c.score;
        }
        EXPECT_TRUE(near(at_angle(gauge, end - 8, SCORE_RING), c.colour)) << c.score;
    }
    // Nothing coloured at 0 %: the whole ring is the track.
    const QImage empty = render_gauge(0, 0, colors, std::nullopt);
    for (int degrees : {5, 90, 180, 270, 355}) {
        EXPECT_TRUE(near(at_angle(empty, degrees, SCORE_RING), colors.track)) << degrees;
        // The wide tolerance makes this stricter, because even a colour roughly like gold fails.
        EXPECT_FALSE(near(at_angle(empty, degrees, BONUS_RING), GOLD, 40)) << degrees;
    }
}

TEST(DashboardGauge, BonusRingGrowsByAThirdPerText) {
    const DashboardColors colors = DashboardColors::for_design("plex");
    // One text: 120 degrees of gold, two 240, three the whole circle.
    for (int texts = 1; texts <= 3; ++texts) {
        const QImage gauge = render_gauge(10, texts / 3.0, colors, std::nullopt);
        // Each angle is the middle of one third, 60 degrees from the nearest border. With two
        // texts the gold ends at 240, so 60 and 180 are gold and 300 is not.
        for (int degrees : {60, 180, 300}) {
            const bool gold = degrees < 120 * texts;
            EXPECT_EQ(near(at_angle(gauge, degrees, BONUS_RING), GOLD, 40), gold)
                << texts << " texts at " << degrees;
        }
    }
}

TEST(DashboardGauge, NumberOnlyWithTheDisplayFont) {
    const DashboardColors colors = DashboardColors::for_design("windows_classic");
    // Counts the pixels close to the text colour in a box of 32 by 20 px around the centre, where
    // the number stands. Each match adds 1.
    auto ink = [&](const QImage& image) {
        int count = 0;
        for (int y = 36; y < 56; ++y) {
            for (int x = 30; x < 62; ++x) count += near(image.pixelColor(x, y), colors.fg, 60);
        }
        return count;
    };
    // This has to run with no font passed: the number is then left out, and not drawn in some
    // other font.
    EXPECT_EQ(ink(render_gauge(42, 0, colors, std::nullopt)), 0);
    mq::ui::load_brand_font(std::filesystem::path(MQ_SOURCE_DIR) / "assets" / "fonts" /
                            "BricolageGrotesque-ExtraBold.ttf");
    // The result is optional and exists only if the font file was loaded, so a missing file stops
    // the test here.
    const auto font = mq::ui::brand_font(18);
    ASSERT_TRUE(font);
    EXPECT_GT(ink(render_gauge(42, 0, colors, font)), 20);
}

TEST(DashboardTiles, SizesCountColourAndCheckCircle) {
    const DashboardColors colors = DashboardColors::for_design("design_dark");
    TileFonts fonts;
    auto success_pixels = [](const QImage& image, QRect area) {
        int count = 0;
        // The bottom and right of a QRect are its last row and column, hence the <=. A rectangle
        // at 353 with width 14 covers 353 to 366.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                count += near(image.pixelColor(x, y), SUCCESS, 20);
            }
        }
        return count;
    };
    const TileText small{QStringLiteral("Prüfungen"), QStringLiteral("Ziel: 20"), {}};
    // Whether the goal is met comes in as a flag; the target is only a label. The unmet tile must
    // not contain a single pixel of the success colour.
    const QImage open = render_tile(small, 7, false, false, colors, fonts);
    const QImage met = render_tile(small, 21, true, false, colors, fonts);
    ASSERT_EQ(open.size(), QSize(TILE_SMALL_W, TILE_SMALL_H));
    EXPECT_EQ(success_pixels(open, open.rect()), 0);
    EXPECT_GT(success_pixels(met, QRect(30, 15, 62, 28)), 15);  // the number
    EXPECT_GT(success_pixels(met, QRect(20, 66, 90, 14)), 30);  // the check circle

    const TileText wide{QStringLiteral("Container"), QStringLiteral("Ziel: 4"),
                        QStringLiteral("avi, mkv, mp4, ts")};
    const QImage one_line = render_tile(wide, 4, true, true, colors, fonts);
    EXPECT_EQ(one_line.size(), QSize(TILE_WIDE_W, 64));
    EXPECT_GT(success_pixels(one_line, QRect(353, 33, 14, 14)), 40);
    // A dash in place of the list still takes up one line, so the height stays at 64.
    const QImage dash = render_tile({wide.label, wide.target, QStringLiteral("\u2014")}, 0, false,
                                    true, colors, fonts);
    EXPECT_EQ(dash.height(), 64);
    EXPECT_EQ(success_pixels(dash, dash.rect()), 0);
    // A list too long for one line makes the tile taller by 14 px per further line.
    QString many;
    for (int i = 0; i < 40; ++i)
        many += (i ? QStringLiteral(", ") : QString()) + "codec" + QString::number(i);
    const QImage tall = render_tile({wide.label, wide.target, many}, 40, true, true, colors, fonts);
    EXPECT_GT(tall.height(), 64);
    // The height is 12 + 38 px plus 14 per line: one line gives 64, two give 78. The remainder
    // shows that only whole lines were added, whatever their number.
    EXPECT_EQ((tall.height() - 12 - 38) % 14, 0);
}

TEST(DashboardTiles, WrapCsv) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    // Measured with the same font as the cases, so the expected break after "aa, bb" holds
    // whatever the real glyph widths are.
    const double ab_width = QFontMetricsF(font).horizontalAdvance(QStringLiteral("aa, bb"));
    struct Case {
        QString text;
        std::optional<QFont> font;
        double width;
        QStringList lines;
    };
    const Case cases[] = {
        {QStringLiteral("avi, mkv, mp4, ts"), font, 1000, {QStringLiteral("avi, mkv, mp4, ts")}},
        {QStringLiteral("aa, bb, cc"), font, ab_width + 1, {"aa, bb", "cc"}},
        {QStringLiteral("aa, , bb"), font, 1000, {"aa, bb"}},  // empty pieces dropped
        {QStringLiteral("\u2014"), font, 1000, {QStringLiteral("\u2014")}},
        {QStringLiteral(", "), font, 1000, {QStringLiteral(", ")}},           // no pieces: the text
        {QStringLiteral("aaaaaaaaaaaa, b"), font, 5, {"aaaaaaaaaaaa", "b"}},  // too wide alone
        {QStringLiteral("aa, bb, cc"), std::nullopt, 1, {"aa, bb, cc"}},      // nothing measured
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrap_csv(c.text, c.font, c.width), c.lines) << c.text.toStdString();
    }
}

TEST(DashboardOrbs, CachedPerLevelAndSizeUnknownIsGrey) {
    OrbCache orbs(QColor("#0c1f38"));
    const QImage grey = orbs.orb("grau", 16);
    ASSERT_EQ(grey.size(), QSize(16, 16));
    // An unknown level draws the same picture as the grey one but gets a cache entry of its own.
    EXPECT_EQ(orbs.orb("???", 16), grey);
    EXPECT_NE(orbs.orb("gruen", 16), grey);
    orbs.orb("gruen", 16);
    EXPECT_EQ(orbs.size(), 3u);
    EXPECT_TRUE(orbs.orb("rot", 0).isNull());
    EXPECT_EQ(orbs.size(), 4u);  // the failure is remembered too
    // The size is part of the key, so the null image kept for rot at 0 px does not stand in the
    // way of the one at 16 px.
    EXPECT_TRUE(near(orbs.orb("rot", 16).pixelColor(8, 8), QColor("#d94a45"), 40));
}

}  // namespace
}  // namespace mq::campaign::ui

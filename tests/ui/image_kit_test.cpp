/*
 * Checks the drawing helpers on small images built in memory, whose expected pixels can be worked
 * out by hand. Flat areas are compared by exact colour, while filtered edges, blurs and text get
 * bounds or tolerances, because rounding and font metrics decide their last digits. Results are
 * mostly read through one helper that brings an image to a common pixel format first. The cases
 * share no state, but those using QFont need a QGuiApplication to exist.
 */
#include "ui/kit/image_kit.h"

#include <gtest/gtest.h>

#include <QFont>

namespace mq::ui {
namespace {

// Converting to ARGB32 gives the caller unpremultiplied channels, whatever format the tested
// function returned. fromRgba keeps the alpha; building a QColor straight from the QRgb would drop
// it and make each pixel look opaque.
QColor pixel(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

// The green and blue channels of the first colour tell cutting from rounding: 209.76 must become
// 0xd1 (209) and 107.58 must become 0x6b (107), where rounding would give 0xd2 and 0x6c.
TEST(ImageKit, ColourBlendDropsTheFraction) {
    // 0xf0 * 0.78 + 255 * 0.22 = 243.3, 0xc5 * 0.78 + 56.1 = 209.76, 0x42 * 0.78 + 56.1 = 107.58
    EXPECT_EQ(blend_toward_white(QColor("#f0c542"), 0.22).name(), "#f3d16b");
    EXPECT_EQ(blend_toward_black(QColor("#25b15f"), 0.22).name(),
              QColor(28, 138, 74).name());  // 37*.78=28.86, 177*.78=138.06, 95*.78=74.1
    // A share of 2.0 overshoots the second colour and must stop there.
    EXPECT_EQ(blend_colors(QColor("#000000"), QColor("#ffffff"), 2.0).name(), "#ffffff");
}

TEST(ImageKit, LanczosReductionKeepsFlatColoursAndTransparentEdgesClean) {
    QImage flat(60, 30, QImage::Format_ARGB32);
    flat.fill(QColor("#3a7bd5"));
    const QImage small = lanczos_resize(flat, QSize(12, 6));
    ASSERT_EQ(small.size(), QSize(12, 6));
    // An average over equal pixels is that same pixel, so a changed colour would mean filter
    // weights that do not add up to 1, above all at the two corners, where part of the filter
    // hangs over the border.
    for (QPoint p : {QPoint(0, 0), QPoint(6, 3), QPoint(11, 5)})
        EXPECT_EQ(pixel(small, p.x(), p.y()).name(), "#3a7bd5");

    // Opaque red beside full transparency: the reduced edge is partly transparent red, never a
    // dark fringe from averaging with transparent black.
    QImage edge(40, 40, QImage::Format_ARGB32);
    edge.fill(Qt::transparent);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 20; ++x) edge.setPixel(x, y, qRgba(255, 0, 0, 255));
    // The scale is 40 / 8 = 5, so the colour edge at x = 20 falls exactly between reduced columns
    // 3 and 4. Column 4 covers source columns 20 to 24, which are transparent, and gets its alpha
    // only from the filter reaching further left.
    const QImage reduced = lanczos_resize(edge, QSize(8, 8));
    const QColor fringe = pixel(reduced, 4, 4);
    ASSERT_GT(fringe.alpha(), 0);
    ASSERT_LT(fringe.alpha(), 255);
    // Red stays near 255 only if colours are weighted by their alpha. Otherwise it would sink
    // along with the alpha. The small margin covers rounding when a low alpha is divided out
    // again.
    EXPECT_GE(fringe.red(), 250);
    EXPECT_EQ(pixel(reduced, 7, 4).alpha(), 0);
}

TEST(ImageKit, LanczosEnlargesAndKeepsTheDevicePixelRatio) {
    QImage source(4, 4, QImage::Format_ARGB32);
    source.fill(Qt::white);
    source.setDevicePixelRatio(2.0);
    const QImage big = lanczos_resize(source, QSize(16, 16));
    EXPECT_EQ(big.size(), QSize(16, 16));
    EXPECT_EQ(big.devicePixelRatio(), 2.0);
    EXPECT_EQ(pixel(big, 8, 8).name(), "#ffffff");
}

TEST(ImageKit, GaussianBlurSpreadsAPointSymmetricallyAndKeepsItsWeight) {
    QImage image(41, 41, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(20, 20, qRgba(255, 255, 255, 255));
    for (int y = 17; y <= 23; ++y)  // a small block so rounding does not eat the spread weight
        for (int x = 17; x <= 23; ++x) image.setPixel(x, y, qRgba(255, 255, 255, 255));
    gaussian_blur(image, 3.0);
    long total = 0;
    for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) total += qAlpha(image.pixel(x, y));
    // The block holds 7 * 7 = 49 opaque pixels, 12495 in alpha, and 3 percent allows about 375 of
    // rounding loss. It ends 17 pixels from each border, so hardly any weight can leave the image.
    EXPECT_NEAR(static_cast<double>(total), 49.0 * 255.0, 49.0 * 255.0 * 0.03);
    EXPECT_EQ(qAlpha(image.pixel(14, 20)), qAlpha(image.pixel(26, 20)));
    EXPECT_EQ(qAlpha(image.pixel(20, 14)), qAlpha(image.pixel(20, 26)));
    EXPECT_LT(qAlpha(image.pixel(20, 20)), 255);
    EXPECT_GT(qAlpha(image.pixel(14, 20)), 0);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
}

TEST(ImageKit, CropToAlphaAndBlend) {
    QImage image(20, 10, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixel(3, 2, qRgba(0, 0, 0, 255));
    image.setPixel(15, 7, qRgba(0, 0, 0, 40));
    // Both corner points belong to the rectangle: 15 - 3 + 1 = 13 wide and 7 - 2 + 1 = 6 high, the
    // size the crop must have.
    EXPECT_EQ(alpha_bounding_box(image), QRect(QPoint(3, 2), QPoint(15, 7)));
    EXPECT_EQ(alpha_bounding_box(image, 50), QRect(3, 2, 1, 1));
    EXPECT_EQ(crop_to_alpha(image).size(), QSize(13, 6));
    QImage empty(5, 5, QImage::Format_ARGB32);
    empty.fill(Qt::transparent);
    EXPECT_TRUE(crop_to_alpha(empty).isNull());

    QImage black(4, 4, QImage::Format_ARGB32), white(4, 4, QImage::Format_ARGB32);
    black.fill(Qt::black);
    white.fill(Qt::white);
    const QColor mid = pixel(blend_images(black, white, 0.5), 1, 1);
    EXPECT_NEAR(mid.red(), 128, 1);
    EXPECT_EQ(pixel(blend_images(black, white, 0.0), 1, 1).name(), "#000000");
}

TEST(ImageKit, CharactersAreCodePointsAndTrackingAddsBetweenThem) {
    const QString text = QString::fromUtf8("a\U0001F600b");
    // The emoji takes two UTF-16 units, so size() counts 4 where a reader sees 3 characters.
    EXPECT_EQ(text.size(), 4);
    EXPECT_EQ(code_point_count(text), 3);
    EXPECT_EQ(code_points(text).at(1), QString::fromUtf8("\U0001F600"));

    QFont font("DejaVu Sans");
    font.setPixelSize(20);
    const auto glyphs = measure_tracked_text("AVA", font);
    ASSERT_EQ(glyphs.size(), 3U);
    EXPECT_GT(glyphs[0].advance, 0);
    EXPECT_FALSE(glyphs[1].ink.isEmpty());
    const qreal plain = glyphs[0].advance + glyphs[1].advance + glyphs[2].advance;
    // Three letters have two gaps, 2 * 3.0 = 6; nothing is added after the last one.
    EXPECT_DOUBLE_EQ(tracked_text_width("AVA", font, 3.0), plain + 6.0);
    const QRectF ink = tracked_text_ink("AVA", font, 3.0);
    EXPECT_LT(ink.top(), 0);  // above the base line
    EXPECT_GT(ink.width(), plain * 0.8);

    QImage canvas(120, 40, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setPen(Qt::black);
    draw_tracked_text(painter, QPointF(2, 28), "AVA", font, 3.0);
    painter.end();
    // The limit of 60 leaves out faint antialiased pixels, one reason why the drawn width only has
    // to come within 3 pixels of the measured one.
    const QRect drawn = alpha_bounding_box(canvas, 60);
    EXPECT_NEAR(drawn.width(), ink.width(), 3.0);
}

TEST(ImageKit, DotIsOpaqueOnItsBackgroundAtTheDevicePixelRatio) {
    const QImage dot =
        render_dot_image(QColor("#27ae60"), QColor("#1b6e3a"), 14, QColor("#0c1f38"));
    ASSERT_EQ(dot.size(), QSize(14, 14));
    EXPECT_FALSE(dot.hasAlphaChannel() && pixel(dot, 0, 0).alpha() < 255);
    EXPECT_EQ(pixel(dot, 0, 0).name(), "#0c1f38");
    EXPECT_EQ(pixel(dot, 7, 7).name(), "#27ae60");
    const QImage sharp = render_dot_image(QColor("#27ae60"), QColor("#1b6e3a"), 14, QColor());
    EXPECT_EQ(pixel(sharp, 0, 0).name(), "#ffffff");  // no valid colour: white
    const QImage hidpi =
        render_dot_image(QColor("#27ae60"), QColor("#1b6e3a"), 14, QColor("#ffffff"), 2.0);
    EXPECT_EQ(hidpi.size(), QSize(28, 28));
    EXPECT_EQ(hidpi.devicePixelRatio(), 2.0);
}

TEST(ImageKit, OrbIsShadedWithALightRimAndTransparentCorners) {
    const QImage orb = render_status_orb(QColor("#25b15f"), QColor("#176b39"));
    ASSERT_EQ(orb.size(), QSize(28, 28));
    EXPECT_EQ(pixel(orb, 0, 0).alpha(), 0);
    EXPECT_EQ(pixel(orb, 27, 27).alpha(), 0);
    const QColor centre = pixel(orb, 16, 18);  // below the highlight
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_GT(centre.green(), centre.red());
    // The rim just inside the ring is lighter than the centre.
    const QColor inner_rim = pixel(orb, 14, 22);
    EXPECT_GT(inner_rim.lightness(), centre.lightness());
    const QImage hidpi = render_status_orb(QColor("#25b15f"), QColor("#176b39"), 28, 3.0);
    EXPECT_EQ(hidpi.size(), QSize(84, 84));
}

TEST(ImageKit, RoundedPanelHasRoundCornersAndAFlatInside) {
    const QImage panel =
        render_rounded_panel(QSize(60, 30), 8.0, QColor("#142c50"), QColor(), QColor());
    ASSERT_EQ(panel.size(), QSize(60, 30));
    EXPECT_EQ(pixel(panel, 0, 0).alpha(), 0);
    EXPECT_EQ(pixel(panel, 30, 15).name(), "#142c50");
    // The middle of the top row lies clear of both corner arcs. A shape drawn half a pixel off
    // would leave it partly transparent.
    EXPECT_EQ(pixel(panel, 30, 0).alpha(), 255);
}

}  // namespace
}  // namespace mq::ui

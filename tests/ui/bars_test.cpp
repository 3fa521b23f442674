/*
 * Checks the bars in two ways: the width and span functions against fixed numbers, and the widgets
 * by grabbing them into an image and looking for pixels of an exact colour. No event loop is run
 * here; the tests call start() and then tick() by hand, so the position after a given number of
 * ticks is exact and can be compared without tolerance.
 */
#include "ui/kit/bars.h"

#include <gtest/gtest.h>

#include <QImage>

namespace mq::ui {
namespace {

QColor at(const QImage& image, int x, int y) {
    return QColor::fromRgb(image.pixel(x, y));
}

// Counts exact colour matches in row `y`, so blended edge pixels are left out.
int filled_columns(const QImage& image, const QColor& fill, int y) {
    int n = 0;
    for (int x = 0; x < image.width(); ++x) n += at(image, x, y) == fill ? 1 : 0;
    return n;
}

TEST(Bars, PixelRules) {
    struct Case {
        int width;
        double percent;
        int progress, meter;
    };
    // Progress rounds halves to the even number, the meter cuts off: 10 px at 25 % is 2.5 and
    // gives 2 and 2, while 35 % is 3.5 and gives 4 and 3. Percentages outside 0 to 100 are
    // clamped.
    for (const Case& c : {Case{10, 25, 2, 2}, Case{10, 35, 4, 3}, Case{10, 15, 2, 1},
                          Case{10, 100.4, 10, 10}, Case{10, -3, 0, 0}, Case{10, 150, 10, 10},
                          Case{10, 0, 0, 0}, Case{0, 50, 0, 0}, Case{200, 99.9, 200, 199}}) {
        EXPECT_EQ(progress_fill_width(c.width, c.percent), c.progress)
            << c.width << " " << c.percent;
        EXPECT_EQ(meter_fill_width(c.width, c.percent), c.meter) << c.width << " " << c.percent;
    }
    EXPECT_EQ(activity_block_width(300), 90);
    EXPECT_EQ(activity_block_width(100), 36);
    // Slides in from the left, crosses, leaves at the right, starts again.
    EXPECT_EQ(activity_block_span(300, 12), (std::pair{0, 12}));
    // The offset is the block's right edge: 150 - 90 = 60. At 390 = 300 + 90 the block has just
    // left, so 402 wraps to 12.
    EXPECT_EQ(activity_block_span(300, 150), (std::pair{60, 150}));
    EXPECT_EQ(activity_block_span(300, 380), (std::pair{290, 300}));
    EXPECT_EQ(activity_block_span(300, 390), (std::pair{0, 0}));
    EXPECT_EQ(activity_block_span(300, 402), (std::pair{0, 12}));
}

TEST(Bars, ProgressCanvasDrawsTheRoundedFillOnly) {
    ProgressCanvas canvas(32);
    canvas.resize(10, 32);
    const QColor fill(PROGRESS_FILL_COLOR);
    canvas.set_percent(25);
    EXPECT_EQ(filled_columns(canvas.grab().toImage(), fill, 5), 2);
    canvas.set_percent(35);
    EXPECT_EQ(filled_columns(canvas.grab().toImage(), fill, 5), 4);
    canvas.set_percent(-5);
    EXPECT_EQ(filled_columns(canvas.grab().toImage(), fill, 5), 0);
}

TEST(Bars, MeterShowsTheLightTrackInItsOutlineAndTheFillOverIt) {
    MeterBar bar(8);
    bar.resize(40, 8);
    bar.set_value(0);
    QImage empty = bar.grab().toImage();
    EXPECT_EQ(at(empty, 20, 4), QColor(METER_TRACK_COLOR));
    EXPECT_EQ(at(empty, 20, 0), QColor(METER_OUTLINE_COLOR));
    EXPECT_EQ(at(empty, 20, 7), QColor(METER_TRACK_COLOR));  // the bottom edge lies outside
    bar.set_value(150, QColor("#d9534f"));
    EXPECT_EQ(filled_columns(bar.grab().toImage(), QColor("#d9534f"), 4), 40);
    // Without a colour the call goes back to the default fill; 50 % of 40 px is 20.
    bar.set_value(50);
    const QImage half = bar.grab().toImage();
    EXPECT_EQ(filled_columns(half, QColor(METER_FILL_COLOR), 4), 20);
    EXPECT_EQ(at(half, 30, 4), QColor(METER_TRACK_COLOR));
}

TEST(Bars, DiagnosticPulseBouncesOverAtLeast200Px) {
    DiagnosticPulse pulse(36);
    pulse.resize(150, 36);
    pulse.start();
    EXPECT_EQ(pulse.path_width(), 200);
    EXPECT_EQ(pulse.block_width(), 80);
    EXPECT_EQ(pulse.x(), 4.0);  // the first tick runs at once
    // start() left x at 4; 29 more steps of 4 give 120.
    for (int i = 0; i < 29; ++i) pulse.tick();
    EXPECT_EQ(pulse.x(), 120.0);  // 200 - 80: turned at the right end
    EXPECT_EQ(pulse.direction(), -1);
    pulse.tick();
    EXPECT_EQ(pulse.x(), 116.0);
    pulse.stop();
    pulse.tick();
    EXPECT_EQ(pulse.x(), 116.0);

    DiagnosticPulse wide(36);
    wide.resize(600, 36);
    wide.start();
    EXPECT_EQ(wide.block_width(), 200);
}

TEST(Bars, ActivityBarStopsOnItsOwnWhenThePrecheckEnds) {
    bool running = true;
    ActivityBar bar(7);
    bar.resize(300, 7);
    bar.set_running_check([&] { return running; });
    bar.start();
    EXPECT_EQ(bar.offset(), 12);
    bar.tick();
    EXPECT_EQ(bar.offset(), 24);
    // Only the 24 columns that have slid in are drawn, not the block's 90.
    const QImage drawn = bar.grab().toImage();
    EXPECT_EQ(filled_columns(drawn, QColor(ACTIVITY_BLOCK_COLOR), 3), 24);
    running = false;
    // The tick itself asks the running check and ends the animation; no stop() is called.
    bar.tick();
    EXPECT_FALSE(bar.active());
    EXPECT_EQ(filled_columns(bar.grab().toImage(), QColor(ACTIVITY_BLOCK_COLOR), 3), 0);
}

}  // namespace
}  // namespace mq::ui

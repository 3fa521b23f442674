/*
 * Paints horizontal bars as plain filled rectangles and animates two of them. Free functions turn
 * a canvas width and a percentage or offset into pixel columns, so that arithmetic needs no
 * widget, while the widgets hold the current value and ask for a repaint when it changes. The
 * animated bars rearm a single-shot timer at the end of their own tick, so clearing the active
 * flag breaks the chain.
 */
#include "ui/kit/bars.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

// NaN is caught first because std::clamp would pass it through, and converting NaN to int is
// undefined.
double clamp_percent(double percent) {
    if (std::isnan(percent)) return 0.0;
    return std::clamp(percent, 0.0, 100.0);
}

void mark_as_canvas(QWidget* widget, int height) {
    widget->setFixedHeight(height);
    widget->setProperty(STYLE_PROPERTY, "Canvas");
    widget->setAttribute(Qt::WA_StyledBackground, true);
}

}  // namespace

// A width of 0 counts as 1, so a full bar that has no width yet reports 1 px.
int progress_fill_width(int width, double percent) {
    width = std::max(width, 1);
    return static_cast<int>(std::nearbyint(width * clamp_percent(percent) / 100.0));
}

int meter_fill_width(int width, double percent) {
    width = std::max(width, 1);
    return static_cast<int>(std::floor(clamp_percent(percent) / 100.0 * width));
}

// Integer arithmetic: a 200 px canvas gives 60, while 100 px gives 30 and is raised to 36.
int activity_block_width(int canvas_width) {
    return std::max(std::max(canvas_width, 1) * 30 / 100, 36);
}

std::pair<int, int> activity_block_span(int canvas_width, int offset) {
    const int w = std::max(canvas_width, 1);
    const int b = activity_block_width(w);
    const int travel = w + b;
    // The second modulo keeps the position in 0..travel-1 for negative offsets too. On a 200 px
    // canvas the block is 60 and travel 260: offset 12 shows 0..12, offset 240 shows 180..200, and
    // offset 260 wraps to an empty span.
    const int position = ((offset % travel) + travel) % travel;
    const int left = std::max(position - b, 0);
    const int right = std::min(position, w);
    if (right <= left) return {0, 0};
    return {left, right};
}

ProgressCanvas::ProgressCanvas(int height, QWidget* parent) : QWidget(parent) {
    mark_as_canvas(this, height);
}

void ProgressCanvas::set_percent(double percent) {
    // NaN differs from itself, so storing it would defeat the equality check below. Other values
    // are kept unclamped; the limit is applied when the fill width is calculated.
    percent = std::isnan(percent) ? 0.0 : percent;
    if (percent == percent_) return;
    percent_ = percent;
    update();
}

void ProgressCanvas::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);  // the trough: the design's input background
    const int fill = fill_width();
    if (fill <= 0) return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, fill, std::max(height(), 1)), QColor(PROGRESS_FILL_COLOR));
}

MeterBar::MeterBar(int height, QWidget* parent) : QWidget(parent) {
    setFixedHeight(height);
}

void MeterBar::set_value(double percent, const QColor& color) {
    percent = std::isnan(percent) ? 0.0 : percent;
    if (percent == percent_ && color == color_) return;
    percent_ = percent;
    color_ = color;
    update();
}

void MeterBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = std::max(width(), 1);
    const int h = std::max(height(), 12);
    painter.fillRect(QRect(0, 0, w, h), QColor(METER_TRACK_COLOR));
    painter.setPen(QColor(METER_OUTLINE_COLOR));
    // A one-pixel pen paints one pixel beyond the rectangle's size, hence the minus 1. The fill
    // comes afterwards and covers the outline where they overlap.
    painter.drawRect(QRect(0, 0, w - 1, h - 1));
    const int fill = fill_width();
    if (fill > 0) painter.fillRect(QRect(0, 0, fill, h), color_);
}

DiagnosticPulse::DiagnosticPulse(int height, QWidget* parent) : QWidget(parent) {
    mark_as_canvas(this, height);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &DiagnosticPulse::tick);
}

void DiagnosticPulse::start() {
    stop();
    path_w_ = std::max(width(), 200);
    path_h_ = std::max(height(), 18);
    block_w_ = std::max(path_w_ / 3, 80);
    x_ = 0.0;
    direction_ = 1;
    active_ = true;
    update();
    tick();
}

void DiagnosticPulse::stop() {
    timer_.stop();
    active_ = false;
    update();
}

// Moves one step and turns round at the ends. With a path of 300 the block is 100 wide, so x runs
// from 0 to 200 and the direction flips on the 50th tick.
void DiagnosticPulse::tick() {
    if (!active_) return;
    double next = x_ + direction_ * 4;
    if (next + block_w_ >= path_w_) {
        next = path_w_ - block_w_;
        direction_ = -1;
    } else if (next <= 0) {
        next = 0;
        direction_ = 1;
    }
    x_ = next;
    update();
    timer_.start(TICK_MS);
}

void DiagnosticPulse::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!active_) return;
    QPainter painter(this);
    painter.fillRect(QRectF(x_, 0, block_w_, path_h_), QColor(DIAGNOSTIC_BLOCK_COLOR));
}

ActivityBar::ActivityBar(int height, QWidget* parent) : QWidget(parent) {
    mark_as_canvas(this, height);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ActivityBar::tick);
}

void ActivityBar::start() {
    stop();
    active_ = true;
    tick();
}

void ActivityBar::stop() {
    timer_.stop();
    active_ = false;
    offset_ = 0;
    update();
}

void ActivityBar::tick() {
    if (!active_) return;
    // Without a check the bar runs until stop(). When the check ends it, the offset stays as it
    // was, whereas stop() sets it back to 0.
    if (still_running_ && !still_running_()) {
        active_ = false;
        update();
        return;
    }
    offset_ += STEP_PX;
    update();
    timer_.start(TICK_MS);
}

void ActivityBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!active_) return;
    const auto [left, right] = activity_block_span(width(), offset_);
    if (right <= left) return;
    QPainter painter(this);
    painter.fillRect(QRect(left, 0, right - left, std::max(height(), 2)),
                     QColor(ACTIVITY_BLOCK_COLOR));
}

}  // namespace mq::ui

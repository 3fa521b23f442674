/*
 * Draws a horizontal bar by filling a share of its width from the left over a background that
 * comes from the style sheet.
 */
#include "ui/kit/bar_canvas.h"

#include <QPainter>
#include <algorithm>

#include "ui/kit/theme.h"

namespace mq::ui {

BarCanvas::BarCanvas(int height, QColor fill, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)) {
    setFixedHeight(height);
    setProperty(STYLE_PROPERTY, "Canvas");
    setAttribute(Qt::WA_StyledBackground, true);
}

void BarCanvas::set_fraction(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == fraction_) return;
    fraction_ = fraction;
    update();
}

void BarCanvas::set_fill(QColor fill) {
    fill_ = std::move(fill);
    update();
}

void BarCanvas::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (fraction_ <= 0.0) return;
    QPainter painter(this);
    // Adding 0.5 rounds to the nearest pixel: a width of 200 at 0.333 gives 66.6, drawn as 67.
    painter.fillRect(QRect(0, 0, static_cast<int>(width() * fraction_ + 0.5), height()), fill_);
}

}  // namespace mq::ui

#pragma once

#include <QColor>
#include <QWidget>

namespace mq::ui {

// A borderless drawing surface on the design's input background that shows one filled share
// from the left (progress bar, meter bars).
class BarCanvas : public QWidget {
    Q_OBJECT
public:
    BarCanvas(int height, QColor fill, QWidget* parent = nullptr);

    void set_fraction(double fraction);  // clamped to 0..1
    double fraction() const { return fraction_; }
    void set_fill(QColor fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0.0;
    QColor fill_;
};

}  // namespace mq::ui

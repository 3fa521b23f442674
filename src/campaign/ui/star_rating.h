#pragma once

#include <QColor>
#include <QFrame>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace mq::campaign::ui {

// The value holder of a star rating, shareable between the widget and its owner (the dashboard
// restores a draft into it). It holds whatever it was given; the widget reads it as 0..5.
struct RatingVariable {
    QVariant value{0};
};

// A row of five clickable stars for one feedback axis: 1..5, 0 meaning "not rated yet". The
// pointer over a star previews that rating; a click sets it and calls `command`. The colours
// come from the caller.
class StarRating : public QFrame {
    Q_OBJECT
public:
    // The filled and the outlined star of DejaVu Sans, which every desktop here carries.
    static constexpr char16_t STAR = u'\u2605';
    static constexpr char16_t STAR_OUTLINE = u'\u2606';
    static constexpr const char* STAR_FAMILY = "DejaVu Sans";

    struct Options {
        QColor bg;
        QColor fg_on;
        QColor fg_off;
        int size = 18;
        std::function<void()> command;
        std::shared_ptr<RatingVariable> variable;  // a fresh one holding 0 when null
    };

    StarRating(QWidget* parent, Options options);

    // The variable's content as a whole number clamped to 0..5; 0 when it is empty or no number.
    int get() const;
    // Stores the value clamped to 0..5 (an empty value counts as 0) and repaints; no callback.
    void set(const QVariant& value);
    void set(int value) { set(QVariant(value)); }

    const std::shared_ptr<RatingVariable>& variable() const { return variable_; }
    QLabel* star(int n) const { return stars_.at(static_cast<std::size_t>(n - 1)); }
    // How many stars show the filled glyph now (the preview included).
    int lit() const { return lit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _set(int n);
    void _paint(int lit);

    std::shared_ptr<RatingVariable> variable_;
    QColor fg_on_;
    QColor fg_off_;
    std::function<void()> command_;
    std::vector<QLabel*> stars_;
    int lit_ = 0;
    int size_ = 18;
};

}  // namespace mq::campaign::ui

#pragma once

#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

namespace mq::ui {

// Where a tooltip of `size` opens for the pointer at `pointer` on a screen of `screen` size:
// 14 px right of and 18 px below the pointer, flipped to the other side of the pointer where it
// would come closer than 4 px to the right or bottom edge, and never closer than 4 px to the
// left or top edge.
QPoint tooltip_position(QPoint pointer, QSize size, QSize screen);

// The lines a tooltip shows `text` in: broken at blanks where a line would pass `wrap` px, and a
// word longer than that (a file name without blanks) broken where it reaches the edge.
QStringList tooltip_lines(const QString& text, const QFont& font, int wrap);

// The tooltip window: borderless, above other windows, the text on #1f1f1f in #e6e6e6, as wide
// as its longest line up to `wrap` px, 8 by 6 px padding, a 1 px border.
class TooltipWindow : public QLabel {
    Q_OBJECT
public:
    TooltipWindow(const QString& text, int wrap);
    void place_at(QPoint pointer);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int wrap_;
};

// A hover tooltip on one widget, opened at once on entry when its text is not empty, following
// the pointer, closed on leaving. The text may change at any time; it is read at the next entry.
class HoverTooltip : public QObject {
    Q_OBJECT
public:
    HoverTooltip(QWidget* widget, QString text, int wrap);
    ~HoverTooltip() override { close_window(); }
    void set_text(const QString& text) { text_ = text; }
    QString text() const { return text_; }
    TooltipWindow* window() const { return window_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void close_window();
    QString text_;
    int wrap_;
    QPointer<TooltipWindow> window_;
};

// `_attach_tooltip`: gives the widget a hover tooltip (kept as its child); nothing for no widget.
HoverTooltip* attach_tooltip(QWidget* widget, const QString& text, int wrap = 380);
// The hover tooltip of a widget, when it has one.
HoverTooltip* hover_tooltip_of(QWidget* widget);

// One tooltip for a whole card: entry on the card or any widget inside it opens it (or moves
// it), leaving schedules the close after 80 ms, which the next entry within the card cancels,
// so moving between the card's widgets keeps it open without flicker.
class CardTooltip : public QObject {
    Q_OBJECT
public:
    static constexpr int HIDE_DELAY_MS = 80;
    CardTooltip(QWidget* frame, int wrap = 380);
    ~CardTooltip() override { hide_now(); }

    // An empty text closes an open tooltip at once.
    void set_text(const QString& text);
    QString text() const { return text_; }
    TooltipWindow* window() const { return window_; }
    bool hide_pending() const { return hide_timer_.isActive(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_at(QPoint pointer);
    void hide_now();
    QPointer<QWidget> frame_;
    QString text_;
    int wrap_;
    QPointer<TooltipWindow> window_;
    QTimer hide_timer_;
};

}  // namespace mq::ui

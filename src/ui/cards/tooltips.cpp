/*
 * Lays plain text out into wrapped lines and shows it in a borderless window that follows the
 * pointer. The line list, the window's size and its painting all go through the same layout
 * routine, so they agree on where lines break. Two event filters drive the window: the one for a
 * single widget closes it on leaving, the one for a card starts a timer that a new entry stops.
 * Both hold the window through a QPointer, because it deletes itself when closed, and both return
 * false so that the watched widgets still get their events.
 */
#include "ui/cards/tooltips.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

// No screen contains the point when it lies in a gap between monitors, so the primary screen
// stands in, and a fixed size when there is no screen at all.
QSize screen_size_at(QPoint pointer) {
    if (QScreen* screen = QGuiApplication::screenAt(pointer)) return screen->size();
    if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->size();
    return {1920, 1080};
}

// The casts are valid only for these two event types. Any other type gives no value, and the
// callers then ask QCursor for the position.
std::optional<QPoint> pointer_of(QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            return static_cast<QEnterEvent*>(event)->globalPosition().toPoint();
        case QEvent::MouseMove:
            return static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        default:
            return std::nullopt;
    }
}

// Padding and border count on both sides in sizeHint(), 2 * (8 + 1) = 18 px in width and 2 * (6 +
// 1) = 14 px in height, while paintEvent() shifts the text by 9 and 7 px. The two have to keep
// using the same values.
constexpr int kPadX = 8;
constexpr int kPadY = 6;
constexpr int kBorder = 1;

// The text laid out line by line below each other, as the tooltip draws it.
struct LaidOutText {
    // A QTextLayout cannot be copied, so the vector holds pointers.
    std::vector<std::unique_ptr<QTextLayout>> paragraphs;
    // The widest line's natural width, not the wrap width: a short text gets a narrow window.
    qreal width = 0;
    qreal height = 0;
};

// QTextLayout does not break at '\n' by itself, so each paragraph gets its own layout. An empty
// paragraph still yields one line, which keeps blank lines visible.
LaidOutText lay_out(const QString& text, const QFont& font, int wrap) {
    LaidOutText out;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& paragraph : text.split('\n')) {
        auto layout = std::make_unique<QTextLayout>(paragraph, font);
        layout->setTextOption(option);
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            // The width comes first, since setting it decides where the line breaks and so how
            // high and wide it is.
            line.setLineWidth(wrap);
            // The height runs on across paragraphs, so all layouts can be drawn from one common
            // origin.
            line.setPosition(QPointF(0, out.height));
            out.height += line.height();
            out.width = std::max(out.width, line.naturalTextWidth());
        }
        layout->endLayout();
        out.paragraphs.push_back(std::move(layout));
    }
    return out;
}

// Covers the whole subtree as it is at this moment; widgets added later are not watched. Without
// mouse tracking, move events arrive only while a button is held.
void watch_tree(QWidget* root, QObject* filter) {
    root->installEventFilter(filter);
    root->setMouseTracking(true);
    for (QWidget* child : root->findChildren<QWidget*>()) {
        child->installEventFilter(filter);
        child->setMouseTracking(true);
    }
}

}  // namespace

// Example: pointer (1900, 1070), size 200 x 50, screen 1920 x 1080. x = 1914 would end at 2114,
// past 1916, so it flips to 1900 - 200 - 14 = 1686; y = 1088 flips to 1070 - 50 - 12 = 1008. The
// clamp to 4 comes after the flip, so a tooltip too large for either side keeps its top left
// corner visible.
QPoint tooltip_position(QPoint pointer, QSize size, QSize screen) {
    int x = pointer.x() + 14;
    int y = pointer.y() + 18;
    if (x + size.width() > screen.width() - 4) x = pointer.x() - size.width() - 14;
    if (x < 4) x = 4;
    if (y + size.height() > screen.height() - 4) y = pointer.y() - size.height() - 12;
    if (y < 4) y = 4;
    return {x, y};
}

QStringList tooltip_lines(const QString& text, const QFont& font, int wrap) {
    QStringList lines;
    const LaidOutText laid_out = lay_out(text, font, wrap);
    for (const auto& layout : laid_out.paragraphs)
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            // textStart() counts from the start of the line's own paragraph, not of the whole
            // text.
            lines << layout->text().mid(line.textStart(), line.textLength());
        }
    return lines;
}

TooltipWindow::TooltipWindow(const QString& text, int wrap)
    : QLabel(text, nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      wrap_(wrap) {
    setObjectName("mq_tooltip");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    setFont(ui_font(9));
    // Comes after setFont(), because sizeHint() measures with the current font.
    adjustSize();
}

// Rounds up so that a fraction of a pixel cuts nothing off: a text 100.2 px wide gives 101 + 18 =
// 119.
QSize TooltipWindow::sizeHint() const {
    const LaidOutText laid_out = lay_out(text(), font(), wrap_);
    return {static_cast<int>(std::ceil(laid_out.width)) + 2 * (kPadX + kBorder),
            static_cast<int>(std::ceil(laid_out.height)) + 2 * (kPadY + kBorder)};
}

void TooltipWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor("#1f1f1f"));  // the border has the background's colour
    painter.setPen(QColor("#e6e6e6"));
    const LaidOutText laid_out = lay_out(text(), font(), wrap_);
    for (const auto& layout : laid_out.paragraphs)
        layout->draw(&painter, QPointF(kPadX + kBorder, kPadY + kBorder));
}

void TooltipWindow::place_at(QPoint pointer) {
    move(tooltip_position(pointer, sizeHint().expandedTo(size()), screen_size_at(pointer)));
}

HoverTooltip::HoverTooltip(QWidget* widget, QString text, int wrap)
    : QObject(widget), text_(std::move(text)), wrap_(wrap) {
    // hover_tooltip_of() finds the tooltip by this name, so the two strings must stay equal.
    setObjectName("mq_hover_tooltip");
    widget->installEventFilter(this);
    widget->setMouseTracking(true);
}

bool HoverTooltip::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            if (!text_.isEmpty() && !window_) {
                window_ = new TooltipWindow(text_, wrap_);
                window_->place_at(pointer_of(event).value_or(QCursor::pos()));
                window_->show();
            }
            break;
        case QEvent::MouseMove:
            if (window_) window_->place_at(pointer_of(event).value_or(QCursor::pos()));
            break;
        case QEvent::Leave:
        // A widget that is hidden or destroyed under the pointer must not leave its tooltip
        // standing.
        case QEvent::Hide:
        case QEvent::Destroy:
            close_window();
            break;
        default:
            break;
    }
    return false;
}

void HoverTooltip::close_window() {
    if (window_) window_->close();
    // Closing deletes the window later, from the event loop, so the pointer is cleared by hand and
    // the next entry can open a new one at once.
    window_ = nullptr;
}

// A widget keeps one tooltip: a repeated call only replaces the text, and `wrap` counts only when
// the tooltip is created.
HoverTooltip* attach_tooltip(QWidget* widget, const QString& text, int wrap) {
    if (!widget) return nullptr;
    if (HoverTooltip* existing = hover_tooltip_of(widget)) {
        existing->set_text(text);
        return existing;
    }
    return new HoverTooltip(widget, text, wrap);
}

// Looks at direct children only, so the tooltip of a nested widget is not taken for this one's.
HoverTooltip* hover_tooltip_of(QWidget* widget) {
    return widget ? widget->findChild<HoverTooltip*>("mq_hover_tooltip", Qt::FindDirectChildrenOnly)
                  : nullptr;
}

CardTooltip::CardTooltip(QWidget* frame, int wrap) : QObject(frame), frame_(frame), wrap_(wrap) {
    hide_timer_.setSingleShot(true);
    connect(&hide_timer_, &QTimer::timeout, this, &CardTooltip::hide_now);
    connect(frame, &QObject::destroyed, this, &CardTooltip::hide_now);
    watch_tree(frame, this);
}

void CardTooltip::set_text(const QString& text) {
    text_ = text;
    if (text_.isEmpty()) {
        hide_timer_.stop();
        hide_now();
    } else if (window_) {
        // An open window takes the new text in place and is measured again; with none open, the
        // text waits for the next entry.
        window_->setText(text_);
        window_->adjustSize();
    }
}

bool CardTooltip::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            hide_timer_.stop();
            show_at(pointer_of(event).value_or(QCursor::pos()));
            break;
        case QEvent::Leave:
            // Starting a running timer restarts it, so the delay counts from the latest leave.
            hide_timer_.start(HIDE_DELAY_MS);
            break;
        case QEvent::MouseMove:
            if (window_) window_->place_at(pointer_of(event).value_or(QCursor::pos()));
            break;
        default:
            break;
    }
    return false;
}

void CardTooltip::show_at(QPoint pointer) {
    if (text_.isEmpty()) return;
    if (!window_) {
        window_ = new TooltipWindow(text_, wrap_);
        window_->place_at(pointer);
        window_->show();
        return;
    }
    window_->place_at(pointer);
}

void CardTooltip::hide_now() {
    // A countdown still running would otherwise close a window opened after this one.
    hide_timer_.stop();
    if (window_) window_->close();
    window_ = nullptr;
}

}  // namespace mq::ui

/*
 * Shows five star labels in a row and turns mouse events on them into a rating from 0 to 5. The
 * constructor builds the labels and paints the value already held by the shared variable; the
 * event filter then previews on enter, restores on leave and stores on a left click. The number of
 * lit stars and the stored value are kept apart, so a preview leaves the rating alone. Writing
 * into the shared variable directly does not repaint the stars, whereas set() does both.
 */
#include "campaign/ui/star_rating.h"

#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <optional>

namespace mq::campaign::ui {

namespace {

int clamp_rating(long long value) {
    return static_cast<int>(std::clamp<long long>(value, 0, 5));
}

// A whole number from the variable's content: an integer text, or a decimal cut to its whole
// part; nothing for anything else.
std::optional<long long> whole_number(const QVariant& value) {
    // Missing, null and blank content counts as 0 rather than as unreadable. The text "4.7" fails
    // as an integer, parses as a decimal and is cut to 4. The clamp to a million either way comes
    // before the cast, because a double outside the range of long long has no defined conversion.
    if (!value.isValid() || value.isNull()) return 0;
    const QString text = value.toString().trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    const long long whole = text.toLongLong(&ok);
    if (ok) return whole;
    const double real = text.toDouble(&ok);
    if (ok && std::isfinite(real)) return static_cast<long long>(std::clamp(real, -1e6, 1e6));
    return std::nullopt;
}

}  // namespace

StarRating::StarRating(QWidget* parent, Options options)
    : QFrame(parent),
      variable_(options.variable ? std::move(options.variable)
                                 : std::make_shared<RatingVariable>()),
      fg_on_(options.fg_on),
      fg_off_(options.fg_off),
      command_(std::move(options.command)) {
    setObjectName(QStringLiteral("star_rating"));
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, options.bg);
    setPalette(pal);
    setStyleSheet(
        QStringLiteral("QFrame#star_rating, QFrame#star_rating QLabel { background: %1; }")
            .arg(options.bg.name()));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QFont font(QString::fromLatin1(STAR_FAMILY));
    size_ = std::max(1, options.size);
    font.setPointSize(size_);
    for (int n = 1; n <= 5; ++n) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("star_%1").arg(n));
        label->setFont(font);
        label->setCursor(Qt::PointingHandCursor);
        label->setContentsMargins(0, 0, 6, 0);
        label->installEventFilter(this);
        row->addWidget(label);
        stars_.push_back(label);
    }
    row->addStretch(1);
    // Painting comes last because _paint indexes all five labels.
    _paint(get());
}

int StarRating::get() const {
    const std::optional<long long> whole = whole_number(variable_->value);
    return whole ? clamp_rating(*whole) : 0;
}

void StarRating::set(const QVariant& value) {
    const std::optional<long long> whole = whole_number(value);
    variable_->value = whole ? clamp_rating(*whole) : 0;
    _paint(get());
}

void StarRating::_set(int n) {
    set(n);
    // set() has stored the value and repainted by now, so a command that calls get() reads the new
    // rating.
    if (!command_) return;
    try {
        command_();
    } catch (...) {
        // The rating stands whatever the listener does.
    }
}

void StarRating::_paint(int lit) {
    lit_ = std::clamp(lit, 0, 5);
    for (int i = 0; i < 5; ++i) {
        const bool on = i < lit_;
        QLabel* label = stars_[static_cast<std::size_t>(i)];
        label->setText(QString(QChar(on ? STAR : STAR_OUTLINE)));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, on ? fg_on_ : fg_off_);
        label->setPalette(pal);
        label->setStyleSheet(QStringLiteral("color: %1;").arg((on ? fg_on_ : fg_off_).name()));
    }
}

bool StarRating::eventFilter(QObject* watched, QEvent* event) {
    // The labels are stored from left to right, so the index plus one is the rating: the third
    // label, index 2, gives 3. A left press is consumed by returning true; enter, leave and the
    // other buttons still reach the base class.
    const auto it = std::find(stars_.begin(), stars_.end(), watched);
    if (it == stars_.end()) return QFrame::eventFilter(watched, event);
    const int n = static_cast<int>(it - stars_.begin()) + 1;
    switch (event->type()) {
        case QEvent::Enter:
            _paint(n);
            break;
        case QEvent::Leave:
            _paint(get());
            break;
        case QEvent::MouseButtonPress:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                _set(n);
                return true;
            }
            break;
        default:
            break;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace mq::campaign::ui

/*
 * Replaces the status emoji at the start of a quality value with a painted dot, and shortens
 * headings to a pixel width. Both the text and the dot functions recognise an emoji through
 * quality_dot_colors, so a value loses its emoji exactly when a dot can be drawn for it.
 */
#include "ui/cards/status_dots.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>

#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

constexpr char32_t kVariationSelector = 0xFE0F;

struct DotRow {
    char32_t emoji;
    const char* fill;
    const char* outline;
};

constexpr DotRow kDots[] = {
    {0x1F7E2, "#25b15f", "#176b39"}, {0x1F7E1, "#c8a400", "#7a6200"},
    {0x1F7E0, "#d06500", "#7a3900"}, {0x1F534, "#c03030", "#7a1a1a"},
    {0x26AA, "#888888", "#555555"},  {0x26AB, "#3c3c3c", "#1a1a1a"},
};

// Falls back to white for a missing widget or an invalid palette colour, so the dot always has a
// background to be rendered on.
QColor background_of(const QWidget* widget) {
    if (!widget) return QColor(Qt::white);
    const QColor color = widget->palette().color(widget->backgroundRole());
    return color.isValid() ? color : QColor(Qt::white);
}

}  // namespace

std::optional<DotColors> quality_dot_colors(char32_t emoji) {
    for (const DotRow& row : kDots)
        if (row.emoji == emoji) return DotColors{QColor(row.fill), QColor(row.outline)};
    return std::nullopt;
}

QString _quality_text_without_emoji(const QString& value) {
    // Works on whole code points, because most of these emoji take two UTF-16 units in a QString.
    const QList<uint> points = value.toUcs4();
    if (points.isEmpty() || !quality_dot_colors(points.front())) return value;
    // Index 0 is the emoji. For the points 1F7E0, FE0F, blank, "B" the index moves from 1 to 2 to
    // 3, and "B" remains; an emoji alone leaves an empty string.
    qsizetype i = 1;
    if (i < points.size() && points[i] == kVariationSelector) ++i;
    while (i < points.size() && points[i] == ' ') ++i;
    const QList<uint> rest = points.mid(i);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(rest.constData()), rest.size());
}

void _draw_quality_dot(QLabel* label, const QString& value) {
    if (!label) return;
    // Read before the loop changes any palette, so label, parent and dot all get the same colour.
    const QColor background = background_of(label->parentWidget());
    for (QWidget* widget : {static_cast<QWidget*>(label), label->parentWidget()}) {
        if (!widget) continue;
        widget->setAutoFillBackground(true);
        QPalette palette = widget->palette();
        palette.setColor(widget->backgroundRole(), background);
        widget->setPalette(palette);
    }
    const QList<uint> points = value.toUcs4();
    const auto colors = points.isEmpty() ? std::nullopt : quality_dot_colors(points.front());
    if (!colors) {
        label->setPixmap(QPixmap());
        return;
    }
    label->setPixmap(QPixmap::fromImage(render_dot_image(colors->fill, colors->outline, 14,
                                                         background, label->devicePixelRatioF())));
}

QString file_heading_text(const QString& title, const QString& year) {
    return year.isEmpty() ? title : title + " (" + year + ")";
}

QFont heading_font() {
    return ui_font(12, "bold");
}

// Drops one character at a time from the end and measures each candidate. For "Abc def" the first
// try is "Abc de …"; at four characters the trailing blank is removed, giving "Abc …".
QString _truncate_heading_to_fit(const QString& text, int max_pixels) {
    const QFontMetrics metrics(heading_font());
    if (text.isEmpty() || metrics.horizontalAdvance(text) <= max_pixels) return text;
    const QStringList characters = code_points(text);
    const QString ellipsis = QString::fromUtf8("\u2026");
    for (qsizetype i = characters.size() - 1; i >= 1; --i) {
        QString start = characters.mid(0, i).join(QString());
        while (start.endsWith(' ')) start.chop(1);
        const QString candidate = start + " " + ellipsis;
        if (metrics.horizontalAdvance(candidate) <= max_pixels) return candidate;
    }
    // Returned without being measured, so it can be wider than a very small limit.
    return ellipsis;
}

}  // namespace mq::ui

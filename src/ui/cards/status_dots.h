#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <optional>

class QLabel;

namespace mq::ui {

struct DotColors {
    QColor fill;
    QColor outline;
};

// The dot colours of the status emoji that start quality values (🟢 🟡 🟠 🔴 ⚪ ⚫).
std::optional<DotColors> quality_dot_colors(char32_t emoji);

// The value without its leading status emoji, one following variation selector and the blanks
// after them; other values unchanged.
QString _quality_text_without_emoji(const QString& value);

// Shows the dot of the value's leading status emoji on the label, drawn on the background of
// the label's parent (white when it cannot be read), which label and parent take over; a value
// without such an emoji leaves the label empty.
void _draw_quality_dot(QLabel* label, const QString& value);

// The font the overview's heading is drawn and shortened in: Segoe UI 12 bold.
QFont heading_font();

// The heading of the overview: "title (year)", or the title alone.
QString file_heading_text(const QString& title, const QString& year);
// The text shortened to `max_pixels` in the heading font: the longest start
// that fits with its trailing blanks removed, a blank and "…"; "…" alone when none fits.
QString _truncate_heading_to_fit(const QString& text, int max_pixels = 320);

}  // namespace mq::ui

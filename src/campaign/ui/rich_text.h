#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <functional>
#include <vector>

class QTextBrowser;
class QWidget;

namespace mq::campaign::ui {

// The campaign's small inline markup: "**bold**" and "[[link]]". The earliest next mark wins;
// its enclosed text is the shortest possible (one character at least) within one line. Marks
// do not nest, and a mark without its closing pair shows literally.
struct RichSpan {
    enum class Kind { Plain, Bold, Link };
    Kind kind = Kind::Plain;
    QString text;
    bool operator==(const RichSpan&) const = default;
};
std::vector<RichSpan> parse_markup(const QString& markup);
// The markup with every mark replaced by its enclosed text.
QString markup_plain_text(const QString& markup);

// Text rows for the markup at a wrap width of `width_chars` digit widths: per line of the plain
// text its width over the wrap width rounded up (at least 1), summed (at least 1).
int richtext_rows(const QString& markup, const QFont& font, int width_chars);

struct RichTextStyle {
    QFont font;
    QColor fg, fg_strong, bg, link;
    int width_chars = 58;
};

// A read-only text showing the markup: bold parts in the strong colour, links underlined in the
// link colour with the hand cursor; a click on any link calls `on_link`. Not reachable with Tab.
QTextBrowser* build_richtext(QWidget* parent, const QString& markup, const RichTextStyle& style,
                             std::function<void()> on_link);

}  // namespace mq::campaign::ui

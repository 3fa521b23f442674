/*
 * Turns a small markup, ** for bold and [[ ]] for links, into a read-only text view of fixed size.
 * parse_markup cuts the string into spans with the help of mark_at; build_richtext writes them
 * into the document, and richtext_rows measures the same text without its marks. The view has no
 * scroll bars, so its height is worked out here once the text is in place.
 */
#include "campaign/ui/rich_text.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "campaign/ui/window_kit.h"

namespace mq::campaign::ui {

namespace {

// Opening and closing marks must stay two characters long, because parse_markup strips them with
// fixed offsets.
struct Mark {
    QLatin1StringView open, close;
    RichSpan::Kind kind;
};

const Mark MARKS[] = {{QLatin1StringView("**"), QLatin1StringView("**"), RichSpan::Kind::Bold},
                      {QLatin1StringView("[["), QLatin1StringView("]]"), RichSpan::Kind::Link}};

// The mark that starts at `at`, with the end of its closing pair; nothing when none does.
bool mark_at(const QString& text, qsizetype at, RichSpan::Kind& kind, qsizetype& end) {
    for (const Mark& mark : MARKS) {
        if (!QStringView(text).mid(at).startsWith(mark.open)) continue;
        const qsizetype inner = at + mark.open.size();
        // Searching from inner + 1 demands at least one character between the marks, so four
        // asterisks in a row stay plain text.
        const qsizetype close = text.indexOf(mark.close, inner + 1);
        if (close < 0) continue;
        // A pair has to close on its own line; a bold or link span therefore contains no line
        // break.
        const qsizetype line_end = text.indexOf(QLatin1Char('\n'), inner);
        if (line_end >= 0 && line_end < close) continue;
        kind = mark.kind;
        end = close + mark.close.size();
        return true;
    }
    return false;
}

}  // namespace

// Characters outside a mark collect in plain, which is flushed before each marked span and at the
// end. In "a **b** c" the mark starts at 2 and ends at 7, so the span is mid(4, 1), the letter b,
// and reading goes on at 7. An unclosed mark comes out as literal text, and marks inside a span
// are not parsed again.
std::vector<RichSpan> parse_markup(const QString& markup) {
    std::vector<RichSpan> spans;
    QString plain;
    qsizetype at = 0;
    while (at < markup.size()) {
        RichSpan::Kind kind{};
        qsizetype end = 0;
        if (!mark_at(markup, at, kind, end)) {
            plain.append(markup.at(at));
            ++at;
            continue;
        }
        if (!plain.isEmpty()) spans.push_back({RichSpan::Kind::Plain, plain});
        plain.clear();
        spans.push_back({kind, markup.mid(at + 2, end - at - 4)});
        at = end;
    }
    if (!plain.isEmpty()) spans.push_back({RichSpan::Kind::Plain, plain});
    return spans;
}

QString markup_plain_text(const QString& markup) {
    QString plain;
    for (const RichSpan& span : parse_markup(markup)) plain += span.text;
    return plain;
}

// Divides the width of each line by the wrap width and rounds up: 700 pixels at a wrap of 348 give
// 3 rows. An empty line still counts as one.
int richtext_rows(const QString& markup, const QFont& font, int width_chars) {
    const QFontMetricsF metrics(font);
    const double wrap = std::max(1.0, width_chars * metrics.horizontalAdvance(QLatin1Char('0')));
    if (!(wrap > 0)) return std::max<int>(2, static_cast<int>(markup.count(QLatin1Char('\n'))) + 2);
    int rows = 0;
    for (const QString& line : markup_plain_text(markup).split(QLatin1Char('\n'))) {
        rows += std::max(1, static_cast<int>(std::ceil(metrics.horizontalAdvance(line) / wrap)));
    }
    return std::max(1, rows);
}

QTextBrowser* build_richtext(QWidget* parent, const QString& markup, const RichTextStyle& style,
                             std::function<void()> on_link) {
    auto* view = new QTextBrowser(parent);
    view->setObjectName(QStringLiteral("richtext"));
    view->setFont(style.font);
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::NoFocus);
    // With link opening off, a click only emits anchorClicked instead of making the browser load
    // the address.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    view->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->viewport()->setCursor(Qt::ArrowCursor);
    view->setStyleSheet(QStringLiteral("QTextBrowser { background: %1; color: %2; border: none; }")
                            .arg(style.bg.name(), style.fg.name()));
    QTextDocument* doc = view->document();
    doc->setDocumentMargin(0);
    doc->setDefaultFont(style.font);

    QTextCursor cursor(doc);
    QTextBlockFormat block;
    block.setBottomMargin(3);
    cursor.setBlockFormat(block);
    QTextCharFormat plain;
    plain.setForeground(style.fg);
    plain.setFont(style.font);
    for (const RichSpan& span : parse_markup(markup)) {
        QTextCharFormat format = plain;
        if (span.kind == RichSpan::Kind::Bold) {
            format.setFontWeight(QFont::Bold);
            format.setForeground(style.fg_strong);
        } else if (span.kind == RichSpan::Kind::Link) {
            format.setAnchor(true);
            // The address only makes the text clickable; the handler below ignores it and runs
            // on_link for each link.
            format.setAnchorHref(QStringLiteral("privacy:"));
            format.setForeground(style.link);
            format.setFontUnderline(true);
        }
        // Line breaks start new blocks, each with the space below it.
        const QStringList lines = span.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0) cursor.insertBlock(block, plain);
            cursor.insertText(lines[i], format);
        }
    }
    QObject::connect(view, &QTextBrowser::anchorClicked, view,
                     [on_link = std::move(on_link)](const QUrl&) {
                         if (!on_link) return;
                         // Qt does not support exceptions leaving a slot, so they are stopped
                         // here.
                         try {
                             on_link();
                         } catch (...) {
                         }
                     });

    const QFontMetrics metrics(style.font);
    const int width = std::max(1, style.width_chars * metrics.horizontalAdvance(QLatin1Char('0')));
    view->setFixedWidth(width);
    // The document needs its width before its size is measured, since the wrapping and thus the
    // height depend on it.
    doc->setTextWidth(width);
    const int blocks = doc->blockCount();
    const int by_rows =
        richtext_rows(markup, style.font, style.width_chars) * metrics.lineSpacing() + blocks * 3;
    // Word wrapping can need a row more than the estimate: the laid-out height wins then.
    const int laid_out = static_cast<int>(std::ceil(doc->size().height()));
    // With 3 rows of 15 pixels and 2 blocks the estimate is 45 + 6 = 51; a laid-out height of 66
    // wins and the view becomes 68 high.
    view->setFixedHeight(std::max(by_rows, laid_out) + 2);
    return view;
}

}  // namespace mq::campaign::ui

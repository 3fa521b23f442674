/*
 * Shows protocol text in a read-only editor and paints the stripes behind it. Text enters either
 * as a whole, replacing the document, or as an entry added at its end; both log paths then scroll
 * down, while the last-action path returns to the top. Painting keeps no list of lines: it takes
 * each visible block's number from the document, so stripes stay right after any change of text.
 */
#include "ui/pages/protocol_view.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>

#include "qtbridge/qt_text.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

QString joined(const std::vector<std::string>& entries) {
    QString text;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) text += '\n';
        text += to_qt(entries[i]);
    }
    return text;
}

}  // namespace

ProtocolView::ProtocolView(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setFont(mono_font(10));
    setUndoRedoEnabled(false);
    set_zebra_colors(base_, alt_);
}

void ProtocolView::set_zebra_colors(const QColor& base, const QColor& alt) {
    base_ = base;
    alt_ = alt;
    // The base colour also goes into the palette, so the area below the last line, where no stripe
    // is painted, has it too.
    QPalette p = palette();
    p.setColor(QPalette::Base, base_);
    setPalette(p);
    viewport()->update();
}

int ProtocolView::line_count() const {
    // An empty document still holds one block, so the block count alone would report 1 for an
    // empty pane.
    return document()->isEmpty() ? 0 : document()->blockCount();
}

QRectF ProtocolView::line_rect(int line) const {
    const QTextBlock block = document()->findBlockByNumber(line - 1);
    if (!block.isValid()) return {};
    return blockBoundingGeometry(block).translated(contentOffset());
}

void ProtocolView::render_entries(const std::vector<std::string>& entries) {
    setPlainText(joined(entries));
    scroll_to_end();
}

void ProtocolView::append_entry(const std::string& entry) {
    // Read-only mode stops the user's edits, not those made through a cursor. This one is separate
    // from the visible cursor, which moves only in scroll_to_end, where a selection is dropped.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // insertText turns every line break into a block separator: one block per logical line.
    cursor.insertText(document()->isEmpty() ? to_qt(entry) : '\n' + to_qt(entry));
    scroll_to_end();
}

void ProtocolView::set_text_from_start(const std::string& text) {
    setPlainText(to_qt(text));
    moveCursor(QTextCursor::Start);
    verticalScrollBar()->setValue(0);
}

void ProtocolView::scroll_to_end() {
    moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void ProtocolView::paintEvent(QPaintEvent* event) {
    // The stripes go down before the base class draws the text, or they would cover it. The inner
    // scope ends this painter before the base class opens its own on the same viewport.
    if (!document()->isEmpty()) {
        QPainter painter(viewport());
        const QPointF offset = contentOffset();
        const int width = viewport()->width();
        const int bottom = viewport()->height();
        for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
            const QRectF r = blockBoundingGeometry(block).translated(offset);
            if (r.top() > bottom) break;
            painter.fillRect(QRectF(0, r.top(), width, r.height()),
                             stripe_color(block.blockNumber() + 1));
        }
    }
    QPlainTextEdit::paintEvent(event);
}

}  // namespace mq::ui

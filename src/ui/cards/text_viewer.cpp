/*
 * Opens a read-only text window with a row of buttons and optional line stripes. The text goes
 * through _insert_with_emoji_coloring, which swaps known emoji for coloured font symbols; the
 * stripes are then laid over the finished document. The window is shown without waiting for the
 * user, so its buttons act through stored callbacks.
 */
#include "ui/cards/text_viewer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "ui/kit/theme.h"
#include "ui/kit/zebra_palette.h"

namespace mq::ui {
namespace {

struct Symbol {
    char32_t emoji;
    const char* replacement;  // UTF-8
    const char* color;
};

// The round emoji share one bullet and differ only in colour; the last three have their own
// symbols. An emoji without a row here is inserted unchanged.
constexpr Symbol kSymbols[] = {
    {0x1F7E2, "\u25CF", "#25b15f"}, {0x1F7E1, "\u25CF", "#c8a400"}, {0x1F7E0, "\u25CF", "#d06500"},
    {0x1F534, "\u25CF", "#c03030"}, {0x26AA, "\u25CF", "#888888"},  {0x26AB, "\u25CF", "#3c3c3c"},
    {0x2705, "\u2714", "#25b15f"},  {0x274C, "\u2717", "#c03030"},  {0x26A0, "\u26A0", "#d06500"},
};

const Symbol* symbol_of(char32_t c) {
    for (const Symbol& s : kSymbols)
        if (s.emoji == c) return &s;
    return nullptr;
}

}  // namespace

// Appends at the end of the document. Ordinary characters are collected into a run and inserted
// together; each known emoji ends the run and is inserted with its own format. "a", U+2705, "b"
// becomes three insertions: plain "a", a green U+2714, plain "b".
void _insert_with_emoji_coloring(QTextEdit* text_widget, const QString& text, int base_font_size) {
    if (!text_widget) return;
    QTextCursor cursor(text_widget->document());
    cursor.movePosition(QTextCursor::End);
    // Taken before anything is inserted and passed with each plain run, so text after a symbol
    // does not inherit its bold, coloured format.
    const QTextCharFormat plain = cursor.charFormat();
    QTextCharFormat tagged = plain;
    tagged.setFontFamilies({"Consolas"});
    tagged.setFontPointSize(base_font_size);
    tagged.setFontWeight(QFont::Bold);
    std::u32string run;
    const auto flush = [&] {
        if (run.empty()) return;
        cursor.insertText(QString::fromStdU32String(run), plain);
        run.clear();
    };
    for (char32_t c : text.toStdU32String()) {
        // Variation selectors are dropped wherever they occur, so none is left behind a replaced
        // emoji.
        if (c == 0xFE0F) continue;
        const Symbol* symbol = symbol_of(c);
        if (!symbol) {
            run.push_back(c);
            continue;
        }
        // The waiting plain text has to go in before the symbol, otherwise the order would change.
        flush();
        QTextCharFormat format = tagged;
        format.setForeground(QColor(symbol->color));
        cursor.insertText(QString::fromUtf8(symbol->replacement), format);
    }
    // Inserts the text after the last symbol, or the whole text when it has none.
    flush();
}

// Returns while the window is still open. The window deletes itself after closing, so a caller
// that keeps the pointer needs a guard such as QPointer.
QDialog* _open_text_viewer_window(QWidget* parent, const QString& title, const QString& text,
                                  const std::vector<TextViewerButton>& buttons,
                                  const TextViewerOptions& options) {
    const ThemePalette palette = theme_palette(options.design_mode);
    auto* window = new QDialog(parent);
    window->setObjectName("text_viewer");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(title);
    window->setModal(true);
    window->setStyleSheet(
        QString("QDialog#text_viewer { background-color: %1; }").arg(palette.bg_base));

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(0);
    auto* area = new QTextEdit(window);
    area->setObjectName("text_viewer_text");
    area->setReadOnly(true);
    area->setAcceptRichText(false);
    area->setLineWrapMode(QTextEdit::WidgetWidth);
    area->setFont(mono_font(10));
    area->setVerticalScrollBarPolicy(options.show_scrollbar ? Qt::ScrollBarAsNeeded
                                                            : Qt::ScrollBarAlwaysOff);
    area->document()->setDocumentMargin(10);
    QString base = palette.bg_input;
    QString alt;
    if (options.zebra) {
        const ZebraPalette z = zebra_palette(options.design_mode);
        base = z.base;
        alt = z.alt;
    }
    area->setStyleSheet(
        QString("QTextEdit { background-color: %1; color: %2; border: 1px solid "
                "%3; padding: 0px 2px; }")
            .arg(base, palette.fg_main, palette.border.isEmpty() ? "#000000" : palette.border));
    // The text must be in place before the striping, which walks over the blocks that the inserted
    // lines create. The size 10 matches the area's font, so symbols and text have the same point
    // size.
    _insert_with_emoji_coloring(area, text, 10);
    if (options.zebra) {
        // Line 1 even; each block's background runs edge to edge.
        int number = 1;
        for (QTextBlock block = area->document()->begin(); block.isValid();
             block = block.next(), ++number) {
            QTextCursor cursor(block);
            QTextBlockFormat format = block.blockFormat();
            format.setBackground(QColor(number % 2 == 1 ? base : alt));
            format.setProperty(QTextFormat::UserProperty,
                               number % 2 == 1 ? "zebra_even" : "zebra_odd");
            cursor.setBlockFormat(format);
        }
    }
    outer->addWidget(area, 1);

    outer->addSpacing(12);
    auto* separator = new QFrame(window);
    separator->setFixedHeight(1);
    separator->setStyleSheet("background-color: #888888;");
    outer->addWidget(separator);
    outer->addSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (const TextViewerButton& b : buttons) {
        auto* button = new QPushButton(b.label, window);
        // Copied, because the button list belongs to the caller and may be gone when the button is
        // clicked.
        auto command = b.command;
        // A button with a command runs only that command and leaves the window open unless the
        // command closes it; a button without one closes the window.
        QObject::connect(button, &QPushButton::clicked, window, [window, command] {
            if (command)
                command();
            else
                window->close();
        });
        row->addWidget(button);
    }
    outer->addLayout(row);

    window->setMinimumSize(options.minimum);
    window->resize(options.size);
    if (parent) {
        // Centres by the requested size: for 800 by 600 the top left corner lies 400 left of and
        // 300 above the parent's centre. Without a parent the position is not set here.
        const QPoint centre = parent->geometry().center();
        window->move(centre - QPoint(options.size.width() / 2, options.size.height() / 2));
    }
    window->show();
    return window;
}

}  // namespace mq::ui

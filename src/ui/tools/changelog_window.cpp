/*
 * Builds the change log dialog and turns the change log text into styled text runs in a read-only
 * text area. The constructor lays out heading, text area and close button and leaves the loading
 * notice in place. A later call to set_content replaces that notice with the runs from
 * render_changelog, or with the failure notice when there are none. Both paths take their fonts,
 * colours and margins from format_of, so a style looks the same wherever it appears. The mailbox
 * ties a thread's result to the window's lifetime.
 */
#include "ui/tools/changelog_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>

#include "plugins/changelog_markup.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/gui_mailbox.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

using plugins::ChangelogStyle;

constexpr const char* ACCENT = "#4a90d9";
constexpr const char* DIM = "#888888";

struct LineFormat {
    QTextCharFormat chars;
    QTextBlockFormat block;
};

// The switch has no default branch, so a style without a case gets Qt's default formats. The
// normal colour is passed in because it follows the theme, while the accent and category colours
// are fixed.
LineFormat format_of(ChangelogStyle style, const QString& normal) {
    LineFormat f;
    auto set = [&](int size, bool bold, const QString& colour, int above, int below) {
        f.chars.setFont(ui_font(size, bold ? "bold" : ""));
        f.chars.setForeground(QColor(colour));
        f.block.setTopMargin(above);
        f.block.setBottomMargin(below);
    };
    switch (style) {
        case ChangelogStyle::version:
            set(11, true, ACCENT, 12, 2);
            break;
        case ChangelogStyle::cat_new:
            set(9, true, "#66b36a", 6, 1);
            break;
        case ChangelogStyle::cat_fix:
            set(9, true, "#d7a34c", 6, 1);
            break;
        case ChangelogStyle::cat_other:
            set(9, true, ACCENT, 6, 1);
            break;
        case ChangelogStyle::b:
            set(9, true, normal, 0, 0);
            break;
        case ChangelogStyle::normal:
            set(9, false, normal, 0, 0);
            break;
        case ChangelogStyle::dim:
            set(8, false, DIM, 0, 0);
            break;
        case ChangelogStyle::sep:
            set(7, false, DIM, 4, 4);
            break;
    }
    return f;
}

}  // namespace

ChangelogWindow::ChangelogWindow(QWidget* parent, const QString& title, const QString& close_text,
                                 const QString& bg, const QString& fg, const QString& input_bg)
    : QDialog(parent), fg_(fg), mailbox_(GuiMailbox::make(this)) {
    setObjectName("changelog_window");
    // Closing deletes the window, so it must be created with new, and a plain pointer kept
    // elsewhere dangles after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);
    setStyleSheet(QString("QDialog { background: %1; }").arg(bg));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 16, 18, 16);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    auto* heading = plain_label(title, this);
    heading->setFont(ui_font(12, "bold"));
    heading->setStyleSheet(QString("QLabel { color: %1; background: %2; }").arg(fg, bg));
    heading->setContentsMargins(0, 0, 0, 10);
    grid->addWidget(heading, 0, 0, Qt::AlignLeft);

    text_ = new QTextEdit(this);
    text_->setObjectName("changelog_text");
    text_->setAcceptRichText(false);
    text_->setFont(ui_font(9));
    text_->setLineWrapMode(QTextEdit::WidgetWidth);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The border takes the background colour through the repeated %1, so it shows as 4 pixels of
    // inner spacing instead of a frame.
    text_->setStyleSheet(QString("QTextEdit { background: %1; color: %2; border: 4px solid %1; }")
                             .arg(input_bg, fg));
    text_->viewport()->setCursor(Qt::ArrowCursor);
    const QFontMetrics metrics(ui_font(9));
    text_->setMinimumSize(200, 120);
    // 82 characters by 32 lines, never below the window's minimum size.
    resize(std::max(640, metrics.averageCharWidth() * 82 + 70),
           std::max(480, metrics.lineSpacing() * 32 + 110));
    grid->addWidget(text_, 1, 0);

    auto* close = new QPushButton(close_text, this);
    close->setObjectName("changelog_close");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 12, 0, 0);
    row->addStretch(1);
    row->addWidget(close);
    grid->addLayout(row, 2, 0);
    setMinimumSize(640, 480);

    QTextCursor cursor(text_->document());
    const LineFormat dim = format_of(ChangelogStyle::dim, fg_);
    // A new document already holds one empty block, so its format is set here; inserting a block
    // would leave a blank line on top.
    cursor.setBlockFormat(dim.block);
    cursor.insertText(QString::fromUtf8(LOADING_TEXT), dim.chars);
    text_->setReadOnly(true);
}

ChangelogWindow::~ChangelogWindow() {
    // A thread may still share the mailbox after the window is gone, so it is closed before the
    // members go.
    mailbox_->close();
}

void ChangelogWindow::set_content(const std::string& text) {
    text_->setReadOnly(false);
    text_->clear();
    QTextCursor cursor(text_->document());
    auto runs = plugins::render_changelog(text);
    if (runs.empty()) {
        for (const QString& line : QString::fromUtf8(FAILED_TEXT).split('\n'))
            runs.push_back({to_std(line) + "\n", ChangelogStyle::dim});
    }
    // A line may consist of several runs, and the run that starts it decides the margins of the
    // whole block. The runs "a", "b\n", "c" give two blocks, "ab" and "c".
    bool line_start = true;
    bool first_block = true;
    for (const auto& run : runs) {
        const LineFormat format = format_of(run.style, fg_);
        if (line_start) {
            if (first_block)
                cursor.setBlockFormat(format.block);
            else
                cursor.insertBlock(format.block);
            first_block = false;
        }
        QString piece = to_qt(run.text);
        line_start = piece.endsWith('\n');
        // The newline is cut because the next run opens the new block itself; keeping it would add
        // an empty line. After the last run no block follows, so the text ends without a blank
        // line.
        if (line_start) piece.chop(1);
        cursor.insertText(piece, format.chars);
    }
    text_->setReadOnly(true);
    text_->moveCursor(QTextCursor::Start);
}

}  // namespace mq::ui

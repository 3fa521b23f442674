/*
 * Builds the prompt from single widgets and leaves the summary to the shared text viewer. In the
 * prompt both buttons and reject() go through PromptDialog::answer, where answered_ lets the first
 * answer through and drops later ones. The prompt is shown without blocking, so its result comes
 * through the callbacks and not through the returned pointer, which must not be used once the
 * prompt has closed and deleted itself.
 */
#include "ui/diagnostic/diagnostic_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "engine/diagnostic_run.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/text_viewer.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

constexpr int TEXT_WIDTH = 520;
// 520 + 48 + 6 = 574: the text, the left and right margins of 24 each, and 6 px to spare. A change
// to the margins in open_diagnostic_prompt has to be matched here.
constexpr int PROMPT_WIDTH = TEXT_WIDTH + 48 + 6;
constexpr int PROMPT_MIN_HEIGHT = 180;

// The prompt's answer: start, or close by button or close box; the first one counts.
class PromptDialog : public QDialog {
public:
    PromptDialog(QWidget* parent, std::function<void()> on_start, std::function<void()> on_close)
        : QDialog(parent), on_start_(std::move(on_start)), on_close_(std::move(on_close)) {}

    void answer(bool start) {
        // Closing can lead back into this method through reject(), so the flag is set before
        // anything else happens.
        if (answered_) return;
        answered_ = true;
        // A copy, so the call does not depend on a member of a dialog that is closed, and due for
        // deletion, by the time it runs.
        const auto call = start ? on_start_ : on_close_;
        // Closed first, so a start that opens further windows finds the prompt gone.
        QDialog::done(0);
        if (call) call();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!answered_) {
            answered_ = true;
            if (on_close_) on_close_();
        }
        QDialog::closeEvent(event);
    }
    // Qt sends the Escape key here; it counts as an answer of close, so on_close_ runs for it too.
    void reject() override { answer(false); }

private:
    std::function<void()> on_start_, on_close_;
    bool answered_ = false;
};

QLabel* wrapped(QWidget* parent, const QString& text, const QFont& font, const QString& fg) {
    auto* label = new QLabel(parent);
    // Plain text keeps Qt from reading characters such as < in a translated text as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    // With the width fixed, word wrap alone decides the label's height, which the prompt's size
    // hint below builds on.
    label->setFixedWidth(TEXT_WIDTH);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setFont(font);
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(fg));
    return label;
}

}  // namespace

QDialog* open_diagnostic_prompt(QWidget* parent, const DiagnosticPromptTexts& texts,
                                const std::string& design_mode, const QString& icon_file,
                                std::function<void()> on_start, std::function<void()> on_close) {
    const QString bg = theme_bg(design_mode);
    const QString fg = theme_fg(design_mode);
    auto* window = new PromptDialog(parent, std::move(on_start), std::move(on_close));
    window->setObjectName("diagnostic_prompt");
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(texts.title);
    // The selector names this one dialog, so the background rule does not spread to the buttons
    // and labels inside it.
    window->setStyleSheet(QString("QDialog#diagnostic_prompt { background-color: %1; }").arg(bg));
    if (!icon_file.isEmpty() && QFile::exists(icon_file)) window->setWindowIcon(QIcon(icon_file));

    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(24, 20, 24, 20);
    outer->setSpacing(0);
    QFont heading_font("Segoe UI", 13);
    heading_font.setBold(true);
    auto* heading = wrapped(window, texts.heading, heading_font, fg);
    heading->setObjectName("diag_prompt_heading");
    outer->addWidget(heading);
    outer->addSpacing(10);
    auto* message = wrapped(window, texts.message, QFont("Segoe UI", 10), fg);
    message->setObjectName("diag_prompt_message");
    outer->addWidget(message);
    outer->addSpacing(16);
    auto* rule = new QFrame(window);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QString("background-color: %1;").arg(fg));
    outer->addWidget(rule);
    outer->addSpacing(12);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch(1);
    auto* start = new QPushButton(texts.start, window);
    start->setObjectName("diag_prompt_start");
    start->setProperty(STYLE_PROPERTY, "DiagPromptStart");
    auto* close = new QPushButton(texts.close, window);
    close->setObjectName("diag_prompt_close");
    row->addWidget(start);
    row->addWidget(close);
    outer->addLayout(row);
    // The window is the connection's context object, so the lambda with its raw pointer is
    // disconnected when the window is destroyed.
    QObject::connect(start, &QPushButton::clicked, window, [window] { window->answer(true); });
    QObject::connect(close, &QPushButton::clicked, window, [window] { window->answer(false); });

    // Measured only now that the layout is filled; a short message still gets 180 px, a long one
    // makes the prompt taller.
    const int height = std::max(window->sizeHint().height(), PROMPT_MIN_HEIGHT);
    window->setFixedSize(PROMPT_WIDTH, height);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        // On an area 1920 px wide the left edge is (1920 - 574) / 2 = 673. On one of 500 px the
        // result would be -37, and the lower bound of 0 keeps the left edge visible.
        window->move(std::max((area.width() - PROMPT_WIDTH) / 2, 0),
                     std::max((area.height() - height) / 2, 0));
    }
    // Set before show(), because a change of modality does not take effect on a window that is
    // already visible.
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
    window->raise();
    window->activateWindow();
    start->setFocus();
    return window;
}

QDialog* open_diagnostic_summary(QWidget* parent, const engine::TextContext& texts,
                                 const engine::DiagnosticReport& report,
                                 const std::optional<std::string>& recommendation,
                                 const std::string& design_mode) {
    std::string text;
    // The line break goes before each line once there is text, so "A" and "B" become "A\nB" with
    // no break at the end.
    for (const std::string& line : engine::diagnostic_summary_lines(texts, report, recommendation))
        text += (text.empty() ? "" : "\n") + line;
    TextViewerOptions options;
    options.size = QSize(640, 520);
    options.minimum = QSize(520, 360);
    options.show_scrollbar = false;
    options.zebra = true;
    options.design_mode = design_mode;
    QDialog* window =
        _open_text_viewer_window(parent, to_qt(texts.tr("diag_summary_title")), to_qt(text),
                                 {{to_qt(texts.tr("close")), {}}}, options);
    if (window) {
        window->setProperty("mqDiagnosticSummary", true);
        // The summary reads from its first line.
        if (auto* area = window->findChild<QTextEdit*>()) {
            area->moveCursor(QTextCursor::Start);
            area->ensureCursorVisible();
        }
    }
    return window;
}

}  // namespace mq::ui

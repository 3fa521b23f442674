#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <functional>
#include <string_view>
#include <vector>

class QTextEdit;

namespace mq::ui {

// Appends text to a text area, the status emoji turned into bold coloured symbols in the base
// font (the six coloured circles as a dot, the check and cross marks as their plain signs, the
// warning sign kept), variation selectors dropped, every other character unchanged; runs
// between symbols are inserted whole.
void _insert_with_emoji_coloring(QTextEdit* text_widget, const QString& text,
                                 int base_font_size = 10);

struct TextViewerButton {
    QString label;
    std::function<void()> command;  // empty: closes the window
};

struct TextViewerOptions {
    QSize size{1060, 700};
    QSize minimum{720, 480};
    bool show_scrollbar = true;
    bool zebra = false;
    std::string design_mode;
};

// The modal text viewer: read-only report text in Consolas 10 with coloured status symbols and,
// with zebra, every line striped in the design's two stripe colours; buttons at the right below
// a separator. Opened centred over `parent` and returned (it deletes itself when closed).
QDialog* _open_text_viewer_window(QWidget* parent, const QString& title, const QString& text,
                                  const std::vector<TextViewerButton>& buttons,
                                  const TextViewerOptions& options = {});

}  // namespace mq::ui

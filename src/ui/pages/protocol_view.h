#pragma once

#include <QColor>
#include <QPlainTextEdit>
#include <QString>
#include <string>
#include <vector>

namespace mq::ui {

// A read-only, selectable protocol pane: one text block per logical line, each line striped by
// its absolute number (odd lines `base`, even lines `alt`) across the whole width. The stripes
// are painted from the block numbers, so a change of colours recolours every line at once and
// appending touches only the new lines.
class ProtocolView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ProtocolView(QWidget* parent = nullptr);

    void set_zebra_colors(const QColor& base, const QColor& alt);
    QColor base_color() const { return base_; }
    QColor alt_color() const { return alt_; }
    // The stripe colour of logical line `line` (counted from 1).
    QColor stripe_color(int line) const { return line % 2 == 1 ? base_ : alt_; }

    // `_render_zebra_widget`: the entries joined by line breaks, scrolled to the end.
    void render_entries(const std::vector<std::string>& entries);
    // `_append_log_entry_zebra`: one entry after a line break, scrolled to the end.
    void append_entry(const std::string& entry);
    // The text shown from its beginning (the last-action pane).
    void set_text_from_start(const std::string& text);

    // Number of logical lines (an empty pane has none).
    int line_count() const;
    // Where logical line `line` (from 1) lies in the viewport.
    QRectF line_rect(int line) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scroll_to_end();

    QColor base_{"#ffffff"};
    QColor alt_{"#e8e8e8"};
};

}  // namespace mq::ui

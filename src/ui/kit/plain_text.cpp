#include "ui/kit/plain_text.h"

#include <QLabel>

namespace mq::ui {

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plain_tooltip(const QString& text) {
    // Tooltips have no text format of their own: escaped text inside a tag is rich text that
    // reads as the original.
    if (text.isEmpty()) return text;
    return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace mq::ui

#pragma once

#include <QFont>
#include <QString>

namespace mq::ui {

// The design's style sheet gives every widget its font size, which outranks setFont: a widget
// with a font of its own states it in its style sheet with this rule.
inline QString font_rule(const QFont& font) {
    return QString("font-family: \"%1\"; font-size: %2pt; font-weight: %3; font-style: %4;")
        .arg(font.family())
        .arg(font.pointSize())
        .arg(font.bold() ? "bold" : "normal")
        .arg(font.italic() ? "italic" : "normal");
}

}  // namespace mq::ui

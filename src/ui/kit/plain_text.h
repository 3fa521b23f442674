#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace mq::ui {

// Texts from file names, tools and servers are never read as markup: Qt's labels, message
// boxes and tooltips guess rich text from a leading tag, so a file named "<img src=x>.mkv"
// would render as an image.

// A label that shows its text literally.
QLabel* plain_label(const QString& text = {}, QWidget* parent = nullptr);

// Tooltip markup that shows the text literally, line breaks and blanks kept.
QString plain_tooltip(const QString& text);

}  // namespace mq::ui

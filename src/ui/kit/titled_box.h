#pragma once

#include <QString>

class QGroupBox;
class QWidget;

namespace mq::ui {

// A titled box with an empty vertical layout of the given margins (the top one leaves room for
// the title). The title is drawn in Segoe UI 10, the contents in the program's font unless
// they have their own. An "&" in the title shows as itself, not as a shortcut marker.
QGroupBox* titled_box(QWidget* parent, const QString& title, int margin_x, int margin_y);

// The box a tab's page sits in.
QGroupBox* tab_labelframe(QWidget* parent, const QString& title);

}  // namespace mq::ui

#include "ui/kit/titled_box.h"

#include <QGroupBox>
#include <QVBoxLayout>

namespace mq::ui {

QGroupBox* titled_box(QWidget* parent, const QString& title, int margin_x, int margin_y) {
    QString shown = title;
    auto* box = new QGroupBox(shown.replace('&', "&&"), parent);
    box->setFlat(false);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margin_x, margin_y + 4, margin_x, margin_y);
    layout->setSpacing(0);
    return box;
}

QGroupBox* tab_labelframe(QWidget* parent, const QString& title) {
    return titled_box(parent, title, 14, 14);
}

}  // namespace mq::ui

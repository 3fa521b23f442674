#include "ui/kit/titled_box.h"

#include <QApplication>
#include <QChildEvent>
#include <QGroupBox>
#include <QVBoxLayout>

#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

// The title is drawn in the box's own font, which Qt hands down to every child. The contents
// keep the program's font instead: a child without a font of its own gets it when polished.
class TitledBox : public QGroupBox {
public:
    TitledBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {
        setFont(ui_font(10));
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ChildPolished) {
            auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
            if (child && !child->testAttribute(Qt::WA_SetFont))
                child->setFont(QApplication::font());
        }
        return QGroupBox::event(event);
    }
};

}  // namespace

QGroupBox* titled_box(QWidget* parent, const QString& title, int margin_x, int margin_y) {
    QString shown = title;
    auto* box = new TitledBox(shown.replace('&', "&&"), parent);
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

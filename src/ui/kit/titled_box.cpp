#include "ui/kit/titled_box.h"

#include <QGroupBox>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

// The title is drawn in Segoe UI 10 while the box keeps the program's font, which its contents
// inherit: a font set on the box itself would reach every child.
class TitledBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

    QSize minimumSizeHint() const override {
        const int wider = QFontMetrics(ui_font(10)).horizontalAdvance(title()) -
                          fontMetrics().horizontalAdvance(title());
        return QGroupBox::minimumSizeHint() + QSize(std::max(0, wider), 0);
    }
    QSize sizeHint() const override { return QGroupBox::sizeHint().expandedTo(minimumSizeHint()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const QFont title = ui_font(10);
        painter.setFont(title);
        option.fontMetrics = QFontMetrics(title);
        painter.drawComplexControl(QStyle::CC_GroupBox, option);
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

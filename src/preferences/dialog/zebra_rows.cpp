/*
 * Builds the striped rows that fill the pages of the settings dialog. Each row builder starts with
 * _zebra_settings_row, which makes the coloured frame, puts it into the page's grid and returns
 * frame, inner grid and colours as a ZebraRow. The label, combobox, entry or check button is then
 * created as a child of that frame and placed by _add_padded. ZebraRow only carries pointers and
 * colours; the widgets belong to their Qt parents. Callers choose the row index and the
 * alternation separately, as neither is derived from the other.
 */
#include "preferences/dialog/zebra_rows.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QPainter>
#include <algorithm>

#include "ui/kit/theme.h"

namespace mq::preferences {

namespace {

QGridLayout* grid_of(QWidget* parent) {
    // Rows added one after another must share one grid, so an existing one is reused. The parent
    // should have a grid or no layout at all, because Qt does not accept a second layout on a
    // widget.
    if (auto* grid = qobject_cast<QGridLayout*>(parent->layout())) return grid;
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Lets the row frames in column 0 take the full width of the page.
    grid->setColumnStretch(0, 1);
    return grid;
}

}  // namespace

ui::ZebraPalette _settings_zebra_palette(std::string_view design_mode) {
    return ui::zebra_palette(ui::normalize_design_mode(design_mode));
}

int char_width(const QWidget* widget, int chars) {
    // Uses the font the widget has at this moment, so style and font must be set before the width
    // is asked for.
    return QFontMetrics(widget->font()).averageCharWidth() * chars;
}

ZebraRow _zebra_settings_row(QWidget* parent, int row_idx, bool alt,
                             const ui::ZebraPalette& palette, int height) {
    ZebraRow row;
    row.bg = alt ? palette.alt : palette.base;
    row.label_fg = palette.label_fg.isEmpty() ? QString("#555555") : palette.label_fg;
    row.frame = new QFrame(parent);
    // The name carries the row index so that the style rule below can address this one frame. A
    // plain QFrame rule would also reach the labels inside it, because QLabel derives from QFrame.
    row.frame->setObjectName(QString("zebra_row_%1").arg(row_idx));
    row.frame->setStyleSheet(QString("QFrame#%1 { background-color: %2; border: 0; }")
                                 .arg(row.frame->objectName(), row.bg));
    row.frame->setFixedHeight(height);
    row.grid = new QGridLayout(row.frame);
    row.grid->setContentsMargins(0, 0, 0, 0);
    row.grid->setSpacing(0);
    row.grid->setColumnStretch(0, 1);
    row.grid->setColumnStretch(1, 0);
    // The index is the grid row itself: two rows given the same index on one page would lie on top
    // of each other.
    grid_of(parent)->addWidget(row.frame, row_idx, 0);
    return row;
}

void _add_padded(const ZebraRow& row, QWidget* widget, int column, const QMargins& padding,
                 Qt::Alignment alignment) {
    // The padding comes from the margins of a layout wrapped around the widget, so the widget's
    // own size and style stay untouched. The row's grid takes ownership of this layout.
    auto* box = new QHBoxLayout();
    box->setContentsMargins(padding);
    box->setSpacing(0);
    // With an alignment given, the widget keeps its preferred size instead of being stretched over
    // the cell.
    box->addWidget(widget, 0, alignment);
    row.grid->addLayout(box, 0, column);
}

QWidget* _zebra_label(const ZebraRow& row, const QString& text) {
    auto* label = new QLabel(text, row.frame);
    label->setFont(ui::ui_font(10));
    label->setStyleSheet(
        QString("QLabel { background-color: %1; color: %2; }").arg(row.bg, row.label_fg));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _add_padded(row, label, 0, QMargins(14, 4, 8, 4), Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QComboBox* _zebra_combo_row(QWidget* parent, int row_idx, bool alt, const ui::ZebraPalette& palette,
                            const QString& label, const QString& current, const QStringList& values,
                            const QString& widget_attr) {
    const ZebraRow row = _zebra_settings_row(parent, row_idx, alt, palette);
    _zebra_label(row, label);
    auto* combo = new QComboBox(row.frame);
    combo->setObjectName(widget_attr);
    combo->setEditable(false);
    ui::set_named_style(combo, "Settings");
    combo->addItems(values);
    // The match is exact, including case; -1 means that `current` is not in the list.
    const int index = values.indexOf(current);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    } else {
        // A stored value outside the list (an unknown language code) shows as it is.
        combo->insertItem(0, current);
        // For the values A and B and a current text X the list becomes X, A, B with X selected.
        // Opening the dialog therefore does not silently switch to a listed value.
        combo->setCurrentIndex(0);
    }
    // With an average character 7 pixels wide this gives 24 * 7 + 28 = 196 pixels.
    combo->setFixedWidth(char_width(combo, 24) + 28);
    _add_padded(row, combo, 1, QMargins(8, 2, 14, 2), Qt::AlignRight | Qt::AlignVCenter);
    return combo;
}

QLineEdit* _zebra_entry_row(QWidget* parent, int row_idx, bool alt, const ui::ZebraPalette& palette,
                            const QString& label, const QString& text, const QString& widget_attr,
                            int width) {
    const ZebraRow row = _zebra_settings_row(parent, row_idx, alt, palette);
    _zebra_label(row, label);
    auto* entry = new QLineEdit(text, row.frame);
    entry->setObjectName(widget_attr);
    ui::set_named_style(entry, "Settings");
    // The default of 10 characters at 7 pixels each gives 10 * 7 + 12 = 82 pixels.
    entry->setFixedWidth(char_width(entry, width) + 12);
    _add_padded(row, entry, 1, QMargins(8, 2, 14, 2), Qt::AlignRight | Qt::AlignVCenter);
    return entry;
}

namespace {

// A check button painted on its stripe: the box filled with the palette's base colour and
// framed and ticked in the label colour, so it stays visible on the dark stripes too.
class StripeCheck : public QCheckBox {
public:
    // The colours are copied and have no setter, so another design needs a newly built check
    // button.
    StripeCheck(const QString& text, QWidget* parent, QColor bg, QColor fg, QColor fill)
        : QCheckBox(text, parent), bg_(bg), fg_(fg), fill_(fill) {
        setFont(ui::ui_font(10));
    }
    QSize sizeHint() const override {
        // Must match the geometry used in paintEvent. A text 100 pixels wide in a font 16 pixels
        // high gives 13 + 6 + 100 + 2 = 121 by 18 pixels.
        const QFontMetrics fm(font());
        return {BOX + GAP + fm.horizontalAdvance(text()) + 2, std::max(fm.height(), BOX) + 2};
    }
    // Keeps layouts from shrinking the widget until its text is cut.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // The whole widget reacts to a click, text included. The style's own hit area belongs to a box
    // that the style would draw, not to the one painted here.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), bg_);
        QColor fg = fg_;
        // No style greys out this custom painting, so a disabled button uses the midpoint of text
        // and stripe colour: 200 on 40 gives 120 per channel.
        if (!isEnabled())
            fg = QColor((fg_.red() + bg_.red()) / 2, (fg_.green() + bg_.green()) / 2,
                        (fg_.blue() + bg_.blue()) / 2);
        // The half pixel puts the 1 pixel pen onto whole pixels; otherwise antialiasing would blur
        // each edge over two. At height 20 the box starts at y = 3.5, and its 12 pixel sides plus
        // the pen cover 13 pixels.
        const QRectF box(0.5, (height() - BOX) / 2 + 0.5, BOX - 1, BOX - 1);
        p.setPen(QPen(fg, 1));
        p.setBrush(fill_);
        p.drawRect(box);
        if (isChecked()) {
            p.setPen(QPen(fg, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The points hang on the box edges and move with it. In a widget 20 pixels high they
            // are (3, 9.5), (5.7, 12.5) and (10, 6.5).
            const QPointF tick[] = {{box.left() + 2.5, box.center().y()},
                                    {box.left() + 5.2, box.bottom() - 3},
                                    {box.right() - 2.5, box.top() + 3}};
            p.drawPolyline(tick, 3);
        }
        p.setPen(fg);
        p.setFont(font());
        p.drawText(rect().adjusted(BOX + GAP, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int BOX = 13;
    static constexpr int GAP = 6;
    QColor bg_, fg_, fill_;
};

}  // namespace

QCheckBox* _zebra_check_button(const ZebraRow& row, const ui::ZebraPalette& palette,
                               const QString& label) {
    auto* check = new StripeCheck(label, row.frame, QColor(row.bg), QColor(row.label_fg),
                                  QColor(palette.base));
    // The button takes no focus by Tab or click, so paintEvent has no focus mark to draw.
    check->setFocusPolicy(Qt::NoFocus);
    return check;
}

QCheckBox* _zebra_check_row(QWidget* parent, int row_idx, bool alt, const ui::ZebraPalette& palette,
                            const QString& label, bool checked, const QString& widget_attr,
                            int height) {
    const ZebraRow row = _zebra_settings_row(parent, row_idx, alt, palette, height);
    QCheckBox* check = _zebra_check_button(row, palette, label);
    check->setObjectName(widget_attr);
    // Set before the button is returned, so a slot the caller connects afterwards is not called
    // for the initial state.
    check->setChecked(checked);
    // Column 0 and the same padding as _zebra_label, so check buttons line up with the labels of
    // other rows; column 1 stays empty.
    _add_padded(row, check, 0, QMargins(14, 4, 8, 4), Qt::AlignLeft | Qt::AlignVCenter);
    return check;
}

}  // namespace mq::preferences

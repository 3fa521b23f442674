#pragma once

#include <QMargins>
#include <QString>
#include <QStringList>
#include <string_view>

#include "ui/kit/zebra_palette.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLineEdit;
class QWidget;

namespace mq::preferences {

// The settings dialog's stripe colours: the overview's striped-row palette of the design
// (trimmed; empty or unknown gives the dark row).
ui::ZebraPalette _settings_zebra_palette(std::string_view design_mode);

// One striped row: a frame of fixed height in column 0 of the parent's grid, stretched
// horizontally; inside, column 0 stretches and column 1 does not.
struct ZebraRow {
    QFrame* frame = nullptr;
    QGridLayout* grid = nullptr;
    QString bg;
    QString label_fg;
};
ZebraRow _zebra_settings_row(QWidget* parent, int row_idx, bool alt,
                             const ui::ZebraPalette& palette, int height = 30);

// A label and, aligned right, a read-only combobox 24 characters wide holding `values`, with
// `current` selected (an unlisted text is shown as it is). The combobox gets `widget_attr` as
// its object name.
QComboBox* _zebra_combo_row(QWidget* parent, int row_idx, bool alt, const ui::ZebraPalette& palette,
                            const QString& label, const QString& current, const QStringList& values,
                            const QString& widget_attr);

// A label and, aligned right, an entry `width` characters wide.
QLineEdit* _zebra_entry_row(QWidget* parent, int row_idx, bool alt, const ui::ZebraPalette& palette,
                            const QString& label, const QString& text, const QString& widget_attr,
                            int width = 10);

// A check button drawn on the stripe (its background and text in the stripe's colours).
QCheckBox* _zebra_check_row(QWidget* parent, int row_idx, bool alt, const ui::ZebraPalette& palette,
                            const QString& label, bool checked, const QString& widget_attr,
                            int height = 30);

// The label of a striped row: stripe background, label colour, Segoe UI 10.
QWidget* _zebra_label(const ZebraRow& row, const QString& text);
// Places a widget into column `column` of a striped row with padding around it.
void _add_padded(const ZebraRow& row, QWidget* widget, int column, const QMargins& padding,
                 Qt::Alignment alignment);
// A check button drawn on the stripe: stripe background, label colour, the box filled with the
// palette's base colour, no focus ring.
QCheckBox* _zebra_check_button(const ZebraRow& row, const ui::ZebraPalette& palette,
                               const QString& label);

// Width in pixels of `chars` average characters of the widget's font, as entries are sized.
int char_width(const QWidget* widget, int chars);

}  // namespace mq::preferences

/*
 * Builds two protocol panes side by side in a given widget, each in a titled box with its buttons
 * below, and passes entries and text on to them. The panes come into being in build; until then,
 * and again once their page widget is deleted, the guarded pointers are null and calls that fill
 * or colour a pane change nothing on screen. The design word is remembered apart from the panes,
 * so a design applied before build, or before a rebuild, is used for the new panes. Button clicks
 * go straight to the actions object.
 */
#include "ui/pages/protocol_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "qtbridge/qt_text.h"
#include "ui/kit/theme.h"
#include "ui/kit/titled_box.h"
#include "ui/kit/zebra_palette.h"

namespace mq::ui {
namespace {

template <typename Action>
QPushButton* add_button(QHBoxLayout* row, const QString& text, const char* name, Action action) {
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    // The button is also the connection's context object, so the connection ends with it. The
    // actions passed in capture the ProtocolPage, which therefore has to outlive its buttons.
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    row->addWidget(button);
    return button;
}

}  // namespace

QString ProtocolPage::text(const char* key) const {
    return to_qt(texts_.tr(key));
}

void ProtocolPage::build(QWidget* page) {
    if (!page) return;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(0, 1);

    const auto column = [&](int col, const char* title_key, const char* pane_name) {
        QGroupBox* box = tab_labelframe(page, text(title_key));
        auto* pane = new ProtocolView(box);
        pane->setObjectName(pane_name);
        // Reuses the box's own layout if it is a box layout, so that the pane joins what is
        // already there; a box without one gets a vertical layout.
        auto* inner = qobject_cast<QBoxLayout*>(box->layout());
        if (!inner) inner = new QVBoxLayout(box);
        inner->addWidget(pane, 1);
        grid->addWidget(box, 0, col);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        // The row joins the grid before it has any buttons. Since the grid belongs to the page,
        // buttons added later get the page as their parent.
        grid->addLayout(buttons, 1, col, Qt::AlignLeft);
        grid->setRowMinimumHeight(1, 0);
        return std::pair{pane, buttons};
    };
    auto [action, action_buttons] = column(0, "protocol_col_last_action", "action_text");
    auto [log, log_buttons] = column(1, "protocol_col_continuous", "log_text");
    add_button(action_buttons, text("save_protocol_excerpt"), "save_action_excerpt_button",
               [this] { actions_.save_action_excerpt(); });
    add_button(log_buttons, text("save_protocol_excerpt"), "save_full_log_button",
               [this] { actions_.save_full_log(); });
    add_button(log_buttons, text("clear_log"), "clear_log_button",
               [this] { actions_.clear_log(); });
    action_buttons->addStretch(1);
    log_buttons->addStretch(1);
    grid->setVerticalSpacing(8);
    action_text_ = action;
    log_text_ = log;
    // Must follow the two assignments above: apply_design reaches the panes through those members
    // and would skip them while they are null.
    apply_design(design_mode_);
}

void ProtocolPage::apply_design(const std::string& design_mode) {
    design_mode_ = design_mode;
    const ZebraPalette zebra = zebra_palette(design_mode);
    const QColor text(theme_fg(design_mode));
    for (ProtocolView* pane : {action_text_.data(), log_text_.data()}) {
        if (!pane) continue;
        pane->set_zebra_colors(QColor(zebra.base), QColor(zebra.alt));
        // The palette is read only after set_zebra_colors has put the new base colour into it. A
        // copy taken earlier would bring the old base colour back.
        QPalette p = pane->palette();
        p.setColor(QPalette::Text, text);
        pane->setPalette(p);
    }
}

void ProtocolPage::render_log(const std::vector<std::string>& entries) {
    if (log_text_) log_text_->render_entries(entries);
}

void ProtocolPage::append_log_entry(const std::string& entry) {
    if (log_text_) log_text_->append_entry(entry);
}

void ProtocolPage::set_action_log_text(const std::string& text) {
    if (action_text_) action_text_->set_text_from_start(text);
}

}  // namespace mq::ui

/*
 * Builds the enrolment form as one column of widgets and drives it in two steps. _submit checks
 * the trimmed fields and the consent, keeps them in pending_ and shows them in the overlay. From
 * there _confirm_back only hides the overlay, while _confirm_yes closes the dialog and passes
 * pending_ to the callback. The overlay lies outside any layout, so place_overlay positions it by
 * hand when it is shown and again on a resize. build has to run before build_overlay, because the
 * overlay is a child of content_.
 */
#include "campaign/ui/registration_dialog.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "campaign/campaign_settings.h"
#include "campaign/tester_module.h"
#include "campaign/ui/registration_success.h"
#include "campaign/ui/rich_text.h"
#include "campaign/ui/tester_crest.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/theme.h"

namespace mq::campaign::ui {

using mq::ui::ui_font;

namespace {

// QDialog makes its push buttons auto-default, and Enter in a line edit would then press one of
// them. With both flags off, Enter in the e-mail field runs _submit through returnPressed and does
// not click a button as well.
QPushButton* plain_button(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

TesterRegistrationDialog::TesterRegistrationDialog(const CampaignServices& services,
                                                   std::function<void(const Entry&)> complete)
    : QDialog(services.main_window),
      services_(services),
      colours_(window_colours(services.design_mode)),
      complete_(std::move(complete)) {
    setObjectName(QStringLiteral("tester_registration"));
    prepare_window(this, colours_, services_.text("tester_reg_title"));
    build();
    build_overlay();
}

void TesterRegistrationDialog::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    outer->addWidget(content_);
    auto* col = new QVBoxLayout(content_);
    col->setContentsMargins(26, 22, 26, 22);
    col->setSpacing(0);
    const QColor& fg = colours_.fg;
    const QColor& dim = colours_.dim;

    if (QLabel* crest = crest_label(content_, services_.resource_path, 140)) {
        col->addWidget(crest, 0, Qt::AlignHCenter);
        col->addSpacing(10);
    }
    col->addWidget(
        text_label(content_, services_.text("tester_reg_heading"), 15, QStringLiteral("bold"), fg));
    col->addSpacing(6);
    // Captures its own copy of the services, since both rich texts below keep the callback for as
    // long as they live. A missing module, a missing open_url or endpoints that are not configured
    // make a click do nothing.
    auto open_privacy = [services = services_] {
        if (!services.module || !services.open_url) return;
        const CampaignEndpoints endpoints = services.module->endpoints();
        if (!endpoints.configured()) return;
        services.open_url(endpoints.url(TESTER_PRIVACY_PATH));
    };
    QTextBrowser* intro =
        build_richtext(content_, services_.text("tester_reg_intro"),
                       {ui_font(10), dim, fg, colours_.bg, colours_.link, 58}, open_privacy);
    intro->setObjectName(QStringLiteral("intro"));
    col->addWidget(intro);
    col->addSpacing(14 + 12);

    auto* id_row = new QHBoxLayout();
    id_row->setSpacing(8);
    id_row->addWidget(text_label(content_, services_.text("tester_reg_machine_id"), 9, {}, dim));
    QLabel* id = text_label(content_, QString::fromStdString(services_.machine_id), 10,
                            QStringLiteral("bold"), fg);
    id->setObjectName(QStringLiteral("machine_id"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse);
    id_row->addWidget(id);
    id_row->addStretch(1);
    col->addLayout(id_row);

    const QString entry_style =
        QStringLiteral(
            "QLineEdit { background: %1; color: %2; border: none; padding: 4px 4px; "
            "selection-background-color: %3; }")
            .arg(colours_.input_bg.name(), fg.name(), colours_.link.name());
    // Adds a label and its line edit and returns the edit. The key goes through string_view so
    // that characters are compared and not pointers. Only the first field gets 12 pixels above it;
    // the later ones already have the 10 left below their predecessor.
    auto add_field = [&](const char* key, const char* name) {
        col->addSpacing(key == std::string_view("tester_reg_first") ? 12 : 0);
        col->addWidget(text_label(content_, services_.text(key), 10, {}, fg));
        col->addSpacing(2);
        auto* edit = new QLineEdit(content_);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setFont(ui_font(11));
        edit->setFrame(false);
        edit->setStyleSheet(entry_style);
        col->addWidget(edit);
        col->addSpacing(10);
        return edit;
    };
    first_ = add_field("tester_reg_first", "first_name");
    last_ = add_field("tester_reg_last", "last_name");
    email_ = add_field("tester_reg_email", "email");
    connect(email_, &QLineEdit::returnPressed, this, &TesterRegistrationDialog::_submit);

    col->addSpacing(6);
    auto* consent_row = new QHBoxLayout();
    consent_row->setSpacing(8);
    consent_ = new QCheckBox(content_);
    consent_->setObjectName(QStringLiteral("consent"));
    auto* box_col = new QVBoxLayout();
    box_col->setContentsMargins(0, 1, 0, 0);
    box_col->addWidget(consent_);
    box_col->addStretch(1);
    consent_row->addLayout(box_col);
    // The text stands beside the checkbox as a rich text because a QCheckBox label cannot contain
    // a clickable link.
    QTextBrowser* privacy =
        build_richtext(content_, services_.text("tester_reg_privacy"),
                       {ui_font(9), dim, fg, colours_.bg, colours_.link, 52}, open_privacy);
    privacy->setObjectName(QStringLiteral("privacy"));
    consent_row->addWidget(privacy, 0, Qt::AlignTop);
    consent_row->addStretch(1);
    col->addLayout(consent_row);

    error_ = text_label(content_, QString(), 9, {}, WindowColours::ERROR, 440);
    error_->setObjectName(QStringLiteral("error_line"));
    error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    col->addWidget(error_);
    col->addSpacing(6 + 6);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton* submit = plain_button(content_, services_.text("tester_reg_submit"), "submit");
    QPushButton* cancel = plain_button(content_, services_.text("cancel"), "cancel");
    connect(submit, &QPushButton::clicked, this, &TesterRegistrationDialog::_submit);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(submit);
    buttons->addWidget(cancel);
    col->addLayout(buttons);
}

void TesterRegistrationDialog::build_overlay() {
    overlay_ = new QFrame(content_);
    overlay_->setObjectName(QStringLiteral("confirm_overlay"));
    // The selector names the object because QLabel derives from QFrame: a plain QFrame rule would
    // also draw the border around each label inside the overlay.
    overlay_->setStyleSheet(
        QStringLiteral("QFrame#confirm_overlay { background: %1; border: 1px solid %2; }")
            .arg(colours_.input_bg.name(), colours_.dim.name()));
    auto* col = new QVBoxLayout(overlay_);
    col->setContentsMargins(16, 14, 16, 14);
    col->setSpacing(0);
    col->addWidget(
        text_label(overlay_, services_.text("tester_reg_confirm_prompt"), 10, {}, colours_.fg));
    col->addSpacing(8);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    grid->addWidget(
        text_label(overlay_, services_.text("tester_reg_confirm_name"), 9, {}, colours_.dim), 0, 0);
    grid->addWidget(text_label(overlay_, services_.text("tester_reg_email"), 9, {}, colours_.dim),
                    1, 0);
    overlay_name_ = text_label(overlay_, {}, 11, QStringLiteral("bold"), colours_.fg);
    overlay_name_->setObjectName(QStringLiteral("confirm_name"));
    overlay_email_ = text_label(overlay_, {}, 11, QStringLiteral("bold"), colours_.fg);
    overlay_email_->setObjectName(QStringLiteral("confirm_email"));
    grid->addWidget(overlay_name_, 0, 1);
    grid->addWidget(overlay_email_, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setContentsMargins(0, 2, 0, 2);
    col->addLayout(grid);
    col->addSpacing(12);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton* back =
        plain_button(overlay_, services_.text("tester_reg_confirm_back"), "confirm_back");
    QPushButton* yes =
        plain_button(overlay_, services_.text("tester_reg_confirm_yes"), "confirm_yes");
    mq::ui::set_named_style(yes, QStringLiteral("Start"));
    connect(back, &QPushButton::clicked, this, &TesterRegistrationDialog::_confirm_back);
    connect(yes, &QPushButton::clicked, this, &TesterRegistrationDialog::_confirm_yes);
    buttons->addWidget(back);
    buttons->addWidget(yes);
    col->addLayout(buttons);
    // A child that is not hidden explicitly would appear together with the form.
    overlay_->hide();
}

// Lays the overlay over the bottom edge of content_ at full width. The height is asked for at that
// width because wrapped text needs more rows in a narrow window. With content_ 600 high and a
// needed height of 150, the overlay starts at y = 450. raise() puts it above the widgets it
// covers.
void TesterRegistrationDialog::place_overlay() {
    if (!overlay_ || !content_) return;
    const int width = content_->width();
    const int height = overlay_->layout()->hasHeightForWidth()
                           ? overlay_->layout()->totalHeightForWidth(width)
                           : overlay_->sizeHint().height();
    overlay_->setGeometry(0, content_->height() - height, width, height);
    overlay_->raise();
}

// A hidden overlay is skipped, because _submit places it anew when it shows it.
void TesterRegistrationDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    if (overlay_ && overlay_->isVisible()) place_overlay();
}

// Reports only the first failed check, in the order names, e-mail, consent: an empty last name
// with an unticked box yields just the names message. Trimming comes first, so a name made of
// spaces counts as empty.
void TesterRegistrationDialog::_submit() {
    Entry entry{to_std(first_->text().trimmed()), to_std(last_->text().trimmed()),
                to_std(email_->text().trimmed())};
    const char* failed = nullptr;
    if (entry.first_name.empty() || entry.last_name.empty())
        failed = "tester_reg_err_names";
    else if (!is_valid_email(entry.email))
        failed = "tester_reg_err_email";
    else if (!consent_->isChecked())
        failed = "tester_reg_err_privacy";
    if (failed) {
        error_->setText(services_.text(failed));
        return;
    }
    error_->clear();
    // The overlay shows this snapshot and _confirm_yes hands over the same one, so edits made to
    // the fields afterwards have no effect until the next _submit.
    pending_ = entry;
    overlay_name_->setText(QString::fromStdString(entry.first_name + " " + entry.last_name));
    overlay_email_->setText(QString::fromStdString(entry.email));
    overlay_->show();
    place_overlay();
}

// The fields keep their contents for correction, and pending_ keeps its value until the next
// successful _submit overwrites it.
void TesterRegistrationDialog::_confirm_back() {
    overlay_->hide();
}

// Does nothing before a first successful _submit, as pending_ is then empty. The entry and the
// callback are copied to locals so that no member is read after close(); the handover works even
// if closing destroys the dialog.
void TesterRegistrationDialog::_confirm_yes() {
    if (!pending_) return;
    const Entry entry = *pending_;
    auto complete = complete_;
    close();
    if (complete) complete(entry);
}

TesterRegistrationDialog* show_registration_dialog(const CampaignServices& services) {
    // The main window is the dialog's Qt parent, so the caller does not own the returned pointer.
    // The lambda holds the services by value because it runs after this function has returned.
    auto* dialog = new TesterRegistrationDialog(
        services, [services](const TesterRegistrationDialog::Entry& entry) {
            complete_registration(services, entry.first_name, entry.last_name, entry.email);
        });
    show_centred(dialog);
    dialog->first_field()->setFocus();
    return dialog;
}

}  // namespace mq::campaign::ui

/*
 * Carries out a confirmed enrolment and leads the tester through what follows it.
 * complete_registration writes the block to the store and then opens the window; the mail
 * functions read the names back from that block, so storing must come first. The window starts
 * with step 2 disabled. copy_details and open_mail both lead to mark_mail_done, which enables the
 * certificate, guide and dashboard buttons. Both certificate actions obtain the file through
 * ensure_certificate with the shared cert_path_.
 */
#include "campaign/ui/registration_success.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <fstream>
#include <iterator>

#include "campaign/tester_enrollment.h"
#include "campaign/tester_feedback.h"
#include "campaign/tester_module.h"
#include "campaign/ui/tester_crest.h"
#include "core/local_time.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/theme.h"

namespace mq::campaign::ui {

namespace fs = std::filesystem;
using mq::ui::ui_font;

namespace {

constexpr int WRAP = 460;
constexpr int LOCK_PX = 21;  // the lock glyph at 16 pt

// Reads one value from the stored tester block; without a module the mail texts get an empty
// string instead.
std::string block_text(const CampaignServices& services, const char* key) {
    if (!services.module) return {};
    return stored_text(services.module->store().data(), key, services.log_exception);
}

std::string admin_email(const CampaignServices& services) {
    return services.module ? services.module->endpoints().admin_email : std::string();
}

// The object name is more than a label: button() finds the widget by it, and mark_mail_done
// enables buttons through the same names. Renaming one only in build would leave that button
// disabled, without an error.
QPushButton* button_named(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

}  // namespace

// Names and e-mail come from the store, the MQ-ID from the services, so the text is complete only
// once the enrolment has been stored. Without a translator the body is empty.
std::string enrollment_mail_body(const CampaignServices& services) {
    if (!services.tr) return {};
    return services.tr("tester_mail_body", {{"first", block_text(services, "first_name")},
                                            {"last", block_text(services, "last_name")},
                                            {"email", block_text(services, "email")},
                                            {"machine_id", services.machine_id}});
}

std::string enrollment_mailto(const CampaignServices& services) {
    const std::string subject =
        services.tr ? services.tr("tester_mail_subject", {}) : std::string();
    return feedback_mailto(admin_email(services), subject, enrollment_mail_body(services));
}

// Puts address and subject on a line each, then an empty line before the body, so that the text
// still says where it has to go once it is pasted elsewhere.
QString enrollment_mail_text(const CampaignServices& services) {
    return QStringLiteral("An: ") + QString::fromStdString(admin_email(services)) +
           QLatin1Char('\n') + services.text("tester_mail_subject_label") + QLatin1Char(' ') +
           services.text("tester_mail_subject") + QStringLiteral("\n\n") +
           QString::fromStdString(enrollment_mail_body(services));
}

RegistrationSuccessWindow* complete_registration(const CampaignServices& services,
                                                 const std::string& first_name,
                                                 const std::string& last_name,
                                                 const std::string& email) {
    // The block is written before the window is built, because the window's mail text reads it
    // back. Without a module nothing is stored, yet the window still opens.
    if (services.module) {
        TesterStore& store = services.module->store();
        store.store(enrollment_block(store.data(), first_name, last_name, email,
                                     services.machine_id, core::local_iso_offset()));
    }
    // The enrolment is already stored at this point, so a failing protocol line is swallowed and
    // the window still opens.
    try {
        if (services.log_protocol && services.tr)
            services.log_protocol(
                services.tr("tester_log_enrolled", {{"machine_id", services.machine_id}}));
    } catch (...) {
    }
    auto* window = new RegistrationSuccessWindow(services, first_name);
    show_centred(window);
    return window;
}

RegistrationSuccessWindow::RegistrationSuccessWindow(const CampaignServices& services,
                                                     const std::string& first_name)
    : QDialog(services.main_window),
      services_(services),
      colours_(window_colours(services.design_mode)) {
    setObjectName(QStringLiteral("tester_success"));
    prepare_window(this, colours_, services_.text("tester_success_title"));
    build(first_name);
}

QPushButton* RegistrationSuccessWindow::button(const char* name) const {
    return findChild<QPushButton*>(QString::fromLatin1(name));
}

void RegistrationSuccessWindow::build(const std::string& first_name) {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(26, 22, 26, 22);
    col->setSpacing(0);
    const QColor& fg = colours_.fg;
    const QColor& dim = colours_.dim;
    const QString bold = QStringLiteral("bold");

    if (QLabel* crest = crest_label(this, services_.resource_path, 150)) {
        col->addWidget(crest, 0, Qt::AlignHCenter);
        col->addSpacing(10);
    }
    col->addWidget(text_label(this, services_.text("tester_success_heading"), 15, bold, fg));
    col->addSpacing(8);
    QLabel* body =
        text_label(this,
                   services_.text("tester_success_body",
                                  {{"first", first_name}, {"machine_id", services_.machine_id}}),
                   10, {}, dim, WRAP);
    body->setObjectName(QStringLiteral("body"));
    col->addWidget(body);
    col->addSpacing(16);

    col->addWidget(text_label(this, services_.text("tester_success_step1"), 11, bold, fg));
    col->addSpacing(2);
    col->addWidget(
        text_label(this, services_.text("tester_mail_hint", {{"email", admin_email(services_)}}), 9,
                   {}, dim, WRAP));
    col->addSpacing(6);
    // Filled once, while the window is built; copy_details puts the text together again instead of
    // reading this box.
    mail_box_ = new QPlainTextEdit(this);
    mail_box_->setObjectName(QStringLiteral("mail_text"));
    mail_box_->setReadOnly(true);
    mail_box_->setFont(ui_font(9));
    mail_box_->setFrameShape(QFrame::NoFrame);
    mail_box_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    mail_box_->setPlainText(enrollment_mail_text(services_));
    mail_box_->setStyleSheet(
        QStringLiteral(
            "QPlainTextEdit { background: %1; color: %2; border: none; padding: 8px 10px; }")
            .arg(colours_.input_bg.name(), fg.name()));
    // Sizes the box by the font: 60 digits plus 20 pixels for the side padding, and 8 lines plus
    // 16 for the padding above and below and 8 to spare. With a digit 7 wide and a line spacing of
    // 15 that gives a width of at least 440 and a height of exactly 144 pixels; longer text
    // scrolls.
    const QFontMetrics metrics(ui_font(9));
    mail_box_->setMinimumWidth(60 * metrics.horizontalAdvance(QLatin1Char('0')) + 20);
    mail_box_->setFixedHeight(8 * metrics.lineSpacing() + 16 + 8);
    col->addWidget(mail_box_);
    col->addSpacing(6);
    auto* mail_row = new QHBoxLayout();
    mail_row->setSpacing(8);
    QPushButton* copy = button_named(this, services_.text("tester_mail_copy_btn"), "copy_details");
    QPushButton* open = button_named(this, services_.text("tester_mail_open_btn"), "open_mail");
    connect(copy, &QPushButton::clicked, this, &RegistrationSuccessWindow::copy_details);
    connect(open, &QPushButton::clicked, this, &RegistrationSuccessWindow::open_mail);
    mail_row->addWidget(copy);
    mail_row->addWidget(open);
    mail_row->addStretch(1);
    col->addLayout(mail_row);
    col->addSpacing(16);

    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    lock_ = new QLabel(this);
    lock_->setObjectName(QStringLiteral("lock"));
    lock_->setPixmap(lock_pixmap(false, WindowColours::LOCKED, LOCK_PX));
    // Mirrors the pixmap as a property, so that the lock's state can be read without looking at
    // the image; mark_mail_done changes both together.
    lock_->setProperty("unlocked", false);
    head->addWidget(lock_);
    step2_head_ = text_label(this, services_.text("tester_success_step2"), 11, bold, fg);
    step2_head_->setObjectName(QStringLiteral("step2_head"));
    head->addWidget(step2_head_);
    head->addStretch(1);
    col->addLayout(head);
    col->addSpacing(2);
    col->addWidget(text_label(this, services_.text("tester_success_step2_hint"), 9, {}, dim, WRAP));
    col->addSpacing(6);

    auto* step2 = new QHBoxLayout();
    step2->setSpacing(8);
    QPushButton* save = button_named(this, services_.text("tester_cert_save_btn"), "cert_save");
    QPushButton* open_cert =
        button_named(this, services_.text("tester_cert_open_btn"), "cert_open");
    QPushButton* guide = button_named(this, services_.text("tester_anleitung_btn"), "guide");
    QPushButton* close_button = button_named(this, services_.text("close"), "close");
    // These three and the dashboard button below stay disabled until mark_mail_done. The close
    // button is not among them, so the window can be left without step 1.
    for (QPushButton* locked : {save, open_cert, guide}) {
        locked->setEnabled(false);
        step2->addWidget(locked);
    }
    connect(save, &QPushButton::clicked, this, &RegistrationSuccessWindow::save_certificate);
    connect(open_cert, &QPushButton::clicked, this, &RegistrationSuccessWindow::open_certificate);
    connect(guide, &QPushButton::clicked, this, &RegistrationSuccessWindow::open_guide);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    step2->addStretch(1);
    step2->addWidget(close_button);
    col->addLayout(step2);
    col->addSpacing(16);

    auto* dash_row = new QHBoxLayout();
    dash_row->addStretch(1);
    QPushButton* dashboard =
        button_named(this, services_.text("tester_success_to_dashboard"), "to_dashboard");
    mq::ui::set_named_style(dashboard, QStringLiteral("Start"));
    dashboard->setEnabled(false);
    connect(dashboard, &QPushButton::clicked, this, &RegistrationSuccessWindow::to_dashboard);
    dash_row->addWidget(dashboard);
    col->addLayout(dash_row);
}

// Prefers the copy function from the services and falls back to the clipboard helper. An exception
// counts as a failed copy, and a failed copy returns early: no message appears and step 2 stays
// locked.
void RegistrationSuccessWindow::copy_details() {
    bool copied = false;
    try {
        const QString text = enrollment_mail_text(services_);
        copied = services_.copy_text ? services_.copy_text(text) : copy_to_clipboard(text);
    } catch (...) {
        copied = false;
    }
    if (!copied) return;
    if (services_.dialogs)
        services_.dialogs->show_info(this, services_.text("tester_success_title"),
                                     services_.text("tester_mail_copied"));
    mark_mail_done();
}

// A missing open_url, a false result and an exception all end the same way, as one log entry if a
// logger is set.
void RegistrationSuccessWindow::open_enrollment_mail() {
    bool opened = false;
    try {
        opened = services_.open_url && services_.open_url(enrollment_mailto(services_));
    } catch (...) {
        opened = false;
    }
    if (!opened && services_.log_exception)
        services_.log_exception("Anmelde-Mail konnte nicht geöffnet werden",
                                "the desktop did not take the mailto: address");
}

// Unlocks step 2 whatever the desktop did with the address; only copy_details makes the unlocking
// depend on success.
void RegistrationSuccessWindow::open_mail() {
    open_enrollment_mail();
    mark_mail_done();
}

// Makes its changes once: after a second copy or open it returns at the flag. Nothing sets the
// flag back, but it belongs to this window, so a new window starts locked again.
void RegistrationSuccessWindow::mark_mail_done() {
    if (mail_done_) return;
    mail_done_ = true;
    for (const char* name : {"cert_save", "cert_open", "guide", "to_dashboard"}) {
        if (QPushButton* b = button(name)) b->setEnabled(true);
    }
    step2_head_->setText(services_.text("tester_success_step2_ready"));
    lock_->setPixmap(lock_pixmap(true, WindowColours::ACCENT, LOCK_PX));
    lock_->setProperty("unlocked", true);
}

void RegistrationSuccessWindow::save_certificate() {
    // Ends quietly when there is no certificate or no dialog service, and further down when the
    // file dialog returns an empty path.
    const auto cert = ensure_certificate(services_, this, "tester_success_title", cert_path_);
    if (!cert || !services_.dialogs) return;
    QString target = services_.dialogs->choose_save_file(
        this, services_.text("tester_cert_save_btn"),
        QString::fromStdString("Mediqor_Testerurkunde_" + services_.machine_id + ".pdf"),
        QStringLiteral("PDF (*.pdf)"));
    if (target.isEmpty()) return;
    // Adds the ending only when there is none: Urkunde becomes Urkunde.pdf, while Urkunde.txt
    // stays as typed.
    if (QFileInfo(target).suffix().isEmpty()) target += QStringLiteral(".pdf");
    // Copied through a temporary file beside the target and renamed: a failed copy never
    // leaves a torn file where the user's earlier one was.
    std::string message;
    try {
        // 64u << 20 is 67,108,864 bytes, or 64 MiB, the limit given to the read. A failed read is
        // thrown and a failed write comes back as a status; both end in message, so one block
        // below reports them.
        auto bytes = platform::read_regular_file(*cert, 64u << 20);
        if (!bytes) throw std::runtime_error(bytes.error().message);
        const Status written = platform::write_file_atomically(to_path(target), *bytes);
        if (!written) message = written.error().message;
    } catch (const std::exception& error) {
        message = error.what();
    }
    if (!message.empty()) {
        if (services_.log_exception)
            services_.log_exception("Urkunde konnte nicht gespeichert werden", message);
        if (services_.dialogs)
            services_.dialogs->show_error(this, services_.text("tester_success_title"),
                                          services_.text("tester_cert_error"));
        return;
    }
    // The file is already in place, so a failing protocol line must not turn the save into an
    // error.
    try {
        if (services_.log_protocol && services_.tr)
            services_.log_protocol(services_.tr("tester_cert_saved", {{"path", to_std(target)}}));
    } catch (...) {
    }
}

void RegistrationSuccessWindow::open_certificate() {
    const auto cert = ensure_certificate(services_, this, "tester_success_title", cert_path_);
    if (cert) open_document(services_, *cert);
}

void RegistrationSuccessWindow::open_guide() {
    open_anleitung(services_, this, "tester_success_title");
}

// The callback is copied before close(), so no member is read once the window has closed, even if
// closing destroys it. The window goes first and the dashboard opens after it.
void RegistrationSuccessWindow::to_dashboard() {
    auto open_feedback = services_.open_feedback;
    close();
    if (open_feedback) open_feedback();
}

}  // namespace mq::campaign::ui

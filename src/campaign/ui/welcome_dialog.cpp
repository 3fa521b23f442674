/*
 * Greets a user, fetches the guide pack from inside the window and leads on to the registration
 * form. build() lays out the frame once; after that, apart from the register button, only the
 * action area changes: each _state_ method and _start_download() empty it through _clear_action()
 * and fill it again. _open() picks the first state, then the buttons and the module's callbacks
 * drive the rest: a download ends in ready or error, and the retry button leads from error back to
 * the download. bar_ and status_ point into the action area, so they are set only while the
 * download view stands.
 */
#include "campaign/ui/welcome_dialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "campaign/tester_module.h"
#include "campaign/ui/registration_dialog.h"
#include "campaign/ui/tester_crest.h"
#include "ui/cards/tooltips.h"
#include "ui/kit/theme.h"

namespace mq::campaign::ui {

namespace {

// Pixel width at which the long texts wrap. The action area takes it as its minimum width too, so
// swapping a short text for a wrapped one does not widen the window.
constexpr int WRAP = 470;

// Makes a button owned by the parent and findable by its object name. Qt turns auto-default on for
// buttons inside a QDialog, so it is switched off here; otherwise Enter could press a button the
// user never chose.
QPushButton* button_named(QWidget* parent, const QString& text, const char* name) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    return button;
}

// Shows a single symbol in the glyph font instead of the interface font. colour.name() yields
// #rrggbb, so an alpha value in the colour is dropped.
QLabel* glyph_label(QWidget* parent, char16_t glyph, int size, const QColor& colour) {
    auto* label = new QLabel(QString(QChar(glyph)), parent);
    label->setFont(glyph_font(size));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    return label;
}

}  // namespace

// The services are copied into the member, so the caller's object need not outlive the window.
// build() runs last because it reads both members. The action area is still empty afterwards;
// _open() has to fill it before the window is shown.
TesterWelcomeDialog::TesterWelcomeDialog(const CampaignServices& services)
    : QDialog(services.main_window),
      services_(services),
      colours_(window_colours(services.design_mode)) {
    setObjectName(QStringLiteral("tester_welcome"));
    prepare_window(this, colours_, services_.text("tester_welcome_title"));
    build();
}

void TesterWelcomeDialog::build() {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(30, 24, 30, 24);
    col->setSpacing(0);
    const QColor& fg = colours_.fg;
    const QColor& dim = colours_.dim;
    const QString bold = QStringLiteral("bold");

    // Without a crest label the gap below it is left out as well, so the heading moves up to the
    // top margin.
    if (QLabel* crest = crest_label(this, services_.resource_path, 160)) {
        col->addWidget(crest, 0, Qt::AlignHCenter);
        col->addSpacing(10);
    }
    QLabel* heading = text_label(this, services_.text("tester_welcome_heading"), 17, bold, fg);
    heading->setAlignment(Qt::AlignHCenter);
    col->addWidget(heading);
    col->addSpacing(8);
    col->addWidget(
        text_label(this, services_.text("tester_welcome_thanks"), 10, {}, dim, WRAP, true), 0,
        Qt::AlignHCenter);
    col->addSpacing(12 + 14);

    auto* rewards = new QHBoxLayout();
    rewards->setSpacing(6);
    rewards->addStretch(1);
    rewards->addWidget(glyph_label(this, STAR_GLYPH, 11, WindowColours::GOLD));
    rewards->addWidget(text_label(this, services_.text("tester_welcome_reward_pro"), 9, bold, fg));
    rewards->addWidget(glyph_label(this, STAR_GLYPH, 11, WindowColours::GOLD));
    rewards->addWidget(
        text_label(this, services_.text("tester_welcome_reward_raffle"), 9, bold, fg));
    rewards->addWidget(glyph_label(this, STAR_GLYPH, 11, WindowColours::GOLD));
    rewards->addStretch(1);
    col->addLayout(rewards);
    col->addSpacing(14);

    auto* line = new QFrame(this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(dim.name()));
    col->addWidget(line);
    col->addSpacing(14);

    action_ = new QWidget(this);
    action_->setObjectName(QStringLiteral("action_area"));
    // The height is fixed because show_centred() sizes the window once, from the first state. Text
    // or controls added to a state must still fit into these pixels.
    action_->setFixedHeight(ACTION_HEIGHT);
    action_->setMinimumWidth(WRAP);
    auto* action_layout = new QVBoxLayout(action_);
    action_layout->setContentsMargins(0, 0, 0, 0);
    col->addWidget(action_);
    col->addSpacing(20);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addStretch(1);
    QPushButton* close_button = button_named(this, services_.text("close"), "close");
    register_ = button_named(this, services_.text("tester_welcome_register_btn"), "register");
    register_->setEnabled(false);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
    connect(register_, &QPushButton::clicked, this, &TesterWelcomeDialog::_go_register);
    buttons->addWidget(close_button);
    buttons->addWidget(register_);
    col->addLayout(buttons);
}

// Empties the action area and returns a new centred container whose layout is a QVBoxLayout, which
// the callers rely on when they cast it. The two pointers are cleared first because their widgets
// are about to go. Old children are hidden at once so the layout skips them, but deleted later:
// the download or retry button may be the very sender whose click is still being handled.
QWidget* TesterWelcomeDialog::_clear_action() {
    bar_ = nullptr;
    status_ = nullptr;
    for (QWidget* child : action_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->deleteLater();
    }
    auto* inner = new QWidget(action_);
    inner->setObjectName(QStringLiteral("action_inner"));
    action_->layout()->addWidget(inner);
    static_cast<QVBoxLayout*>(action_->layout())->setAlignment(inner, Qt::AlignCenter);
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    return inner;
}

// Entered from _open() when the installed pack's version is 0 or lower.
void TesterWelcomeDialog::_state_prompt() {
    state_ = State::Prompt;
    QWidget* inner = _clear_action();
    auto* col = static_cast<QVBoxLayout*>(inner->layout());
    col->addWidget(text_label(inner, services_.text("tester_welcome_need_pack"), 10, {},
                              colours_.dim, WRAP, true),
                   0, Qt::AlignHCenter);
    col->addSpacing(12);
    QPushButton* download =
        button_named(inner, services_.text("tester_pack_download_btn"), "download");
    mq::ui::attach_tooltip(download, services_.text("tester_pack_download_tooltip"), 440);
    connect(download, &QPushButton::clicked, this, &TesterWelcomeDialog::_start_download);
    col->addWidget(download, 0, Qt::AlignHCenter);
}

// Serves the download and the retry button alike. The state, the bar and the status line are in
// place before the module is asked to start, so even a report that arrives at once passes the
// checks in _on_progress().
void TesterWelcomeDialog::_start_download() {
    state_ = State::Downloading;
    QWidget* inner = _clear_action();
    auto* col = static_cast<QVBoxLayout*>(inner->layout());
    col->addWidget(
        text_label(inner, services_.text("tester_pack_downloading"), 10, {}, colours_.fg), 0,
        Qt::AlignHCenter);
    col->addSpacing(10);
    bar_ = new QProgressBar(inner);
    bar_->setObjectName(QStringLiteral("progress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(380);
    auto* bar_row = new QHBoxLayout();
    bar_row->setContentsMargins(10, 0, 10, 0);
    bar_row->addWidget(bar_);
    col->addLayout(bar_row);
    col->addSpacing(8);
    status_ = text_label(inner, QString(), 9, {}, colours_.dim);
    status_->setObjectName(QStringLiteral("status"));
    col->addWidget(status_, 0, Qt::AlignHCenter);
    if (!services_.module) return;
    // The window deletes itself when closed, while the module may still hold these callbacks. The
    // QPointer turns null at that moment and a later report is dropped.
    QPointer<TesterWelcomeDialog> self(this);
    services_.module->start_pack_download(
        [self](int percent, std::uint64_t read, std::uint64_t total) {
            if (self) self->_on_progress(percent, read, total);
        },
        [self](bool ok) {
            if (self) self->_on_done(ok);
        });
}

// Reports that arrive after the view has changed are ignored, since the bar and the status line no
// longer exist then. Sizes are whole KB, rounded down: read 1536000 of 3072000 shows "1500 / 3000
// KB". A total of 0 means the size is unknown, and only "1500 KB" appears.
void TesterWelcomeDialog::_on_progress(int percent, std::uint64_t read, std::uint64_t total) {
    if (state_ != State::Downloading || !bar_ || !status_) return;
    try {
        bar_->setValue(std::clamp(percent, 0, 100));
        QString text = QString::number(read / 1024);
        if (total > 0) text += QStringLiteral(" / ") + QString::number(total / 1024);
        status_->setText(text + QStringLiteral(" KB"));
    } catch (...) {
    }
}

void TesterWelcomeDialog::_on_done(bool ok) {
    if (ok)
        _state_ready();
    else
        _state_error();
}

// Reached after a finished download, from _open() with an installed pack, and from the update
// check. It rebuilds the area each time, so entering it twice in a row leaves one set of controls.
void TesterWelcomeDialog::_state_ready() {
    state_ = State::Ready;
    QWidget* inner = _clear_action();
    auto* col = static_cast<QVBoxLayout*>(inner->layout());
    auto* head = new QHBoxLayout();
    head->setSpacing(6);
    head->addStretch(1);
    head->addWidget(glyph_label(inner, CHECK_GLYPH, 13, WindowColours::ACCENT));
    head->addWidget(text_label(inner, services_.text("tester_welcome_ready"), 12,
                               QStringLiteral("bold"), colours_.fg));
    head->addStretch(1);
    col->addLayout(head);
    col->addSpacing(12);
    QPushButton* guide =
        button_named(inner, services_.text("tester_welcome_view_guide"), "view_guide");
    mq::ui::set_named_style(guide, QStringLiteral("Start"));
    connect(guide, &QPushButton::clicked, this, &TesterWelcomeDialog::_view_guide);
    col->addWidget(guide, 0, Qt::AlignHCenter);
    col->addSpacing(12);
    col->addWidget(text_label(inner, services_.text("tester_welcome_email_note"), 9, {},
                              colours_.dim, WRAP, true),
                   0, Qt::AlignHCenter);
    // Nothing in this class disables the button again, so it stays usable if the updating view
    // follows.
    register_->setEnabled(true);
}

// Leaves the register button as it was: after a failed first download it is still disabled, and a
// successful retry is what enables it.
void TesterWelcomeDialog::_state_error() {
    state_ = State::Error;
    QWidget* inner = _clear_action();
    auto* col = static_cast<QVBoxLayout*>(inner->layout());
    col->addWidget(text_label(inner, services_.text("tester_pack_error_inline"), 10, {},
                              WindowColours::ERROR, WRAP, true),
                   0, Qt::AlignHCenter);
    col->addSpacing(12);
    QPushButton* retry = button_named(inner, services_.text("tester_pack_retry_btn"), "retry");
    connect(retry, &QPushButton::clicked, this, &TesterWelcomeDialog::_start_download);
    col->addWidget(retry, 0, Qt::AlignHCenter);
}

void TesterWelcomeDialog::_state_updating() {
    state_ = State::Updating;
    QWidget* inner = _clear_action();
    static_cast<QVBoxLayout*>(inner->layout())
        ->addWidget(text_label(inner, services_.text("tester_pack_updating"), 10, {}, colours_.dim,
                               WRAP, true),
                    0, Qt::AlignHCenter);
}

// Only the exact word "update" shows the updating view; any other state, whether the check found
// nothing or the update has ended, returns to ready.
void TesterWelcomeDialog::_on_pack_update_state(const std::string& state) {
    if (state == "update")
        _state_updating();
    else
        _state_ready();
}

// Without a module the version counts as 0, so the prompt appears. Past the early return the
// module is therefore known to be non-null, and the calls below use it unchecked.
void TesterWelcomeDialog::_open() {
    const long long version = services_.module ? services_.module->pack_local_version_() : 0;
    if (version <= 0) {
        _state_prompt();
        return;
    }
    // Ready is shown before the check starts, so a user with an installed pack can read the guide
    // or register without waiting for the answer.
    _state_ready();
    QPointer<TesterWelcomeDialog> self(this);
    services_.module->check_pack_update_async([self](const std::string& state) {
        if (self) self->_on_pack_update_state(state);
    });
}

void TesterWelcomeDialog::_view_guide() {
    open_anleitung(services_, this, "tester_welcome_title");
}

// The services are copied first because close() sets off this window's deletion, and the
// registration form must not be handed a reference into it.
void TesterWelcomeDialog::_go_register() {
    const CampaignServices services = services_;
    close();
    show_registration_dialog(services);
}

// _open() has to come before show_centred(), which takes the final size from the content present
// at that moment. The returned pointer is not the caller's to delete and dangles once the user
// closes the window.
TesterWelcomeDialog* show_welcome_dialog(const CampaignServices& services) {
    auto* dialog = new TesterWelcomeDialog(services);
    dialog->_open();
    show_centred(dialog, 0.06);
    return dialog;
}

}  // namespace mq::campaign::ui

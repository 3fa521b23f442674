/*
 * Lays out the update dialog and holds it open until the run is over. While work goes on, the
 * caller updates status, bar and digest; finish then shows the last message and unlocks closing.
 * One flag, closable_, decides for both the close event and the Escape key, and the OK button is
 * enabled together with it. An accepted close deletes the window, so pointers to it must not be
 * used afterwards.
 */
#include "ui/tools/app_update_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/kit/gui_mailbox.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace mq::ui {

AppUpdateWindow::AppUpdateWindow(QWidget* parent, const QString& title, const QString& status,
                                 const QString& ok_text, const QString& bg)
    : QDialog(parent), mailbox_(GuiMailbox::make(this)) {
    setObjectName("app_update_window");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setStyleSheet(QString("QDialog { background: %1; }").arg(bg));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setColumnStretch(0, 1);
    // The window follows its contents' size hint: the user can't resize it, and it grows when a
    // longer status or digest wraps onto more lines.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    auto* heading = plain_label(title, this);
    heading->setFont(ui_font(11, "bold"));
    heading->setContentsMargins(0, 0, 0, 10);
    grid->addWidget(heading, 0, 0, Qt::AlignLeft);
    status_ = plain_label(status, this);
    status_->setObjectName("app_update_status");
    status_->setWordWrap(true);
    status_->setFixedWidth(440);
    status_->setContentsMargins(0, 0, 0, 6);
    grid->addWidget(status_, 1, 0, Qt::AlignLeft);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("app_update_progress");
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(460);
    grid->addWidget(bar_, 2, 0);
    digest_ = plain_label({}, this);
    digest_->setObjectName("app_update_digest");
    digest_->setFont(mono_font(8));
    digest_->setStyleSheet("QLabel { color: #4a90d9; }");
    digest_->setWordWrap(true);
    digest_->setFixedWidth(460);
    digest_->setContentsMargins(0, 4, 0, 10);
    grid->addWidget(digest_, 3, 0);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    ok_ = new QPushButton(ok_text, this);
    ok_->setObjectName("app_update_ok");
    ok_->setEnabled(false);
    // OK goes through close() and so through closeEvent, the same check as the title bar's button.
    connect(ok_, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(ok_);
    grid->addLayout(row, 4, 0);
}

AppUpdateWindow::~AppUpdateWindow() {
    // mailbox() hands out shared ownership, so the mailbox can outlive the window. It is closed
    // here because the window it was made for is going away.
    mailbox_->close();
}

void AppUpdateWindow::set_status(const QString& text) {
    status_->setText(text);
}

void AppUpdateWindow::set_bar(int value) {
    // QProgressBar ignores values outside its range of 0 to 100, so 120 would leave the bar where
    // it was.
    bar_->setValue(value);
}

void AppUpdateWindow::set_digest(const QString& text) {
    digest_->setText(text);
}

void AppUpdateWindow::finish(const QString& message, int bar) {
    status_->setText(message);
    // A negative value, the default, keeps the bar at its last position, for instance where a run
    // stopped at 40.
    if (bar >= 0) bar_->setValue(bar);
    closable_ = true;
    ok_->setEnabled(true);
}

QString AppUpdateWindow::status() const {
    return status_->text();
}

int AppUpdateWindow::bar() const {
    return bar_->value();
}

QString AppUpdateWindow::digest() const {
    return digest_->text();
}

void AppUpdateWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open. It also holds off the deletion that
    // WA_DeleteOnClose ties to an accepted close.
    if (closable_)
        event->accept();
    else
        event->ignore();
}

void AppUpdateWindow::keyPressEvent(QKeyEvent* event) {
    // QDialog answers Escape with reject(), which hides the dialog without asking closeEvent, so
    // the key has to be stopped here as well. Once the window is closable, Escape takes its usual
    // course.
    if (event->key() == Qt::Key_Escape && !closable_) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace mq::ui

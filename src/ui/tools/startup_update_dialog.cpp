/*
 * Keeps a fixed-size modal window open for the length of a start-up update run and hands the
 * decision to end it to a callback. The stored callback is the gate: while it is empty, neither OK
 * nor the window's close button has an effect, and once allow_finalize has stored one, both call
 * it. No handler here hides or accepts the dialog, so taking it off the screen is left to that
 * callback.
 */
#include "ui/tools/startup_update_dialog.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "ui/kit/plain_text.h"
#include "ui/kit/theme.h"

namespace mq::ui {

StartupUpdateDialog::StartupUpdateDialog(QWidget* parent, const QString& title,
                                         const QString& heading, const QString& status,
                                         const QString& ok_text)
    : QDialog(parent) {
    setObjectName("startup_update_dialog");
    setWindowTitle(title);
    setModal(true);
    setFixedSize(WIDTH, HEIGHT);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(14, 14, 14, 14);
    grid->setColumnStretch(0, 1);
    auto* head = plain_label(heading, this);
    head->setFont(ui_font(10, "bold"));
    grid->addWidget(head, 0, 0, Qt::AlignLeft);
    status_ = plain_label(status, this);
    status_->setObjectName("startup_update_status");
    status_->setContentsMargins(0, 10, 0, 8);
    grid->addWidget(status_, 1, 0);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("startup_update_progress");
    bar_->setRange(0, 100);
    bar_->setValue(10);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(420);
    grid->addWidget(bar_, 2, 0);
    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(0, 12, 0, 0);
    buttons->addStretch(1);
    ok_ = new QPushButton(ok_text, this);
    ok_->setObjectName("startup_update_ok");
    ok_->setEnabled(false);
    buttons->addWidget(ok_);
    grid->addLayout(buttons, 3, 0);
    // The lambda reads finalize_ at the moment of the click, so a callback stored long after
    // construction is the one that runs.
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (finalize_) finalize_();
    });
}

void StartupUpdateDialog::set_status(const QString& text) {
    status_->setText(text);
}

void StartupUpdateDialog::set_bar(int value) {
    // Setting the range again puts a bar with another range back to 0 to 100. QProgressBar ignores
    // a value outside its range, so 120 would leave the bar as it was.
    bar_->setRange(0, 100);
    bar_->setValue(value);
}

int StartupUpdateDialog::bar() const {
    return bar_->value();
}

QString StartupUpdateDialog::status() const {
    return status_->text();
}

void StartupUpdateDialog::allow_finalize(std::function<void()> finalize) {
    finalize_ = std::move(finalize);
    ok_->setEnabled(true);
}

void StartupUpdateDialog::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open even when the callback runs.
    event->ignore();
    if (finalize_) finalize_();
}

void StartupUpdateDialog::keyPressEvent(QKeyEvent* event) {
    // Escape would reject the dialog behind the run's back.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace mq::ui

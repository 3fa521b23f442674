/*
 * Shows messages, questions and file choices through Qt's ready-made modal dialogs. Each call
 * returns only after the user has closed its dialog, while events go on being processed, so other
 * GUI code can run in between.
 */
#include "ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace mq::ui {

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

// No is the default button and also what Escape gives, so only a deliberate Yes returns true.
bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// Cancelling gives an empty string.
QString QtDialogs::choose_open_file(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString QtDialogs::choose_save_file(QWidget* parent, const QString& title, const QString& suggested,
                                    const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

}  // namespace mq::ui

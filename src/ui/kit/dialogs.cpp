/*
 * Shows message boxes and file choosers through Qt and adapts them for callers that use standard
 * strings. The message methods share one modal routine that builds the box, translates its buttons
 * and returns the pressed one. The window-bound adapter forwards to the dialog interface with its
 * owner as parent.
 */
#include "ui/kit/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "qtbridge/qt_text.h"
#include "ui/kit/gui_thread.h"

namespace mq::ui {

int QtDialogs::exec_box(int icon, QWidget* parent, const QString& title, const QString& text,
                        bool yes_no) {
    assert_gui_thread();
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), title, text,
                    yes_no ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, parent);
    // The texts carry file names and tool or server output: never markup.
    box.setTextFormat(Qt::PlainText);
    // Pressing Enter without choosing therefore declines.
    if (yes_no) box.setDefaultButton(QMessageBox::No);
    // Qt's own label stays when the lookup gives an empty text or just returns the key. A button
    // the box does not have comes back null, so the calls below suit both kinds of box.
    const auto label = [this, &box](QMessageBox::StandardButton which, const char* key) {
        if (!tr_) return;
        const QString text = tr_(key);
        if (QAbstractButton* button = box.button(which); button && !text.isEmpty() && text != key)
            button->setText(text);
    };
    label(QMessageBox::Ok, "ok");
    label(QMessageBox::Yes, "yes");
    label(QMessageBox::No, "no");
    return box.exec();
}

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    exec_box(QMessageBox::Information, parent, title, text, false);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    exec_box(QMessageBox::Warning, parent, title, text, false);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    exec_box(QMessageBox::Critical, parent, title, text, false);
}

// Any result other than Yes counts as a no.
bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return exec_box(QMessageBox::Question, parent, title, text, true) == QMessageBox::Yes;
}

QString QtDialogs::choose_open_file(QWidget* parent, const QString& title, const QString& folder,
                                    const QString& filter) {
    assert_gui_thread();
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString QtDialogs::choose_save_file(QWidget* parent, const QString& title, const QString& suggested,
                                    const QString& filter) {
    assert_gui_thread();
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

bool WindowDialogs::ask_yes_no(const std::string& title, const std::string& text) {
    assert_gui_thread();
    try {
        return dialogs_.ask_yes_no(owner_.data(), to_qt(title), to_qt(text));
    } catch (...) {
        // A null owner here means a retry would have no different parent to offer, so the
        // exception goes on to the caller. Otherwise the question is repeated below without a
        // parent.
        if (!owner_) throw;
    }
    return dialogs_.ask_yes_no(nullptr, to_qt(title), to_qt(text));
}

std::string WindowDialogs::choose_open_file(const std::string& title, const std::string& filter) {
    assert_gui_thread();
    // The empty folder leaves the starting directory to the dialog, and a cancelled choice comes
    // back as an empty string.
    return to_std(dialogs_.choose_open_file(owner_.data(), to_qt(title), QString(), to_qt(filter)));
}

}  // namespace mq::ui

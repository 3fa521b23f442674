#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/user_dialogs.h"

namespace mq::ui {

// Every message box and file dialog of the program goes through this, so tests answer them.
// A null parent shows the box without owner.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // The chosen path, or an empty text when the user cancels.
    virtual QString choose_open_file(QWidget* parent, const QString& title, const QString& folder,
                                     const QString& filter) = 0;
    virtual QString choose_save_file(QWidget* parent, const QString& title,
                                     const QString& suggested, const QString& filter) = 0;
};

class QtDialogs : public Dialogs {
public:
    // Looks up the button texts ("ok", "yes", "no") in the user's language; without it the
    // buttons keep Qt's English labels.
    void set_button_texts(std::function<QString(const char* key)> tr) { tr_ = std::move(tr); }

    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
    QString choose_open_file(QWidget* parent, const QString& title, const QString& folder,
                             const QString& filter) override;
    QString choose_save_file(QWidget* parent, const QString& title, const QString& suggested,
                             const QString& filter) override;

private:
    int exec_box(int icon, QWidget* parent, const QString& title, const QString& text, bool yes_no);

    std::function<QString(const char* key)> tr_;
};

// The features' questions and file choices, owned by a window (the main window in the
// program). A question that fails with its owner is shown once more without one. GUI thread
// only.
class WindowDialogs : public core::UserDialogs {
public:
    WindowDialogs(Dialogs& dialogs, QWidget* owner) : dialogs_(dialogs), owner_(owner) {}

    bool ask_yes_no(const std::string& title, const std::string& text) override;
    std::string choose_open_file(const std::string& title, const std::string& filter) override;

private:
    Dialogs& dialogs_;
    QPointer<QWidget> owner_;
};

}  // namespace mq::ui

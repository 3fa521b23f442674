#pragma once

#include <QString>
#include <functional>

class QWidget;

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

}  // namespace mq::ui

#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace mq::ui {

class GuiMailbox;

// The program update window: status line, progress bar, the digest line and an OK button.
// Its close button does nothing while the download runs; after a failure, or after the file was
// placed where the user can run it, the window can be closed.
class AppUpdateWindow : public QDialog {
public:
    AppUpdateWindow(QWidget* parent, const QString& title, const QString& status,
                    const QString& ok_text, const QString& bg);
    ~AppUpdateWindow() override;

    void set_status(const QString& text);
    void set_bar(int value);
    void set_digest(const QString& text);
    // The run ended: the message in the status line, the window closable, OK enabled.
    void finish(const QString& message, int bar = -1);
    bool closable() const { return closable_; }

    QString status() const;
    int bar() const;
    QString digest() const;
    QPushButton* ok_button() const { return ok_; }
    std::shared_ptr<GuiMailbox> mailbox() const { return mailbox_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* digest_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool closable_ = false;
    std::shared_ptr<GuiMailbox> mailbox_;
};

}  // namespace mq::ui

#pragma once

#include <QDialog>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace mq::ui {

// The small modal window of a start-up tool update run: heading, status line, progress bar and
// an OK button that stays disabled until the run has succeeded. Its close button does nothing
// until then.
class StartupUpdateDialog : public QDialog {
public:
    static constexpr int WIDTH = 500;
    static constexpr int HEIGHT = 190;

    StartupUpdateDialog(QWidget* parent, const QString& title, const QString& heading,
                        const QString& status, const QString& ok_text);

    void set_status(const QString& text);
    void set_bar(int value);
    int bar() const;
    QString status() const;
    QPushButton* ok_button() const { return ok_; }
    // From now on OK and the window's close button call `finalize`.
    void allow_finalize(std::function<void()> finalize);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* status_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* ok_ = nullptr;
    std::function<void()> finalize_;
};

}  // namespace mq::ui

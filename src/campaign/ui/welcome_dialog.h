#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "campaign/ui/campaign_services.h"
#include "campaign/ui/window_kit.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace mq::campaign::ui {

// The first campaign window of a user who is not enrolled: welcome, rewards, the guide pack's
// download with inline progress, then the way to the registration form. One size throughout:
// everything that changes lives in an action area of fixed height.
class TesterWelcomeDialog : public QDialog {
    Q_OBJECT
public:
    enum class State { Prompt, Downloading, Ready, Error, Updating };
    static constexpr int ACTION_HEIGHT = 124;

    explicit TesterWelcomeDialog(const CampaignServices& services);

    State state() const { return state_; }
    QPushButton* register_button() const { return register_; }
    QWidget* action_area() const { return action_; }
    QProgressBar* progress_bar() const { return bar_; }
    QLabel* status_line() const { return status_; }

    // The download button, the retry button and the module's reports (GUI thread).
    void _start_download();
    void _on_progress(int percent, std::uint64_t read, std::uint64_t total);
    void _on_done(bool ok);
    void _on_pack_update_state(const std::string& state);
    void _view_guide();
    void _go_register();

    // Picks the first state from the installed pack and starts the silent update when there is
    // one. The window is fitted and shown after this.
    void _open();

private:
    void build();
    QWidget* _clear_action();
    void _state_prompt();
    void _state_ready();
    void _state_error();
    void _state_updating();

    CampaignServices services_;
    WindowColours colours_;
    State state_ = State::Prompt;
    QWidget* action_ = nullptr;
    QPushButton* register_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
};

// Opens the welcome window over the main window (shown, not waited for).
TesterWelcomeDialog* show_welcome_dialog(const CampaignServices& services);

}  // namespace mq::campaign::ui

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_process.h"
#include "core/inbox.h"
#include "core/runtime_log.h"
#include "core/scheduler.h"
#include "core/settings.h"
#include "core/status_sink.h"
#include "core/text_source.h"
#include "core/ui_state_machine.h"
#include "core/user_dialogs.h"
#include "ui/controllers/check_controller.h"

namespace mq::ui {

// The main window's file field as the intake drives it.
class IntakeView {
public:
    virtual ~IntakeView() = default;
    virtual std::string current_file() = 0;
    // Shows the new file and everything the window shows for a file before its pre-check.
    virtual void show_new_file(const std::string& path) = 0;
};

// Where a taken file goes next: the pre-check feature.
class PrecheckStarter {
public:
    virtual ~PrecheckStarter() = default;
    virtual bool has_cached_precheck() const = 0;
    virtual void forget_cached_precheck() = 0;
    virtual void start_precheck(const std::string& path) = 0;
};

// The intake feature: the four ways a file comes in (file dialog, drop, inbox, command line)
// and the one routine they end in. It owns no worker: the pre-check it starts belongs to the
// pre-check feature. GUI thread only.
class IntakeController {
public:
    static constexpr int INBOX_POLL_MS = 750;
    static constexpr int REPLACE_WAIT_STEP_MS = 50;
    static constexpr int REPLACE_WAIT_LIMIT_MS = 5000;

    struct Deps {
        IntakeView& view;
        PrecheckStarter& precheck;
        DiagnosticRoute& diagnostics;
        core::UiStateMachine& ui_state;
        core::ActiveProcess& process;  // the check's stop flag
        const core::SettingsModel& settings;
        const core::TextSource& texts;
        core::UserDialogs& dialogs;
        core::StatusSink& status;
        core::Scheduler& scheduler;
        core::RuntimeLog& log;
        std::filesystem::path user_data_dir;  // holds the inbox
    };

    explicit IntakeController(Deps deps);
    ~IntakeController();
    IntakeController(const IntakeController&) = delete;
    IntakeController& operator=(const IntakeController&) = delete;

    // The choose-file button.
    void choose_file();
    // Common entry of drop, inbox and command line: unquotes and hands on.
    void on_drop_file(const std::string& raw);
    // The first non-empty path of a drop; the rest is ignored.
    void on_drop_files(const std::vector<std::string>& paths);
    void accept_file_path(const std::string& path);

    void setup_inbox_watcher();
    void poll_inbox();
    bool inbox_watcher_active() const { return inbox_poll_ != 0; }

    void set_pending_argv_file(std::string path) { pending_argv_file_path_ = std::move(path); }
    void consume_pending_argv_file();

    // True while an intake waits for an answer or for busy work to end.
    bool intake_in_progress() const { return in_progress_; }

private:
    enum class Decision { go_on, refuse, wait_for_check, wait_for_precheck };
    Decision confirm_replace_current(const std::string& incoming);
    void take_one_inbox_entry();
    void schedule_inbox_poll();
    void wait_then_accept(const std::string& path, bool was_check, int waited_ms);
    void finish_accept(const std::string& path);
    bool refusing_state() const;
    void debug(const std::string& line);

    Deps d_;
    core::InboxTaker inbox_;
    core::TimerId inbox_poll_ = 0;
    core::TimerId replace_wait_ = 0;
    bool in_progress_ = false;
    std::optional<std::string> pending_argv_file_path_;
    // A file parked in the inbox after the user agreed to replace the current one.
    std::optional<std::string> confirmed_parked_path_;
};

// The dialog's type list: "Videodateien (*.mp4 ...);;Alle Dateien (*.*)".
std::string video_file_filter();

// Blanks and then double quotes removed from both ends.
std::string unquote_path(std::string_view text);

}  // namespace mq::ui

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/inbox.h"
#include "core/texts.h"

namespace mq::ui {

// The four ways a file comes in (file dialog, drop, inbox, command line) and the one intake
// routine they end in. Qt-free: the window fills the hooks. GUI thread only.
class FileIntake {
public:
    static constexpr int INBOX_POLL_MS = 750;
    static constexpr int REPLACE_WAIT_STEP_MS = 50;
    static constexpr int REPLACE_WAIT_LIMIT_MS = 5000;

    struct Hooks {
        std::function<std::string()> ui_state;  // normalised
        std::function<bool(std::string_view state, std::string_view reason)> set_ui_state;
        std::function<std::string(std::string_view key, const core::TextParams& params)> tr;
        // Throws when the question cannot be shown.
        std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
        std::function<std::string()> current_file;
        std::function<void(const std::string& path)> set_current_file;
        std::function<bool()> has_cached_precheck;
        std::function<void()> forget_cached_precheck;
        std::function<bool()> confirm_replace_enabled;
        std::function<void()> request_stop;  // sets the check's stop flag
        std::function<void(const std::string& text)> set_status;
        std::function<void(double percent)> set_progress;
        // Everything the window shows for a new file before its pre-check, then the pre-check.
        std::function<void(const std::string& path)> reset_window_for;
        std::function<void(const std::string& path)> start_precheck;
        std::function<void(int delay_ms, std::function<void()> call)> schedule;  // may throw
        std::function<bool(const std::string& path)> write_inbox_path;
        std::function<void(const std::string& line)> debug_log;
        // The open-file dialog; the chosen path or empty text when cancelled.
        std::function<std::string(const std::string& title, const std::string& filter)>
            choose_open_file;
        std::filesystem::path inbox_dir;
    };

    explicit FileIntake(Hooks hooks);

    // The choose-file button.
    void choose_file();
    // Common entry of drop, inbox and command line: unquotes and hands on.
    void on_drop_file(const std::string& raw);
    // The first non-empty path of a drop; the rest is ignored.
    void on_drop_files(const std::vector<std::string>& paths);
    void accept_file_path(const std::string& path);

    void setup_inbox_watcher();
    void poll_inbox();
    bool inbox_watcher_active() const { return inbox_watcher_active_; }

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

    Hooks hooks_;
    core::InboxTaker inbox_;
    bool inbox_watcher_active_ = false;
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

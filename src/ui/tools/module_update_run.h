#pragma once

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/scheduler.h"
#include "core/stop_request.h"
#include "core/texts.h"
#include "plugins/module_update_worker.h"

class QWidget;

namespace mq::core {
class UiStateMachine;
}  // namespace mq::core

namespace mq::ui {

class Dialogs;
class GuiMailbox;
class StartupUpdateDialog;

// Everything the worker of one run uses, owned jointly by the run and its worker thread.
struct ModuleUpdateJob {
    std::shared_ptr<const plugins::ToolStatus> status;
    std::shared_ptr<const core::Texts> texts;
    plugins::ModuleUpdateRequest request;
};

// What a tool update run needs of the application.
class ModuleUpdateHost {
public:
    virtual ~ModuleUpdateHost() = default;
    // The active texts; they outlive every run.
    virtual const core::Texts& texts() const = 0;
    virtual QWidget* main_window() = 0;
    // The splash while it is still kept, else null.
    virtual QWidget* splash_window() = 0;
    // Reveals the main window with its fade-in; optionally schedules the start-up update checks.
    virtual void show_root_window(bool schedule_update_check) = 0;
    // Shows and raises the main window at once, without fade-in.
    virtual void show_root_plain() = 0;
    virtual void clear_status_line() = 0;
    // Sets a tool path setting and saves the settings (GUI thread).
    virtual void set_tool_path_and_save(const std::string& setting, const std::string& value) = 0;
    virtual void log_info(const std::string& line) = 0;
    virtual void log_exception(const std::string& context, std::exception_ptr error) = 0;
    // The tool manager side of a run; throws when no tool manager can be made.
    virtual ModuleUpdateJob prepare_module_update() = 0;
    virtual void start_worker(std::function<void()> body, const std::string& name,
                              const std::string& purpose, nlohmann::ordered_json metadata) = 0;
};

// The tool update run: installs or updates the external tools on a worker while the busy state
// update_running holds the window still; in the start-up modal mode it shows the start-up tool
// dialog with its progress, and at its end reveals the main window when the run started before
// it was shown. GUI thread only; the worker reaches the run only through scheduled calls.
class ModuleUpdateRun {
public:
    static constexpr int AUTO_CLOSE_MS = 3000;
    using FinishFn = std::function<void(bool success)>;

    ModuleUpdateRun(ModuleUpdateHost& host, core::UiStateMachine& ui_state, Dialogs& dialogs,
                    core::Scheduler& scheduler);
    ~ModuleUpdateRun();

    // Starts a run and returns at once. Throws only when the start-up tool dialog cannot be
    // built; the busy state is idle again then.
    void run_module_update_dialog(FinishFn on_finish, QWidget* parent_window = nullptr,
                                  bool show_error_dialog = false, bool startup_modal = false);
    void _finalize_startup_update_dialog();
    void _destroy_startup_update_dialog();

    std::string last_update_status = "none";
    std::string last_update_message;
    bool _startup_update_restore_root = false;
    std::function<void()> _post_finalize_callback;

    StartupUpdateDialog* dialog() const;
    bool auto_close_pending() const { return auto_close_job_.has_value(); }

    // For tests: fails the build of the start-up tool dialog.
    void set_dialog_build_failure(bool fail) { fail_dialog_build_ = fail; }

private:
    struct Outcome {
        bool success = false;
        std::string message;
    };
    void build_dialog();
    void start_worker(ModuleUpdateJob job, QWidget* parent_window, bool show_error_dialog,
                      bool startup_modal);
    void _complete_module_update(const Outcome& outcome, QWidget* parent_window,
                                 bool show_error_dialog, bool startup_modal);
    static void _update_startup_progress(const std::shared_ptr<GuiMailbox>& mailbox,
                                         ModuleUpdateRun* run,
                                         const plugins::InstallProgressEvent& event,
                                         const core::Texts& texts);
    void show_failure_box(QWidget* owner, const std::string& message);
    std::string tr(std::string_view key, const core::TextParams& params = {}) const;
    void call_finish(bool success);

    ModuleUpdateHost& host_;
    core::UiStateMachine& ui_state_;
    Dialogs& dialogs_;
    core::Scheduler& timer_;
    // The worker reaches the run only through this mailbox: a result that can no longer be
    // scheduled onto the GUI thread (the run is gone) is dropped, and no worker call touches a
    // widget.
    QObject receiver_;
    std::shared_ptr<GuiMailbox> mailbox_;
    QPointer<StartupUpdateDialog> dialog_;
    std::optional<core::TimerId> auto_close_job_;
    FinishFn on_finish_;
    bool finalized_ = false;
    bool fail_dialog_build_ = false;
};

}  // namespace mq::ui

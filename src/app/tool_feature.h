#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/worker_manager.h"
#include "plugins/app_update.h"
#include "plugins/tool_endpoints.h"
#include "plugins/tool_status.h"
#include "ui/kit/shell_services.h"
#include "ui/tools/module_update_run.h"

class QWidget;

namespace mq::core {
class AppLog;
class MediqorRuntime;
class RuntimeLog;
class Scheduler;
class SettingsModel;
class UiStateMachine;
}  // namespace mq::core

namespace mq::ui {
class Dialogs;
class GuiMailbox;
class SplashScreen;
struct DonationTargets;
}  // namespace mq::ui

namespace mq::app {

// The application's window and start-up as the tool feature sees them. GUI thread.
class ToolWindow {
public:
    virtual ~ToolWindow() = default;
    virtual QWidget* main_window() = 0;
    // The start-up splash while it is shown, else none.
    virtual QWidget* splash() = 0;
    virtual void close_splash() = 0;
    // The window's reveal after the start-up (with the update check planned when asked).
    virtual void show_root_window(bool schedule_update_check) = 0;
    virtual void clear_status_line() = 0;
    virtual void open_url(const std::string& address) = 0;
    // Starts the verified program installer and closes the program in order.
    virtual void launch_verified_setup(const std::filesystem::path& path) = 0;
    virtual ui::DonationTargets donation_targets() = 0;
};

// The storage cleanup as the start-up component check uses it.
class StartupCleanup {
public:
    virtual ~StartupCleanup() = default;
    virtual bool run_on_startup() const = 0;
    virtual void run() = 0;
};

// The tool side of the application: the tool update run and its start-up dialog, the start-up
// component check and update checks, the program's own update, the change log and the tool,
// about and donation windows.
//
// Its network jobs (the update checks, the program update download, the change log) run on
// workers this feature owns: when it goes, their stop tokens end the transfers and it waits for
// them, bounded. A job holds only what it owns (copies, shared pointers) and reaches the window
// and the logs through the feature's mailbox, which is closed first.
class ToolFeature : public ui::ModuleUpdateHost, public ui::ShellServices {
public:
    using Json = nlohmann::ordered_json;

    struct Deps {
        ToolWindow& window;
        ui::Dialogs& dialogs;
        const core::Texts& texts;
        core::SettingsModel& settings;
        core::UiStateMachine& ui_state;
        core::Scheduler& scheduler;
        core::AppLog& app_log;
        core::RuntimeLog& log;
        core::MediqorRuntime& runtime;  // the tool runner, the workers
        std::filesystem::path user_data_dir;
    };

    ToolFeature(Deps deps, plugins::ToolEndpoints tool_endpoints,
                plugins::AppEndpoints app_endpoints, std::filesystem::path temp_dir);
    ~ToolFeature() override;

    // How long the destructor waits for its jobs in all.
    static constexpr std::chrono::milliseconds JOB_DRAIN_TIME{3000};
    // Stops every job and waits for them, `limit` in all; true when none runs any more. GUI
    // thread.
    bool drain_jobs(std::chrono::milliseconds limit);
    // Jobs started and still running.
    std::size_t running_jobs() const;

    ui::ModuleUpdateRun& update_run() { return *run_; }
    // Status, resolution and the module status report of the tools (GUI thread).
    std::shared_ptr<const plugins::ToolStatus> tool_status();
    // What makes such a status on any thread, holding only what it owns; its network transfers
    // end on a request of the given stop token.
    using StatusMaker = std::function<std::shared_ptr<const plugins::ToolStatus>(std::stop_token)>;
    StatusMaker status_maker();
    plugins::ToolPaths tool_paths() const;

    // Start-up
    Json perform_startup_component_check(ui::SplashScreen* splash);
    void prompt_missing_components(const Json& status, QWidget* owner);
    bool _pending_startup_module_download = false;
    void _start_pending_module_download();
    void _schedule_startup_update_check();
    void _run_app_update_check_startup();
    void _run_startup_update_check_async();
    void _notify_startup_update_result(const plugins::ModuleStatusReport& report);

    // The program's own update
    void check_app_update_now();
    void _notify_app_update_available(const Json& manifest);
    void show_app_update_dialog(const Json& manifest, QWidget* owner = nullptr);

    // Windows of the help and plug-ins menus
    void show_changelog();
    void show_plugin(std::string_view tool);
    void show_info();
    void show_donate_window();

    const plugins::AppEndpoints& app_endpoints() const { return app_endpoints_; }
    void set_endpoints(plugins::ToolEndpoints tool_endpoints, plugins::AppEndpoints app_endpoints,
                       std::filesystem::path temp_dir) {
        tool_endpoints_ = std::move(tool_endpoints);
        app_endpoints_ = std::move(app_endpoints);
        temp_dir_ = std::move(temp_dir);
    }
    // The storage cleanup of the start-up component check; none until the settings side sets it.
    void set_startup_cleanup(std::shared_ptr<StartupCleanup> cleanup) {
        cleanup_ = std::move(cleanup);
    }

    // ModuleUpdateHost
    const core::Texts& texts() const override;
    QWidget* main_window() override;
    QWidget* splash_window() override;
    void show_root_window(bool schedule_update_check) override;
    void show_root_plain() override;
    void clear_status_line() override;
    void set_tool_path_and_save(const std::string& setting, const std::string& value) override;
    void log_info(const std::string& line) override;
    void log_exception(const std::string& context, std::exception_ptr error) override;
    ui::ModuleUpdateJob prepare_module_update() override;
    void start_worker(std::function<void()> body, const std::string& name,
                      const std::string& purpose, Json metadata) override;

    // ShellServices (the tool, about and donation windows)
    std::filesystem::path resource_path(std::string_view name) const override;
    void open_url(const std::string& address) override;

private:
    // The application's log as the jobs reach it: closed when the feature goes, and a line
    // written after that is dropped.
    struct LogGate;
    // A copy of the active texts for a job that may outlive the application's.
    std::shared_ptr<const core::Texts> texts_copy() const;
    std::string tr(std::string_view key, const core::TextParams& params = {}) const;
    void show_modal(QWidget* window);
    void launch_setup(const std::filesystem::path& path);
    bool post(std::function<void()> call);
    // Runs `body` on a runtime worker owned by this feature (see the class comment). A job that
    // cannot be started is logged.
    void start_job(std::function<void(std::stop_token)> body, const std::string& name,
                   const std::string& purpose);

    // Centred on the screen and shown (the tool, about and donation windows).
    void center(QWidget* window);
    struct Colours {
        QString bg, fg, input_bg;
    };
    Colours colours() const;

    Deps d_;
    plugins::ToolEndpoints tool_endpoints_;
    plugins::AppEndpoints app_endpoints_;
    std::filesystem::path temp_dir_;
    QObject receiver_;
    std::shared_ptr<ui::GuiMailbox> mailbox_;
    std::shared_ptr<LogGate> log_gate_;
    std::shared_ptr<StartupCleanup> cleanup_;
    std::unique_ptr<ui::ModuleUpdateRun> run_;
    std::vector<core::WorkerThread> jobs_;
};

}  // namespace mq::app

#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/tester_feature.h"
#include "core/active_process.h"
#include "core/app_log.h"
#include "core/message_queue.h"
#include "core/run_records.h"
#include "core/shutdown_controller.h"
#include "core/stop_request.h"
#include "core/texts.h"
#include "core/ui_state_machine.h"
#include "core/window_facts.h"
#include "core/worker_message.h"
#include "engine/diagnostic_tests.h"
#include "engine/precheck_cache.h"
#include "engine/text_context.h"
#include "plugins/app_update.h"
#include "plugins/tool_endpoints.h"

namespace mq::platform {
class SystemStats;
}

namespace mq::plugins {
class ProtocolModuleManagers;
}

namespace mq::core {
class DebugLogger;
class GuiDispatcher;
class MediqorRuntime;
class SettingsModel;
class SingleInstanceGuard;
}  // namespace mq::core

namespace mq::ui {
class CheckController;
class Dialogs;
class MeterSink;
class ResourceMonitor;
class OverviewPage;
class ProtocolPage;
class PreviewController;
class ResultCards;
class GuiTimers;
class IntakeController;
class MainWindow;
class PrecheckController;
class QtGuiDispatcher;
class SplashScreen;
class ToolkitTranslations;
class WindowDialogs;
class WindowViews;
class WorkerMessageConsumer;
}  // namespace mq::ui

namespace mq::ui {
struct DonationTargets;
}

namespace mq::app {

class AppSettingsHost;
struct WorkerServices;
class SupportFeature;
class CheckController;
class FileOpener;
class MapController;
class DiagnosticController;
class DiagnosticWindow;
class ToolFeature;
class PrecheckController;

// The maker's web server: home page, licence terms and the handbooks.
inline constexpr std::string_view MAKER_WEB_HOST = "https://www.mediqor.app";
// The brand display font of headings and badges (SIL Open Font License, beside it).
inline constexpr std::string_view BRAND_FONT_FILE = "fonts/BricolageGrotesque-ExtraBold.ttf";

// The composition root: builds the services, the main window and the feature controllers
// (src/ui/controllers) and connects them. It holds no feature logic; its methods are the thin
// entries other subsystems and the start-up call.
class MediqorApp {
public:
    struct Environment {
        std::filesystem::path user_data_dir;
        core::SingleInstanceGuard* guard = nullptr;  // released by the shutdown
        ui::Dialogs* dialogs = nullptr;              // required
        int screen_height = 0;                       // 0: unknown
        // Opens an address in the web browser; the desktop's default when empty.
        std::function<void(const std::string& address)> open_url;
        // Opens a written file (the map sheet); the desktop's associated program when none.
        FileOpener* file_opener = nullptr;
        // Tests: runs when everything is built and running; a throw there fails the build at
        // its latest point.
        std::function<void()> after_build = {};
        // Tests: the waits of the diagnostic follow-up's and the test set's tests.
        engine::DiagnosticTiming diagnostic_timing = {};
    };

    // Throws when a service cannot be built; nothing it started keeps running then.
    explicit MediqorApp(Environment env);
    ~MediqorApp();
    MediqorApp(const MediqorApp&) = delete;
    MediqorApp& operator=(const MediqorApp&) = delete;

    // Texts
    std::string tr(std::string_view key, const core::TextParams& params = {}) const;
    const std::string& language() const { return language_; }
    const core::Texts& texts() const { return texts_; }

    // Busy state and closing
    core::UiStateMachine& ui_state() { return ui_state_; }
    bool set_ui_state(core::BusyState state, std::string_view reason = {}) {
        return ui_state_.set_ui_state(state, reason);
    }
    void request_app_close();

    // Logging facade
    core::AppLog& app_log() { return app_log_; }
    void log(const std::string& text) { app_log_.log(text); }
    void log_exception_to_files(const std::string& context, std::exception_ptr error) {
        app_log_.log_exception_to_files(context, error);
    }
    core::DebugLogger& logger();
    core::MediqorRuntime& debug_runtime() { return *runtime_; }
    core::RunRecords& runs() { return runs_; }
    core::WindowFacts& window_facts() { return window_facts_; }

    // Worker messages and calls onto the GUI thread
    core::MessageQueue<core::WorkerMessage>& msg_queue() { return msg_queue_; }
    void post_to_gui(std::function<void()> call);
    core::Scheduler& scheduler();

    // The feature controllers
    ui::IntakeController& intake() { return *intake_; }
    // The window as the feature controllers see it (status, cards, the selected file's view).
    ui::WindowViews& views() { return *views_; }
    // The result card state and the results block of the overview page.
    ui::ResultCards& result_cards() { return *result_cards_; }
    // CPU modes and the resource meters.
    ui::ResourceMonitor& resource_monitor() { return *resource_monitor_; }
    // The overview page (heading, info rows, badges, preview) and the protocol page; what they
    // show outlives the widgets.
    ui::OverviewPage& overview() { return *overview_; }
    ui::ProtocolPage& protocol() { return *protocol_; }
    ui::PreviewController& preview() { return *preview_; }
    // Both protocol panes from the stored protocol, in the design's stripes.
    void render_protocol_panes();
    // The selected file without surrounding blanks.
    std::string current_path() const;
    void _on_cpu_mode_selected(core::CpuMode mode);
    // The one active tool process of a check, its stop flag, and the Abort action.
    core::ActiveProcess& active_process() { return active_process_; }
    void stop_check();

    // Called when the event loop is about to run: inbox watcher and the command-line file.
    void start_event_loop_work();

    // The window
    ui::MainWindow& window() { return *window_; }
    ui::Dialogs& dialogs() { return *env_.dialogs; }
    core::SettingsModel& settings() { return *settings_; }
    std::filesystem::path resource_path(std::string_view name) const;
    // The stored design, normalised.
    std::string design_mode() const;
    // Builds the menu, the frame and the design again (language refresh); the busy state stays.
    void rebuild_window();
    // A change of language or design: the window is built again in the stored language and
    // design and shows what it showed (page, status, file panels, cards, preview, protocol). A
    // ready-like status is said again in the new language; any other status stays as it was.
    void apply_language_refresh();
    // The settings dialog (only while idle) and what its Save makes take effect at once.
    void open_settings();
    void apply_saved_settings();

    // External tools, updates and the windows of the help menu
    ToolFeature& tools() { return *tools_; }
    // Where the tools and the program's own update and change log come from, and where the
    // program update is downloaded (empty: the system's temporary folder). Tests point them at
    // a local server.
    void set_update_endpoints(plugins::ToolEndpoints tool_endpoints,
                              plugins::AppEndpoints app_endpoints,
                              std::filesystem::path temp_dir = {});
    void run_module_update_dialog(std::function<void(bool)> on_finish, QWidget* parent_window,
                                  bool show_error_dialog = false, bool startup_modal = false);
    void check_app_update_now();
    // Starts the verified program installer and closes the program in order (Windows); shows
    // where the file lies elsewhere.
    void launch_verified_setup(const std::filesystem::path& path);
    ui::DonationTargets donation_targets() const;

    // Start-up
    void set_startup_splash(std::unique_ptr<ui::SplashScreen> splash);
    ui::SplashScreen* startup_splash() const { return splash_.get(); }
    void _show_root_window_safely(bool schedule_update_check);
    std::optional<std::string> _pending_argv_file_path;

    // The Start action and the check feature behind it (its worker and the run).
    void start_check();
    CheckController& check() { return *check_; }
    // The map tab, the map sheet and the legend.
    MapController& map() { return *map_; }
    // The escalation offer, the diagnostic follow-up and the summary window.
    DiagnosticController& diagnostics() { return *diagnostics_; }
    engine::TextContext text_context() const;
    // The pre-check started for every accepted file.
    PrecheckController& precheck() { return *precheck_; }
    // The status line and the preview of the selected file.
    void set_status_text(const std::string& text);
    void _clear_preview();
    // The notice of the source guard for a newly accepted file on a network location.
    void _show_network_location_notice(const std::string& path);
    // The tester campaign: its module, windows, menu entry and badge.
    TesterFeature& tester() { return *tester_; }

    // The cached pre-check, under state_lock.
    engine::PrecheckCache& precheck_cache() { return precheck_cache_; }

    std::mutex state_lock;

    // Called once the shutdown's last step has closed the window (ends the event loop).
    void set_on_shutdown_completed(std::function<void()> done) {
        on_shutdown_completed_ = std::move(done);
    }

private:
    class Links;
    class WindowLinks;
    class AppLogLinks;

    // The feature workers, then the runtime's threads, end in the order of what they use; the
    // destructor and a failed construction.
    void end_workers() noexcept;
    // The services the check and the pre-check features share.
    WorkerServices worker_services();
    void build_services();
    void build_window();
    void build_controllers();
    void create_result_cards();
    void create_resource_monitor();
    void create_pages();
    void build_protocol_page(QWidget* page);
    void create_diagnostics();
    class AppDiagnosticWindow;
    void build_overview_page(QWidget* page);
    // The heading, info panel, map tab and pre-check card of the current file in the current
    // language; then the given status, when there is one.
    void _rebuild_localized_state(const std::string& previous_status = {});
    void apply_design();
    bool open_url(const std::string& address);

    Environment env_;
    QObject gui_receiver_;  // target of queued calls and timers; dies with the application object
    std::unique_ptr<Links> links_;
    // What the window, its menu and the overview's pages are built with.
    std::unique_ptr<WindowLinks> window_links_;
    std::unique_ptr<AppLogLinks> app_log_links_;  // the protocol's log files and window queue
    std::string language_ = "de";
    std::unique_ptr<core::SettingsModel> settings_;
    core::Texts texts_;
    bool compact_layout_ = false;
    core::WindowFacts window_facts_;
    core::ActiveProcess active_process_;
    core::RunRecords runs_;
    // Only the newest pending progress report counts, and protocol lines pending one after the
    // other travel as one block: a flood leaves few messages in the queue.
    static std::optional<std::uint64_t> coalesced_kind(const core::WorkerMessage& m);
    static bool merge_log_lines(core::WorkerMessage& newest, core::WorkerMessage& incoming);
    core::MessageQueue<core::WorkerMessage> msg_queue_{coalesced_kind, merge_log_lines};
    core::UiStateMachine ui_state_;
    core::AppLog app_log_;
    std::unique_ptr<ui::QtGuiDispatcher> dispatcher_;
    std::unique_ptr<ui::GuiTimers> timers_;
    std::unique_ptr<ui::ToolkitTranslations> toolkit_translations_;
    std::unique_ptr<AppSettingsHost> settings_host_;
    std::unique_ptr<SupportFeature> support_;
    std::unique_ptr<ui::MainWindow> window_;
    std::unique_ptr<ui::SplashScreen> splash_;
    std::unique_ptr<ui::ResultCards> result_cards_;
    std::unique_ptr<platform::SystemStats> system_stats_;
    std::unique_ptr<ui::MeterSink> meter_sink_;
    std::unique_ptr<ui::ResourceMonitor> resource_monitor_;
    std::unique_ptr<ui::OverviewPage> overview_;
    std::unique_ptr<ui::ProtocolPage> protocol_;
    std::unique_ptr<ui::PreviewController> preview_;
    std::unique_ptr<ui::WindowViews> views_;
    std::unique_ptr<ui::WindowDialogs> window_dialogs_;
    std::unique_ptr<ui::PrecheckController> precheck_ui_;
    std::unique_ptr<ui::CheckController> check_ui_;
    std::unique_ptr<core::StopRequest> stop_request_;
    std::unique_ptr<core::ShutdownController> shutdown_;
    std::unique_ptr<ui::IntakeController> intake_;
    std::unique_ptr<ToolFeature> tools_;
    std::unique_ptr<ui::WorkerMessageConsumer> consumer_;
    std::function<void()> schedule_update_check_;
    std::function<void()> on_shutdown_completed_;
    engine::PrecheckCache precheck_cache_{state_lock};
    std::unique_ptr<FileOpener> desktop_opener_;
    std::unique_ptr<MapController> map_;
    // The tool managers of the check and pre-check features' tool status.
    std::unique_ptr<plugins::ProtocolModuleManagers> tool_managers_;
    // Ends (bounded) before the services its worker uses; the destructor resets it first.
    std::unique_ptr<CheckController> check_;
    // After the check: the follow-up uses the check's report and host, so it ends first.
    std::unique_ptr<DiagnosticWindow> diagnostic_window_;
    std::unique_ptr<DiagnosticController> diagnostics_;
    std::unique_ptr<PrecheckController> precheck_;
    // Its jobs judge clips with the diagnostics above, so it goes before them.
    std::unique_ptr<TesterFeature> tester_;
    std::unique_ptr<JournalingCheckView> journaling_view_;
    // Declared last, so it is destroyed first: its threads (watchdog, workers) read the
    // services above and end before any of them goes away.
    std::unique_ptr<core::MediqorRuntime> runtime_;
    core::DebugLogger* logger_ = nullptr;
};

}  // namespace mq::app

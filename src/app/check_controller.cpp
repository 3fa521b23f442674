#include "app/check_controller.h"

#include <QCoreApplication>
#include <filesystem>
#include <thread>

#include "app/mediqor_app.h"
#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "engine/classification.h"
#include "engine/media_source.h"
#include "engine/media_tools.h"
#include "engine/precheck_cache.h"
#include "engine/precheck_runs.h"
#include "engine/source_monitor.h"
#include "engine/stage_source.h"
#include "engine/text_context.h"
#include "engine/tool_runner.h"
#include "plugins/tool_status.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/check_controller.h"
#include "ui/kit/dialogs.h"
#include "ui/main_window/main_window.h"

namespace mq::app {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The check road's view of the application: its queue and its logs.
class CheckController::Host : public engine::CheckHost {
public:
    explicit Host(MediqorApp& app) : app_(app) {}
    void post(engine::WorkerMessage message) override { app_.msg_queue().push(std::move(message)); }
    void log(const std::string& text) override { app_.log(text); }
    void debug_log(const std::string& text) override { app_.debug_log(text); }
    void runtime_warning(const std::string& text) override { app_.logger().warning(text); }
    void log_subprocess_event(const std::string& purpose, const std::string& message) override {
        app_.app_log().log_subprocess_event(purpose, message);
    }
    void log_exception(const std::string& context, std::exception_ptr error) override {
        app_.log_exception_to_files(context, error);
    }
    void log_event(std::string_view domain, std::string_view action,
                   const core::EventFields& fields, std::string_view level) override {
        app_.runs().log_event(domain, action, fields, level);
    }
    void set_last_action(const std::string& text) override { app_.app_log().set_last_action(text); }

private:
    MediqorApp& app_;
};

// The cached pre-check of the application and the prober run that repeats it.
class CheckController::Precheck : public engine::CheckPrecheck {
public:
    Precheck(MediqorApp& app, engine::PrecheckRuns::Deps deps)
        : app_(app), runs_(std::move(deps)) {}

    std::shared_ptr<const engine::PrecheckResult> cached_for(const std::string& file) override {
        return app_.precheck_cache().result_for(file);
    }
    std::shared_ptr<const engine::PrecheckResult> run_precheck(const std::string& ffprobe,
                                                               const std::string& file,
                                                               long long timeout) override {
        const auto started = std::chrono::steady_clock::now();
        auto result = std::make_shared<const engine::PrecheckResult>(
            runs_.run_precheck(ffprobe, file, static_cast<int>(timeout)));
        app_.precheck_cache().set(
            result, file,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        return result;
    }
    json build_map_analysis(const engine::PrecheckResult& result,
                            const std::string& file) override {
        return app_.check().build_map_analysis(&result, file, app_.check().check_prober()).record;
    }

private:
    MediqorApp& app_;
    engine::PrecheckRuns runs_;
};

namespace {

// A tool runner the tool status needs for version queries; the check only resolves paths.
const engine::ToolRunner& direct_runner() {
    static const engine::DirectToolRunner runner;
    return runner;
}

}  // namespace

CheckController::CheckController(MediqorApp& app)
    : app_(app),
      host_(std::make_unique<Host>(app)),
      tool_runner_(std::make_unique<engine::LoggedToolRunner>(app.debug_runtime().subprocess)) {
    plugins::ToolContext tools;
    tools.user_data_dir = app.base_dir();
    tools.shared_plugins_dir = core::get_shared_plugins_dir();
    tools.tr = [&app](std::string_view key) { return app.tr(key); };
    tools.log_exception = [&app](const std::string& c, std::exception_ptr e) {
        app.log_exception_to_files(c, e);
    };
    tools.log = [&app](const std::string& line) { app.log(line); };
    tools_ = std::make_unique<plugins::ToolStatus>(std::move(tools), direct_runner());
    guard_ =
        std::make_unique<engine::MediaSourceGuard>(app.debug_runtime().subprocess, app.app_log(),
                                                   to_std(QCoreApplication::applicationFilePath()));
    monitor_ = std::make_unique<engine::SourceMonitor>(*guard_, app.active_process(),
                                                       app.debug_runtime().workers);
    stage_guard_ = engine::monitored_stage_source_guard(*guard_, *monitor_);
    precheck_ = std::make_unique<Precheck>(
        app, engine::PrecheckRuns::Deps{*guard_, *tool_runner_, *host_, texts()});
}

CheckController::~CheckController() {
    if (worker_.running()) {
        app_.active_process().stop_requested = true;
        app_.active_process().terminate_process(0.25);
        worker_.wait_for(std::chrono::seconds(5));
    }
}

engine::MapAnalysis CheckController::build_map_analysis(const engine::PrecheckResult* precheck,
                                                        const std::string& file,
                                                        std::optional<std::string> prober) const {
    engine::MapAnalysisContext context;
    context.texts = texts();
    context.measure = prober.has_value();
    context.prober = prober.value_or("");
    context.runner = tool_runner_.get();
    context.bitrates = map_bitrates_.get();
    return engine::build_map_analysis(precheck, file, context);
}

std::string CheckController::resolved_prober() const {
    return resolve(app_.settings().values().ffprobe).value_or("");
}

std::string CheckController::resolved_decoder() const {
    return resolve(app_.settings().values().ffmpeg).value_or("");
}

std::string CheckController::check_prober() const {
    std::lock_guard lock(map_prober_mutex_);
    return map_prober_;
}

std::optional<std::string> CheckController::resolve(const std::string& configured) const {
    return tools_->_resolve_executable(configured);
}

std::pair<bool, std::string> CheckController::validate_inputs() {
    const std::string file = core::trimmed(to_std(app_.window().file_path()));
    if (file.empty()) return {false, app_.tr("title_select_video")};
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return {false, app_.tr("title_file_not_found")};
    try {
        std::string policy = core::ascii_lower(app_.settings().values().network_source_policy);
        if (policy.empty()) policy = "warn";
        if (guard_->looks_like_network_path(file)) {
            if (policy == "block") return {false, app_.tr("network_check_blocked_message")};
            if (!guard_->_probe_media_source_access_subprocess(file, 4.0).first)
                return {false, app_.tr("media_file_not_readable")};
        } else if (!guard_->_ensure_media_source_access(file, "Prüfstart", false).ok) {
            return {false, app_.tr("media_file_not_readable")};
        }
    } catch (const std::exception& e) {
        app_.log_exception_to_files("Fehler in validate_inputs bei Quellenprüfung",
                                    std::current_exception());
        return {false, app_.tr("source_check_failed", {{"error", e.what()}})};
    }
    const auto& values = app_.settings().values();
    if (!resolve(values.ffprobe)) return {false, app_.tr("ffprobe_not_found")};
    if (!resolve(values.ffmpeg)) return {false, app_.tr("ffmpeg_not_found")};
    return {true, ""};
}

void CheckController::start_check() {
    const core::BusyState state = app_.ui_state().current();
    if (state != core::BusyState::idle) {
        app_.runs().log_run_event("run_start_rejected",
                                  {{"ui_state", std::string(core::word_of(state))}}, "WARNING");
        if (state == core::BusyState::precheck_running)
            app_.dialogs().show_info(&app_.window(), to_qt(std::string(core::APP_TITLE)),
                                     to_qt(app_.tr("precheck_running_wait")));
        return;
    }
    const auto [ok, message] = validate_inputs();
    if (!ok) {
        app_.dialogs().show_error(&app_.window(), to_qt(std::string(core::APP_TITLE)),
                                  to_qt(message));
        return;
    }
    app_.app_log().begin_action();

    engine::CheckRunRequest request;
    // The window's radios hold the stored words.
    request.mode =
        core::from_word_or(to_std(app_.window().check_mode()), core::CheckMode::integrity);
    app_.check_ui().last_selected_mode = request.mode;
    request.run_mode =
        core::from_word_or(to_std(app_.window().check_run_mode()), core::RunMode::standard);
    // The worker sees the settings of this moment, whatever the windows change later.
    const core::SettingsSnapshot settings = app_.settings().snapshot();
    request.strict_mode = settings.strict_mode;
    request.timeout = std::max(0LL, settings.timeout_seconds);
    request.cpu = engine::cpu_mode_config(
        core::from_word_or(to_std(app_.window().cpu_mode()), core::CpuMode::balanced),
        static_cast<int>(std::thread::hardware_concurrency()));
    request.input_file = core::trimmed(to_std(app_.window().file_path()));
    request.ffprobe = resolve(settings.values.ffprobe).value_or("");
    {
        std::lock_guard lock(map_prober_mutex_);
        map_prober_ = request.ffprobe;
    }
    request.ffmpeg = resolve(settings.values.ffmpeg).value_or("");

    app_.logger().info(std::string(core::APP_NAME) + " " + std::string(core::APP_VERSION) +
                       " gestartet.");
    app_.log(app_.tr("selected_check_level_log",
                     {{"value", app_.runs().mode_label(core::word_of(request.mode))}}));
    app_.runs().log_event("GUI", "START_CHECK_REQUEST",
                          {{"file", request.input_file},
                           {"mode", std::string(core::word_of(request.mode))},
                           {"timeout", request.timeout},
                           {"strict_mode", request.strict_mode},
                           {"cpu_mode", std::string(core::word_of(request.cpu.mode))},
                           {"threads", request.cpu.threads},
                           {"priority", request.cpu.priority}});
    app_.active_process().stop_requested = false;
    app_.runs().mark_run_started({request.input_file, std::string(core::word_of(request.mode)),
                                  request.timeout, request.strict_mode,
                                  std::string(core::word_of(request.cpu.mode)), request.cpu.threads,
                                  request.cpu.priority});
    app_.set_ui_state(core::BusyState::check_running, "check_start");
    app_.msg_queue().push(core::msg::Progress{0.0});
    app_.msg_queue().push(core::msg::Status{app_.tr("check_started")});
    app_.result_cards()._reset_stage_statuses();
    // A new run starts without the diagnostic report of an earlier one.
    diagnostics_.clear();

    engine::CheckRunContext context{
        *host_,
        texts(),
        app_.active_process(),
        app_.runs(),
        *stage_guard_,
        *precheck_,
        [this](const std::string& stage) { return app_.result_cards().stage_status(stage); },
        report_,
        diagnostics_};
    worker_ = app_.debug_runtime().workers.start_worker(
        [context, request] {
            engine::CheckRun run(context);
            run._run_check(request);
        },
        "MainCheckWorker", "Medienprüfung",
        {{"file", request.input_file},
         {"mode", std::string(core::word_of(request.mode))},
         {"timeout", request.timeout}});
}

engine::CheckHost& CheckController::host() {
    return *host_;
}

engine::CheckPrecheck& CheckController::precheck() {
    return *precheck_;
}

std::optional<std::string> CheckController::source_monitor_issue() const {
    return monitor_ ? monitor_->issue_text() : std::nullopt;
}

engine::TextContext CheckController::texts() const {
    return engine::TextContext{
        [&app = app_](const std::string& key, const core::TextParams& params) {
            return app.tr(key, params);
        },
        app_.language()};
}

}  // namespace mq::app

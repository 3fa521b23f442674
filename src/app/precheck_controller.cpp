#include "app/precheck_controller.h"

#include <fmt/format.h>

#include <QCoreApplication>

#include "app/check_controller.h"
#include "app/mediqor_app.h"
#include "app/tool_feature.h"
#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/log_text.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "engine/media_source.h"
#include "engine/precheck_cache.h"
#include "engine/precheck_worker.h"
#include "engine/text_context.h"
#include "engine/tool_runner.h"
#include "plugins/tool_status.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/intake_controller.h"
#include "ui/kit/dialogs.h"
#include "ui/main_window/main_window.h"
#include "ui/tools/module_update_run.h"

namespace mq::app {

using json = nlohmann::ordered_json;

namespace {

constexpr auto kWorkerEndWait = std::chrono::seconds(5);

const engine::ToolRunner& direct_runner() {
    static const engine::DirectToolRunner runner;
    return runner;
}

}  // namespace

// The pre-check worker's view of the application: queue, logs, card detail and map record.
class PrecheckController::Host : public engine::PrecheckHost {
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
    // The card formatter reads only texts and the mount table, so the worker may use it.
    std::string precheck_detail(const std::string& path, std::optional<double> elapsed,
                                const std::string& note) override {
        return app_.result_cards()._build_precheck_detail(path, elapsed, note);
    }
    void log_classifier_runtime_hint() override {
        if (tools) tools->_maybe_log_vcredist_hint();
    }
    void end_protocol_action() override { app_.app_log().set_last_action(); }

    const plugins::ToolStatus* tools = nullptr;

private:
    MediqorApp& app_;
};

PrecheckController::PrecheckController(MediqorApp& app)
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
    host_->tools = tools_.get();
    guard_ =
        std::make_unique<engine::MediaSourceGuard>(app.debug_runtime().subprocess, app.app_log(),
                                                   to_std(QCoreApplication::applicationFilePath()));
    default_limit_ = engine::PRECHECK_TOOL_DEFAULT_LIMIT;
}

PrecheckController::~PrecheckController() {
    // Closing waits for a running pre-check; this bounds the wait should it still run.
    if (worker_.running()) worker_.wait_for(kWorkerEndWait);
}

std::optional<std::string> PrecheckController::resolve(const std::string& configured) const {
    try {
        return tools_->_resolve_executable(configured);
    } catch (...) {
        return std::nullopt;
    }
}

void PrecheckController::_start_precheck(const std::string& path) {
    const core::SettingsSnapshot settings = app_.settings().snapshot();
    const core::SettingValues& values = settings.values;
    const auto prober = resolve(values.ffprobe);
    const auto reader = resolve(values.mediainfo);
    std::optional<std::string> classifier;
    if (values.magika_enabled && tools_->_is_magika_module_enabled()) {
        classifier = resolve(values.magika);
    }
    const long long timeout = std::max(0LL, settings.timeout_seconds);
    if (!prober) {
        offer_plugin_download(path);
        return;
    }
    if (!app_.precheck_cache().try_begin()) return;

    ui::ResultCards& cards = app_.result_cards();
    app_._clear_preview();
    app_.set_ui_state(core::BusyState::precheck_running, "precheck_start");
    cards._set_precheck_card(
        std::string(core::STATUS_RUNNING),
        cards._build_precheck_detail(path, std::nullopt, app_.tr("precheck_detail_reading")));
    cards._refresh_result_cards();

    app_.app_log().begin_action();
    app_.log(app_.tr("selected_file", {{"path", path}}));
    app_.log(app_.tr("automatic_precheck_started"));
    app_.debug_log(fmt::format(
        "Precheck vorbereitet | Datei={} | timeout={} | mediainfo={} | "
        "magika={}",
        core::log_name(path), timeout, reader ? "ja" : "nein", classifier ? "ja" : "nein"));
    const engine::PrecheckRequest request{path, *prober, static_cast<int>(timeout), reader,
                                          classifier};
    MediqorApp& app = app_;
    engine::TextContext texts{[&app](const std::string& key, const core::TextParams& params) {
                                  return app.tr(key, params);
                              },
                              app.language()};
    auto body = std::make_shared<engine::PrecheckWorker>(engine::PrecheckWorker::Deps{
        *host_, *guard_, *tool_runner_, app.precheck_cache(), std::move(texts), default_limit_,
        app.check().map_bitrates().get()});
    try {
        worker_ = app_.debug_runtime().workers.start_worker(
            [body, request] { body->_run_precheck_on_select(request); }, "PrecheckWorker",
            "Vorprüfung", json{{"file", path}, {"timeout", timeout}});
    } catch (...) {
        // Without a worker nothing would ever end the busy state.
        app_.log_exception_to_files("Fehler beim Start des PrecheckWorker",
                                    std::current_exception());
        app_.precheck_cache().end();
        app_.msg_queue().push(engine::msg::PrecheckDone{false});
    }
}

void PrecheckController::offer_plugin_download(const std::string& path) {
    bool download = false;
    try {
        download = app_.dialogs().ask_yes_no(&app_.window(),
                                             to_qt(app_.tr("precheck_plugins_missing_title")),
                                             to_qt(app_.tr("precheck_plugins_missing_question")));
    } catch (...) {
        download = false;
    }
    if (!download) {
        show_plugins_missing(path);
        return;
    }
    ui::ResultCards& cards = app_.result_cards();
    cards._set_precheck_card(std::string(core::STATUS_NOT_RUN), "");
    cards._refresh_result_cards();
    ui::ModuleUpdateRun& run = app_.tools().update_run();
    run._post_finalize_callback = [this, path] { _resume_after_dialog(path); };
    try {
        app_.run_module_update_dialog([this](bool success) { _on_plugins_installed(success); },
                                      &app_.window(), true, true);
    } catch (...) {
        run._post_finalize_callback = nullptr;
        app_.log_exception_to_files("Fehler beim Plug-in-Download aus _start_precheck",
                                    std::current_exception());
    }
}

void PrecheckController::_on_plugins_installed(bool success) {
    // The main window is visible already: the dialog must not restore it.
    app_.tools().update_run()._startup_update_restore_root = false;
    last_plugin_install_success_ = success;
}

void PrecheckController::show_plugins_missing(const std::string& path) {
    const std::string tooltip =
        app_.tr("plugins_missing_detail") + "\n\n" + app_.tr("plugins_missing_hint");
    app_._set_video_info_map(json{{"Container", app_.tr("plugins_missing_short")},
                                  {"_type_integrity_level", "fehler"},
                                  {"_card_detail_short", app_.tr("plugins_missing_card")},
                                  {"_card_tooltip", tooltip}});
    app_.set_status_text(app_.tr("precheck_not_possible"));
    app_.precheck_cache().clear_elapsed();
    ui::ResultCards& cards = app_.result_cards();
    cards._set_precheck_card(
        std::string(core::STATUS_ERROR),
        cards._build_precheck_detail(path, std::nullopt, app_.tr("plugins_missing_card")),
        std::nullopt, tooltip);
    cards._refresh_result_cards();
}

void PrecheckController::_resume_after_dialog(const std::string& path) {
    if (!last_plugin_install_success_) return;
    try {
        app_.intake().accept_file_path(path);
    } catch (...) {
        app_.log_exception_to_files("Fehler beim Vorprüfungs-Restart nach Plug-in-Download",
                                    std::current_exception());
    }
}

}  // namespace mq::app

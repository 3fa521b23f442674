/*
 * Runs the pre-check of a selected file from the GUI thread: it resolves the tools, claims the
 * shared cache, marks the window busy and hands the reading to a worker thread. The worker gets
 * its request by value and reaches the application through Host, while its results travel back
 * through the message queue and the cache. When the prober is missing, no worker starts; the user
 * is offered a download, and a successful one sends the same file through the intake again.
 * Declining it leaves an error card.
 */
#include "app/precheck_controller.h"

#include <fmt/format.h>

#include "app/map_controller.h"
#include "core/app_log.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/log_text.h"
#include "core/logged_subprocess_runner.h"
#include "core/run_records.h"
#include "core/runtime_log.h"
#include "core/settings.h"
#include "core/status_sink.h"
#include "core/ui_state_machine.h"
#include "core/user_dialogs.h"
#include "engine/media_source.h"
#include "engine/precheck_cache.h"
#include "engine/precheck_worker.h"
#include "engine/text_context.h"
#include "engine/tool_runner.h"
#include "plugins/tool_status.h"
#include "ui/cards/result_cards.h"

namespace mq::app {

using json = nlohmann::ordered_json;

namespace {

// Upper bound of the destructor's wait, so a stuck tool cannot hold up closing without end.
constexpr auto kWorkerEndWait = std::chrono::seconds(5);

}  // namespace

// The pre-check worker's view of the application: queue, logs, card detail and map record.
class PrecheckController::Host : public ServicesHost<engine::PrecheckHost> {
public:
    using ServicesHost::ServicesHost;
    // The card formatter reads only texts and the mount table, so the worker may use it.
    std::string precheck_detail(const std::string& path, std::optional<double> elapsed,
                                const std::string& note) override {
        return s_.cards._build_precheck_detail(path, elapsed, note);
    }
    void log_classifier_runtime_hint() override {
        // The pointer stays null until the controller's constructor has built the tool status,
        // hence the test.
        if (tools) tools->_maybe_log_vcredist_hint();
    }
    // Counterpart of begin_action in _start_precheck.
    void end_protocol_action() override { s_.app_log.set_last_action(); }

    const plugins::ToolStatus* tools = nullptr;
};

PrecheckController::PrecheckController(Deps deps)
    : d_(std::move(deps)),
      host_(std::make_unique<Host>(d_)),
      tool_runner_(std::make_unique<engine::LoggedToolRunner>(d_.subprocess)) {
    // Host exists before the tool status does, so it receives a plain pointer afterwards; tools_
    // stays the owner.
    tools_ = make_tool_status(d_);
    host_->tools = tools_.get();
    guard_ = make_source_guard(d_);
    default_limit_ = engine::PRECHECK_TOOL_DEFAULT_LIMIT;
}

std::string PrecheckController::tr(std::string_view key, const core::TextParams& params) const {
    return d_.texts.tr(key, params);
}

PrecheckController::~PrecheckController() {
    // Closing waits for a running pre-check; this bounds the wait should it still run.
    if (worker_.running()) worker_.wait_for(kWorkerEndWait);
}

std::optional<std::string> PrecheckController::resolve(const std::string& configured) const {
    // A lookup that throws counts as a tool that was not found, so callers have one case to
    // handle.
    try {
        return tools_->_resolve_executable(configured);
    } catch (...) {
        return std::nullopt;
    }
}

void PrecheckController::_start_precheck(const std::string& path) {
    // One snapshot supplies the tool paths and the timeout, so a pre-check does not mix settings
    // from before and after a save.
    const core::SettingsSnapshot settings = d_.settings.snapshot();
    const core::SettingValues& values = settings.values;
    const auto prober = resolve(values.ffprobe);
    const auto reader = resolve(values.mediainfo);
    std::optional<std::string> classifier;
    // The classifier needs both the setting and the enabled module; without it the pre-check still
    // runs.
    if (values.magika_enabled && tools_->_is_magika_module_enabled()) {
        classifier = resolve(values.magika);
    }
    // Negative values become 0: -5 gives 0, 30 stays 30.
    const long long timeout = std::max(0LL, settings.timeout_seconds);
    // Only the prober is indispensable. This test comes before try_begin, so the download offer
    // holds no claim on the cache.
    if (!prober) {
        offer_plugin_download(path);
        return;
    }
    // A refused claim leaves window and card untouched. Once it is granted, every way out has to
    // give it back, including a failed thread start.
    if (!d_.cache.try_begin()) return;

    ui::ResultCards& cards = d_.cards;
    d_.window.clear_preview();
    // Busy state and running card are set before the worker exists, so they cannot overwrite its
    // result.
    d_.ui_state.set_ui_state(core::BusyState::precheck_running, "precheck_start");
    cards._set_precheck_card(
        std::string(core::STATUS_RUNNING),
        cards._build_precheck_detail(path, std::nullopt, tr("precheck_detail_reading")));
    cards._refresh_result_cards();

    d_.app_log.begin_action();
    d_.app_log.log(tr("selected_file", {{"path", core::log_name(path)}}));
    d_.app_log.log(tr("automatic_precheck_started"));
    d_.app_log.debug_log(fmt::format(
        "Precheck vorbereitet | Datei={} | timeout={} | mediainfo={} | "
        "magika={}",
        core::log_name(path), timeout, reader ? "ja" : "nein", classifier ? "ja" : "nein"));
    const engine::PrecheckRequest request{path, *prober, static_cast<int>(timeout), reader,
                                          classifier};
    // The lambda captures the texts' address and not the controller; the texts must therefore
    // outlive the worker. The language is fixed at the start.
    const core::Texts* source = &d_.texts;
    engine::TextContext texts{[source](const std::string& key, const core::TextParams& params) {
                                  return source->tr(key, params);
                              },
                              d_.texts.language()};
    // Shared ownership keeps the worker object alive inside the thread's function after this
    // method has returned.
    auto body = std::make_shared<engine::PrecheckWorker>(
        engine::PrecheckWorker::Deps{*host_, *guard_, *tool_runner_, d_.cache, std::move(texts),
                                     default_limit_, d_.map.map_bitrates().get()});
    try {
        worker_ = d_.workers.start_worker(
            [body, request] { body->_run_precheck_on_select(request); }, "PrecheckWorker",
            "Vorprüfung", json{{"file", path}, {"timeout", timeout}});
    } catch (...) {
        // Without a worker nothing would ever end the busy state.
        d_.app_log.log_exception_to_files("Fehler beim Start des PrecheckWorker",
                                          std::current_exception());
        // Gives back the claim from try_begin, otherwise later pre-checks would be refused; the
        // queued message then reports the end as unsuccessful.
        d_.cache.end();
        d_.queue.push(engine::msg::PrecheckDone{false});
    }
}

void PrecheckController::offer_plugin_download(const std::string& path) {
    bool download = false;
    try {
        download = d_.dialogs.ask_yes_no(tr("precheck_plugins_missing_title"),
                                         tr("precheck_plugins_missing_question"));
    } catch (...) {
        // A question that cannot be shown counts as a No, so the user still gets the error card.
        d_.log.log_error("Frage nach dem Plug-in-Download", std::current_exception());
        download = false;
    }
    if (!download) {
        show_plugins_missing(path);
        return;
    }
    ui::ResultCards& cards = d_.cards;
    cards._set_precheck_card(std::string(core::STATUS_NOT_RUN), "");
    cards._refresh_result_cards();
    try {
        // The first callback only stores the outcome, the second acts on it once the dialog has
        // closed. The path is captured by copy because the caller's reference may be gone by then.
        d_.window.run_tool_download([this](bool success) { _on_plugins_installed(success); },
                                    [this, path] { _resume_after_dialog(path); });
    } catch (...) {
        d_.app_log.log_exception_to_files("Fehler beim Plug-in-Download aus _start_precheck",
                                          std::current_exception());
    }
}

void PrecheckController::_on_plugins_installed(bool success) {
    last_plugin_install_success_ = success;
}

void PrecheckController::show_plugins_missing(const std::string& path) {
    const std::string tooltip = tr("plugins_missing_detail") + "\n\n" + tr("plugins_missing_hint");
    d_.window.set_video_info_map(json{{"Container", tr("plugins_missing_short")},
                                      {"_type_integrity_level", "fehler"},
                                      {"_card_detail_short", tr("plugins_missing_card")},
                                      {"_card_tooltip", tooltip}});
    d_.status.set_status_text(tr("precheck_not_possible"));
    // No pre-check ran for this file, so an earlier run's time must not remain; the card detail
    // gets no time either.
    d_.cache.clear_elapsed();
    ui::ResultCards& cards = d_.cards;
    // The card carries the short text, the tooltip the full explanation with the hint.
    cards._set_precheck_card(
        std::string(core::STATUS_ERROR),
        cards._build_precheck_detail(path, std::nullopt, tr("plugins_missing_card")), std::nullopt,
        tooltip);
    cards._refresh_result_cards();
}

void PrecheckController::_resume_after_dialog(const std::string& path) {
    // Without a successful install the prober would probably still be missing, and taking the file
    // again would only repeat the question.
    if (!last_plugin_install_success_) return;
    try {
        // Goes through the intake rather than straight to _start_precheck, so the file passes the
        // same steps as a fresh choice.
        d_.window.accept_file_path(path);
    } catch (...) {
        d_.app_log.log_exception_to_files("Fehler beim Vorprüfungs-Restart nach Plug-in-Download",
                                          std::current_exception());
    }
}

}  // namespace mq::app

// Wires the diagnostic feature: escalation prompt, follow-up, summary window and the card click.
#include <QCoreApplication>
#include <thread>

#include "app/check_controller.h"
#include "app/diagnostic_controller.h"
#include "app/mediqor_app.h"
#include "core/constants.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/resource_monitor.h"
#include "ui/diagnostic/diagnostic_windows.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/theme.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/window_views.h"

namespace mq::app {

// The diagnostic feature's view of the window and the busy state.
class MediqorApp::AppDiagnosticWindow : public DiagnosticWindow {
public:
    // Holds only a reference to the app, so each override reads the app's members at the moment of
    // the call and nothing is cached here; the app must outlive this object.
    explicit AppDiagnosticWindow(MediqorApp& app) : app_(app) {}

    core::BusyState ui_state() override { return app_.ui_state_.current(); }
    bool set_ui_state(core::BusyState state, std::string_view reason) override {
        return app_.ui_state_.set_ui_state(state, reason);
    }
    // A close counts as pending from the moment a shutdown is requested, not when the window goes.
    bool close_pending() override { return app_.shutdown_->shutdown_requested(); }
    // The bytes of the name, not the window's text of it.
    std::string current_file() override { return app_.window_facts_.read().selected_file; }
    core::RunMode check_run_mode() override { return app_.window_->check_run_mode(); }
    void set_check_run_mode(core::RunMode run_mode) override {
        app_.window_->set_check_run_mode(run_mode);
    }
    // The mode lives in two places that must agree: the window's selection and the window facts,
    // which hold it as a word. The resource monitor is redrawn last, after both are set, and is
    // skipped while there is none.
    void select_cpu_mode(core::CpuMode mode) override {
        app_.window_->set_cpu_mode(mode);
        app_.window_facts_.set_cpu_mode(std::string(core::word_of(mode)));
        if (app_.resource_monitor_) app_.resource_monitor_->_update_cpu_mode_visuals();
    }
    // The standard allows hardware_concurrency() to return 0 when the core count is unknown; that
    // 0 is passed on as it is.
    engine::CpuModeConfig cpu_mode_config() override {
        return engine::cpu_mode_config(app_.window_->cpu_mode(),
                                       static_cast<int>(std::thread::hardware_concurrency()));
    }
    void set_status(const std::string& text) override { app_.views_->set_status_text(text); }
    void show_info(const std::string& text) override {
        app_.env_.dialogs->show_info(app_.window_.get(), to_qt(std::string(core::APP_TITLE)),
                                     to_qt(text));
    }
    // The texts are looked up at each opening, so the prompt speaks the language in force then.
    // Both callbacks are moved on to the prompt, and nothing of them is kept here.
    void open_prompt(std::function<void()> on_start, std::function<void()> on_close) override {
        ui::DiagnosticPromptTexts texts{
            to_qt(app_.tr("diag_prompt_title")), to_qt(app_.tr("diag_prompt_heading")),
            to_qt(app_.tr("diag_prompt_message")), to_qt(app_.tr("diag_prompt_start_button")),
            to_qt(app_.tr("diag_prompt_close_button"))};
        ui::open_diagnostic_prompt(app_.window_.get(), texts, design(),
                                   to_qt(app_.resource_path("Mediqor_Logo.ico")),
                                   std::move(on_start), std::move(on_close));
    }
    void open_summary(const engine::DiagnosticReport& report,
                      const std::optional<std::string>& recommendation) override {
        ui::open_diagnostic_summary(app_.window_.get(), app_.text_context(), report, recommendation,
                                    design());
    }

private:
    std::string design() const {
        return ui::normalize_design_mode(app_.settings_->values().design_mode);
    }

    MediqorApp& app_;
};

// The lambda holds the app's pointer and looks texts up when called, so the context may be used
// only while the app lives. The language beside it is the one in force when the context is built.
engine::TextContext MediqorApp::text_context() const {
    return engine::TextContext{
        [this](const std::string& key, const core::TextParams& params) { return tr(key, params); },
        language_};
}

// The window adapter must exist first because the controller keeps a reference to it, and it must
// stay until the controller is gone. The check controller must exist too, since the host, report
// slot, pre-check and report text are taken from it.
void MediqorApp::create_diagnostics() {
    diagnostic_window_ = std::make_unique<AppDiagnosticWindow>(*this);
    // The values are matched to the members of Deps by position, so their order must follow the
    // declaration. The language goes in as a function and not as text, so a change made after this
    // call is seen.
    diagnostics_ = std::make_unique<DiagnosticController>(DiagnosticController::Deps{
        *diagnostic_window_, check_->shared_host(), text_context(), active_process_,
        check_->shared_diagnostic_report(), check_->shared_precheck(), check_->shared_report(),
        runtime_->workers, [this] { return language_; }, env_.diagnostic_timing});
}

}  // namespace mq::app

/*
 * Connects the settings dialog to the running application. AppSettingsHost holds just a reference
 * to the MediqorApp and passes the dialog's questions and commands on to it. Saved values take
 * effect through the host's apply_language_refresh(), which leads to
 * MediqorApp::apply_saved_settings().
 */
#include <QString>
#include <memory>

#include "app/app_settings_host.h"
#include "app/mediqor_app.h"
#include "app/tool_feature.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "plugins/tool_status.h"
#include "preferences/dialog/settings_dialog.h"
#include "preferences/dialog/settings_host.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/resource_monitor.h"
#include "ui/kit/toolkit_translations.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/main_window/window_chrome.h"

namespace mq::app {

AppSettingsHost::AppSettingsHost(MediqorApp& app) : app_(app) {}

const core::Texts& AppSettingsHost::texts() const {
    return app_.texts();
}
core::SettingsModel& AppSettingsHost::settings() {
    return app_.settings();
}
ui::Dialogs& AppSettingsHost::dialogs() {
    return app_.dialogs();
}
QWidget* AppSettingsHost::main_window() {
    return &app_.window();
}
bool AppSettingsHost::ui_is_idle() const {
    return app_.ui_state().current() == core::BusyState::idle;
}
// Two conditions must hold: the module is switched on and the configured executable resolves to a
// path. With the module off, the lookup is skipped.
bool AppSettingsHost::magika_available() {
    const auto status = app_.tools().tool_status();
    return status->_is_magika_module_enabled() &&
           status->_resolve_executable(app_.settings().values().magika).has_value();
}
void AppSettingsHost::set_cpu_mode(const std::string& mode) {
    // The stored word as the settings hold it; anything else is the balanced mode.
    app_.window().set_cpu_mode(core::from_word_or(mode, core::CpuMode::balanced));
    // The facts keep the word as it was given, while the window got the parsed mode. The visuals
    // are updated last, when both already hold the new mode.
    app_.window_facts().set_cpu_mode(mode);
    app_.resource_monitor()._update_cpu_mode_visuals();
}
void AppSettingsHost::clear_preview() {
    app_._clear_preview();
}
void AppSettingsHost::apply_language_refresh() {
    app_.apply_saved_settings();
}
void AppSettingsHost::set_status_text(const std::string& text) {
    app_.set_status_text(text);
}
void AppSettingsHost::check_app_update_now() {
    app_.check_app_update_now();
}
void AppSettingsHost::center_window(QWidget* window) {
    if (window) ui::center_window(*window);
}
core::WorkerManager* AppSettingsHost::workers() {
    return &app_.debug_runtime().workers;
}
core::DebugLogger* AppSettingsHost::logger() {
    return &app_.logger();
}

void MediqorApp::open_settings() {
    // Built at the first opening and kept for later ones; it caches no application state that
    // could go stale.
    if (!settings_host_) settings_host_ = std::make_unique<AppSettingsHost>(*this);
    preferences::open_settings(*settings_host_);
}

// The saved language, design and log limit take effect: texts, toolkit buttons, then the
// whole window is built again.
void MediqorApp::apply_saved_settings() {
    // The language is copied first because the steps below use it. The rebuild comes last, so the
    // new window finds the new texts. It is MediqorApp's own apply_language_refresh(); the host's
    // method of that name leads back here.
    language_ = settings_->values().language;
    texts_.set_language(language_);
    toolkit_translations_->apply(language_);
    app_log_.set_log_limit(settings_->log_limit_value());
    window_->status_line().set_english(language_ == "en");
    apply_language_refresh();
}

}  // namespace mq::app

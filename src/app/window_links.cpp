/*
 * Passes calls from the window, its menu and its pages on to the application object and its
 * controllers, and hands back values read at the moment of the call. Little is decided here:
 * selections_changed copies the window's selections into window_facts_, after_build chooses
 * between entering idle and reapplying the present state, and start_preview_worker turns a failed
 * start into a log entry. Many calls go straight through pointers that MediqorApp fills while it
 * is being wired, so they need that step to be done first.
 */
#include "app/window_links.h"

#include "app/diagnostic_controller.h"
#include "app/map_controller.h"
#include "app/precheck_controller.h"
#include "app/support_feature.h"
#include "app/tool_feature.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "engine/media_source.h"
#include "platform/process.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/intake_controller.h"
#include "ui/main_window/window_chrome.h"

namespace mq::app {

std::string MediqorApp::WindowLinks::design_mode() const {
    return app_.design_mode();
}

// Ends in the same application call as request_app_close below; the window and the menu name the
// request differently in their interfaces.
void MediqorApp::WindowLinks::request_close() {
    app_.request_app_close();
}
// Uses intake_ without a test. It is created near the end of wire_intake_and_consumer, so neither
// this nor files_dropped may be called earlier.
void MediqorApp::WindowLinks::choose_file() {
    app_.intake_->choose_file();
}
void MediqorApp::WindowLinks::start_check() {
    app_.start_check();
}
void MediqorApp::WindowLinks::stop_check() {
    app_.stop_check();
}
void MediqorApp::WindowLinks::cpu_mode_selected(core::CpuMode mode) {
    app_._on_cpu_mode_selected(mode);
}
void MediqorApp::WindowLinks::open_home_page() {
    app_.open_url(std::string(MAKER_WEB_HOST) + "/");
}
void MediqorApp::WindowLinks::files_dropped(const std::vector<std::string>& paths) {
    app_.intake_->on_drop_files(paths);
}
void MediqorApp::WindowLinks::selections_changed() {
    // The window shows the name; the facts keep its bytes unless the text was changed.
    ui::MainWindow& window = *app_.window_;
    // Example: a stored name holds a byte that is invalid UTF-8. to_qt turns it into the same
    // replacement text the window shows, the two compare equal, and the stored bytes stay usable
    // for opening the file. Comparing after to_std instead would see a difference and overwrite
    // them.
    if (window.file_path() != to_qt(app_.window_facts_.read().selected_file))
        app_.window_facts_.set_selected_file(to_std(window.file_path()));
    app_.window_facts_.set_check_mode(std::string(core::word_of(window.check_mode())));
    app_.window_facts_.set_cpu_mode(std::string(core::word_of(window.cpu_mode())));
}

void MediqorApp::WindowLinks::build_overview(QWidget* overview_page) {
    app_.build_overview_page(overview_page);
}
void MediqorApp::WindowLinks::build_protocol(QWidget* protocol_page) {
    app_.build_protocol_page(protocol_page);
}
void MediqorApp::WindowLinks::build_analysis(QWidget* analysis_page) {
    app_.map_->build_tab(analysis_page);
}
void MediqorApp::WindowLinks::after_build() {
    // The build asks for idle (logged with the reason the transition table names for it); a
    // rebuild during busy work keeps that work's state.
    if (app_.ui_state_.current() == core::BusyState::idle)
        app_.ui_state_.set_ui_state(core::BusyState::idle, "ff_update_prepare_failed");
    else
        app_.ui_state_.apply_ui_state();
}

void MediqorApp::WindowLinks::open_settings() {
    app_.open_settings();
}
void MediqorApp::WindowLinks::request_app_close() {
    app_.request_app_close();
}
void MediqorApp::WindowLinks::show_info() {
    app_.tools_->show_info();
}
void MediqorApp::WindowLinks::show_changelog() {
    app_.tools_->show_changelog();
}
// The language is read at the click, so a language change needs no rebuilt menu to reach the right
// handbook.
void MediqorApp::WindowLinks::open_handbook() {
    app_.open_url(ui::handbook_address(MAKER_WEB_HOST, app_.language_));
}
void MediqorApp::WindowLinks::show_plugin(std::string_view tool) {
    app_.tools_->show_plugin(tool);
}
void MediqorApp::WindowLinks::show_donate_window() {
    app_.tools_->show_donate_window();
}
void MediqorApp::WindowLinks::create_support_pack() {
    app_.support_->create_support_pack();
}
void MediqorApp::WindowLinks::open_website() {
    app_.open_url(std::string(MAKER_WEB_HOST) + "/");
}
void MediqorApp::WindowLinks::open_eula() {
    app_.open_url(std::string(MAKER_WEB_HOST) + "/eula");
}

QWidget* MediqorApp::WindowLinks::build_results_block(QWidget* parent) {
    return app_.result_cards_->build_results_block(parent);
}

std::string MediqorApp::WindowLinks::preview_mode() {
    return app_.settings_->values().preview_mode;
}
std::string MediqorApp::WindowLinks::current_file() {
    return app_.current_path();
}
// Resolves the configured value again at each call, so a changed setting counts from the next
// preview on.
std::optional<std::string> MediqorApp::WindowLinks::ffmpeg() {
    return app_.precheck_->resolve(app_.settings_->values().ffmpeg);
}
std::filesystem::path MediqorApp::WindowLinks::resource_path(std::string_view name) {
    return app_.resource_path(name);
}

// The exception stops here and nothing is returned, so the caller cannot tell from this call that
// its work was not started; the log entry is the one trace.
void MediqorApp::WindowLinks::start_preview_worker(std::function<void()> work) {
    try {
        app_.debug_runtime().workers.start_worker(std::move(work), "PreviewWorker", "Vorschau");
    } catch (...) {
        app_.log_exception_to_files("Fehler beim Start des PreviewWorker",
                                    std::current_exception());
    }
}

bool MediqorApp::WindowLinks::is_network_source_path(const std::string& path) const {
    return engine::_is_network_source_path(path);
}
// The diagnostics are created later than the cards may exist, so a click without them does
// nothing.
void MediqorApp::WindowLinks::reopen_diagnostic_summary() {
    if (app_.diagnostics_) app_.diagnostics_->reopen_summary();
}

// Without a window there is no selection to read, and balanced stands in for it.
core::CpuMode MediqorApp::WindowLinks::selected_cpu_mode() const {
    return app_.window_ ? app_.window_->cpu_mode() : core::CpuMode::balanced;
}
// Gives no number both when no process is set and when the one set has ended. The local variable
// keeps the test and the pid on the same process, even if another becomes active in between.
std::optional<int> MediqorApp::WindowLinks::active_tool_pid() const {
    const auto process = app_.active_process_.get_active_process();
    if (!process || !process->running()) return std::nullopt;
    return process->pid();
}

void MediqorApp::WindowLinks::clear_log() {
    app_.app_log_.clear_log();
}
void MediqorApp::WindowLinks::save_action_excerpt() {
    app_.support_->save_action_excerpt();
}
void MediqorApp::WindowLinks::save_full_log() {
    app_.support_->save_full_log();
}

}  // namespace mq::app

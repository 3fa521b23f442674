/*
 * Carries out what the feature controllers ask of the main window by passing each call on to the
 * widget or card block that shows it. Status, progress, check mode, CPU mode and the selected file
 * also go to the window facts, while heading, info map, map data and preview request are kept in
 * the file view. Every call first asserts that it runs on the GUI thread. Switching to a new file
 * runs through the same setters, so the stored view and the widgets change together.
 */
#include "ui/main_window/window_views.h"

#include <QTabWidget>

#include "core/constants.h"
#include "core/text_util.h"
#include "engine/precheck_runs.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/kit/gui_thread.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/map/map_tab.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"

namespace mq::ui {

// Except for the file view, the members are references, so the widgets, facts, settings and texts
// must outlive this object.
WindowViews::WindowViews(MainWindow& window, ResultCards& cards, ResourceMonitor& meters,
                         OverviewPage& overview, PreviewController& preview, MapTab& map_tab,
                         core::WindowFacts& facts, const core::SettingsModel& settings,
                         const core::TextSource& texts)
    : window_(window),
      cards_(cards),
      meters_(meters),
      overview_(overview),
      preview_(preview),
      map_tab_(map_tab),
      facts_(facts),
      settings_(settings),
      texts_(texts) {}

void WindowViews::set_status_text(const std::string& text) {
    assert_gui_thread();
    facts_.set_status_text(text);
    window_.status_line().set_status(to_qt(text));
}

void WindowViews::set_progress(double percent) {
    assert_gui_thread();
    facts_.set_progress_percent(percent);
    window_.set_progress(percent);
}

void WindowViews::set_check_mode(core::CheckMode mode) {
    assert_gui_thread();
    const std::string word(core::word_of(mode));
    facts_.set_check_mode(word);
    window_.set_check_mode(mode);
}

void WindowViews::set_run_mode(core::RunMode mode) {
    assert_gui_thread();
    window_.set_check_run_mode(mode);
}

void WindowViews::reset_cpu_mode_to_default() {
    assert_gui_thread();
    // The settings are read at each reset, so a changed default takes effect the next time. A word
    // that names no CPU mode falls back to balanced.
    const core::CpuMode mode =
        core::from_word_or(settings_.values().default_cpu_mode, core::CpuMode::balanced);
    facts_.set_cpu_mode(std::string(core::word_of(mode)));
    window_.set_cpu_mode(mode);
    // The meters are redrawn last, after both the facts and the window hold the new mode.
    meters_._update_cpu_mode_visuals();
}

void WindowViews::apply_stage(const core::msg::Stage& message) {
    assert_gui_thread();
    cards_.apply_stage(message);
}

void WindowViews::set_diagnostic_progress_active() {
    assert_gui_thread();
    window_.set_diagnostic_progress_active();
}

void WindowViews::set_diagnostic_progress_done() {
    assert_gui_thread();
    window_.set_diagnostic_progress_done();
    // Goes through this class's own setter, so the facts get the 100 as well as the progress bar.
    set_progress(100.0);
}

void WindowViews::set_precheck_card(const std::string& status, const std::string& detail,
                                    const std::optional<std::string>& text,
                                    const std::optional<std::string>& tooltip) {
    assert_gui_thread();
    cards_._set_precheck_card(status, detail, text, tooltip);
}

void WindowViews::refresh_result_cards() {
    assert_gui_thread();
    cards_._refresh_result_cards();
}

void WindowViews::set_file_heading(const std::string& title, const std::string& year) {
    assert_gui_thread();
    view_.title = title;
    view_.year = year;
    // The file name in the heading comes from the facts, not from the arguments, so the selected
    // file must be published before this is called. With no file selected the page gets an empty
    // name.
    const std::string path = core::trimmed(facts_.read().selected_file);
    overview_.set_file_heading(
        to_qt(title), to_qt(year),
        path.empty() ? QString() : to_qt(platform::path_from_utf8(path).filename()));
}

void WindowViews::set_video_info_map(const nlohmann::ordered_json& info_map) {
    assert_gui_thread();
    view_.info_map = info_map;
    overview_.set_video_info_map(info_map);
}

void WindowViews::set_map_data(const nlohmann::ordered_json& map_data) {
    assert_gui_thread();
    view_.map_data = map_data;
    map_tab_._set_map_data(map_data);
}

void WindowViews::trigger_preview(const core::msg::PreviewRequest& request) {
    assert_gui_thread();
    // The request is stored before the controller starts on it, so the file view already holds it
    // if the controller fails.
    view_.preview = request;
    preview_._trigger_preview(request);
}

void WindowViews::apply_preview_update(const core::msg::PreviewResult& result) {
    assert_gui_thread();
    preview_._apply_preview_update(result);
}

std::string WindowViews::current_file() {
    assert_gui_thread();
    // The bytes of the name, not the window's text of it (which replaces invalid UTF-8).
    return facts_.read().selected_file;
}

void WindowViews::show_new_file(const std::string& path) {
    assert_gui_thread();
    window_.set_file_path(to_qt(path));
    // Must come before set_file_heading, which reads the file name back from the facts; otherwise
    // the new title would stand beside the previous file's name.
    facts_.set_selected_file(path);
    window_.notebook()->setCurrentIndex(MainWindow::PAGE_OVERVIEW);
    const auto [title, year] = engine::extract_title_and_year(
        platform::path_to_utf8(platform::path_from_utf8(path).filename()));
    set_file_heading(title, year);
    // Empty objects replace the previous file's info and map data until the new pre-check delivers
    // its own.
    set_video_info_map(nlohmann::ordered_json::object());
    set_map_data(nlohmann::ordered_json::object());
    cards_._reset_precheck_stage();
    cards_._reset_stage_statuses();
    // Set after the two resets, so that the running status is not wiped by them; the refresh below
    // then draws the cards from the finished state.
    cards_._set_precheck_card(
        std::string(core::STATUS_RUNNING),
        cards_._build_precheck_detail(path, std::nullopt, texts_.tr("precheck_detail_reading")));
    cards_._refresh_result_cards();
}

}  // namespace mq::ui

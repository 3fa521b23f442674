/*
 * Carries results and state changes to the window, the stored facts, the result cards and a set of
 * callbacks. Status, progress, check mode and CPU mode go to the facts first and then to the
 * window. Heading, info map, map data and preview request are kept in view_ before their callback
 * runs, so the latest value is held even when no callback is set. Where a callback is tested
 * before its call, an unset one means that the call does nothing or returns an empty answer.
 */
#include "ui/main_window/window_consumer_targets.h"

#include "core/window_facts.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/result_cards.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"

namespace mq::ui {

WindowConsumerTargets::WindowConsumerTargets(MainWindow& window, core::WindowFacts& facts,
                                             Links links)
    : window_(window), facts_(facts), links_(std::move(links)) {}

// Without a translator the key itself is returned, so a caller gets a visible text for any
// non-empty key.
std::string WindowConsumerTargets::text(std::string_view key) {
    return links_.tr ? links_.tr(key) : std::string(key);
}

void WindowConsumerTargets::set_status_text(const std::string& text) {
    facts_.set_status_text(text);
    window_.status_line().set_status(to_qt(text));
}

void WindowConsumerTargets::set_progress(double percent) {
    facts_.set_progress_percent(percent);
    window_.set_progress(percent);
}

// An empty string is also the answer when no callback is set, so callers must accept it as "no
// mode".
std::string WindowConsumerTargets::last_selected_mode() {
    return links_.last_selected_mode ? links_.last_selected_mode() : std::string();
}

void WindowConsumerTargets::set_check_mode(const std::string& mode) {
    facts_.set_check_mode(mode);
    window_.set_check_mode(to_qt(mode));
}

// Unlike the check mode, the run mode goes to the window alone; the facts are not updated here.
void WindowConsumerTargets::set_check_run_mode(const std::string& run_mode) {
    window_.set_check_run_mode(to_qt(run_mode));
}

std::optional<std::string> WindowConsumerTargets::take_diag_followup_prev_mode() {
    return links_.take_diag_followup_prev_mode ? links_.take_diag_followup_prev_mode()
                                               : std::nullopt;
}

void WindowConsumerTargets::reset_cpu_mode_to_default() {
    std::string mode = links_.default_cpu_mode ? links_.default_cpu_mode() : std::string();
    // Covers both an unset callback and one that returns an empty word, so the facts and the
    // window never receive an empty mode from here.
    if (mode.empty()) mode = "Ausgeglichen";
    facts_.set_cpu_mode(mode);
    window_.set_cpu_mode(to_qt(mode));
    // Told last, when the facts and the window already have the mode, and given the word actually
    // used, including the fallback.
    if (links_.cpu_mode_reset) links_.cpu_mode_reset(mode);
}

void WindowConsumerTargets::finalize_busy_completion(const std::vector<std::string>& states,
                                                     const std::string& reason) {
    links_.finalize_busy_completion(states, reason);
}

// Stage messages go straight to the cards and are not kept here, so one that arrives while cards
// is null is dropped.
void WindowConsumerTargets::apply_stage(const engine::msg::Stage& message) {
    if (links_.cards) links_.cards->apply_stage(message);
}

void WindowConsumerTargets::set_precheck_card(const std::string& status, const std::string& detail,
                                              const std::optional<std::string>& text,
                                              const std::optional<std::string>& tooltip) {
    if (links_.cards) links_.cards->_set_precheck_card(status, detail, text, tooltip);
}

void WindowConsumerTargets::refresh_result_cards() {
    if (links_.cards) links_.cards->_refresh_result_cards();
}

void WindowConsumerTargets::set_diagnostic_progress_active() {
    window_.set_diagnostic_progress_active();
}

void WindowConsumerTargets::set_diagnostic_progress_done() {
    window_.set_diagnostic_progress_done();
    // Goes through this class's own set_progress so that the facts and the window both get 100. It
    // follows the end of the pulse, which has stood in the progress canvas's place until then.
    set_progress(100.0);
}

void WindowConsumerTargets::hold_escalation_offer(const engine::msg::EscalationOffer& offer) {
    if (links_.escalation_offer) links_.escalation_offer(offer);
}

void WindowConsumerTargets::after_check_done() {
    if (links_.check_done) links_.check_done();
}

void WindowConsumerTargets::show_diagnostic_summary(const engine::msg::DiagnosticDone& message) {
    if (links_.diagnostic_done) links_.diagnostic_done(message);
}

// Title and year are replaced together, so view_ does not pair a new title with an old year.
void WindowConsumerTargets::set_file_heading(const std::string& title, const std::string& year) {
    view_.title = title;
    view_.year = year;
    if (links_.file_heading) links_.file_heading(title, year);
}

void WindowConsumerTargets::set_video_info_map(const nlohmann::ordered_json& info_map) {
    view_.info_map = info_map;
    if (links_.video_info_map) links_.video_info_map(info_map);
}

void WindowConsumerTargets::set_map_data(const nlohmann::ordered_json& map_data) {
    view_.map_data = map_data;
    if (links_.show_map_data) links_.show_map_data(map_data);
}

// A new request overwrites the one kept before; there is no queue.
void WindowConsumerTargets::trigger_preview(const engine::msg::PreviewRequest& request) {
    view_.preview = request;
    if (links_.trigger_preview) links_.trigger_preview(request);
}

// An empty result can mean that no callback is set or that the callback had nothing to give; the
// caller can't tell which.
std::optional<nlohmann::ordered_json> WindowConsumerTargets::info_map_from_cache() {
    return links_.info_map_from_cache ? links_.info_map_from_cache() : std::nullopt;
}

std::optional<nlohmann::ordered_json> WindowConsumerTargets::map_data_from_cache() {
    return links_.map_data_from_cache ? links_.map_data_from_cache() : std::nullopt;
}

// Entries are not stored in view_, so without a callback the entry is lost, and a later render_log
// can't bring it back from here.
void WindowConsumerTargets::append_log_entry(const std::string& entry) {
    if (links_.append_log) links_.append_log(entry);
}

void WindowConsumerTargets::render_log() {
    if (links_.render_log) links_.render_log();
}

void WindowConsumerTargets::render_action_log() {
    if (links_.render_action_log) links_.render_action_log();
}

// Only the request is kept in view_, by trigger_preview; the result is just passed on.
void WindowConsumerTargets::apply_preview_update(const engine::msg::PreviewResult& result) {
    if (links_.preview_update) links_.preview_update(result);
}

}  // namespace mq::ui

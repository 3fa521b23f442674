// Wires the file intake and the worker-message consumer to the window and the services.
#include <filesystem>

#include "app/check_controller.h"
#include "app/diagnostic_controller.h"
#include "app/map_controller.h"
#include "app/mediqor_app.h"
#include "app/precheck_controller.h"
#include "core/constants.h"
#include "core/ignore_errors.h"
#include "core/inbox.h"
#include "core/log_text.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "core/stop_request.h"
#include "core/text_util.h"
#include "engine/info_map.h"
#include "engine/media_source.h"
#include "engine/precheck_runs.h"
#include "engine/text_context.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/intake/file_intake.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_timers.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/main_window/window_consumer_targets.h"
#include "ui/main_window/worker_message_consumer.h"
#include "ui/map/map_tab.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"
#include "ui/pages/protocol_page.h"

namespace mq::app {

// Builds the chain in the order of its needs: controllers, the targets that messages act on, the
// consumer that feeds them, the file intake, and last the stop request. window_, result_cards_ and
// timers_ must already exist, because they are used during this call. The lambdas capture `this`
// and look up the other members when they run, so those members must be in place before the first
// message or user action arrives, and the application must outlive the hooks.
void MediqorApp::wire_intake_and_consumer() {
    check_ = std::make_unique<CheckController>(*this);
    create_diagnostics();
    precheck_ = std::make_unique<PrecheckController>(*this);
    // Made before the consumer, which receives it by reference, and before the intake, whose
    // status, progress and heading hooks go through it. Worker messages and direct calls thus
    // change the window by the same route.
    consumer_targets_ = std::make_unique<ui::WindowConsumerTargets>(
        *window_, window_facts_,
        ui::WindowConsumerTargets::Links{
            .tr = [this](std::string_view key) { return tr(key); },
            .default_cpu_mode = [this] { return settings_->values().default_cpu_mode; },
            .last_selected_mode = [this] { return last_selected_mode; },
            .take_diag_followup_prev_mode =
                [this] { return diagnostics_->take_diag_followup_prev_mode(); },
            .cpu_mode_reset =
                [this](const std::string&) { resource_monitor_->_update_cpu_mode_visuals(); },
            .finalize_busy_completion =
                [this](const std::vector<std::string>& states, const std::string& reason) {
                    shutdown_.finalize_busy_completion(states, reason);
                },
            .cards = result_cards_.get(),
            .escalation_offer =
                [this](const engine::msg::EscalationOffer& offer) {
                    diagnostics_->on_escalation_offer(offer);
                },
            .check_done = [this] { diagnostics_->on_check_done(); },
            .diagnostic_done =
                [this](const engine::msg::DiagnosticDone& message) {
                    diagnostics_->on_diagnostic_done(message);
                },
            .info_map_from_cache = [this]() -> std::optional<nlohmann::ordered_json> {
                // The lookup uses the stored bytes of the name, as the window's text could differ
                // from them. Without a cached result it returns nothing and builds no map. The
                // local `cached` holds the result while the map is built from it.
                const std::string file = window_facts_.read().selected_file;
                const auto cached = precheck_cache_.result_for(file);
                if (!cached) return std::nullopt;
                return engine::_build_precheck_info_map(file, cached.get(),
                                                        engine::text_context(texts_));
            },
            // Rebuilt without the packet pass: its bit rate comes from the cache the worker filled.
            .map_data_from_cache = [this]() -> std::optional<nlohmann::ordered_json> {
                return map_->record_for_current_file();
            },
            .file_heading =
                [this](const std::string& title, const std::string& year) {
                    // An empty path gives an empty file name rather than going through
                    // filesystem::path. Otherwise the last component is shown: "/films/a.mkv"
                    // becomes "a.mkv".
                    const std::string path = current_path();
                    overview_->set_file_heading(
                        to_qt(title), to_qt(year),
                        path.empty() ? QString() : to_qt(std::filesystem::path(path).filename()));
                },
            .video_info_map =
                [this](const nlohmann::ordered_json& map) { overview_->set_video_info_map(map); },
            .append_log = [this](const std::string& entry) { protocol_->append_log_entry(entry); },
            .render_log = [this] { protocol_->render_log(app_log_.log_lines()); },
            .render_action_log =
                [this] { protocol_->set_action_log_text(app_log_.last_action_text()); },
            .trigger_preview =
                [this](const engine::msg::PreviewRequest& request) {
                    preview_->_trigger_preview(request);
                },
            .preview_update =
                [this](const engine::msg::PreviewResult& result) {
                    preview_->_apply_preview_update(result);
                },
            .show_map_data =
                [this](const nlohmann::ordered_json& record) { map_->tab()._set_map_data(record); },
        });
    // Takes messages from msg_queue_ and gets its ticks from timers_, so the targets are reached
    // from the timer's calls and not from the worker that queued the message.
    consumer_ = std::make_unique<ui::WorkerMessageConsumer>(
        ui::WorkerMessageConsumer::Hooks{
            .take = [this] { return msg_queue_.try_pop(); },
            .schedule = [this](
                            int ms,
                            std::function<void()> tick) { timers_->schedule(ms, std::move(tick)); },
            .log_exception = [this](const std::string& context,
                                    std::exception_ptr e) { log_exception_to_files(context, e); },
            .debug_log = [this](const std::string& line) { debug_log(line); },
        },
        *consumer_targets_);

    // Collected field by field and moved into the intake below; `h` must not be used after that
    // move.
    ui::FileIntake::Hooks h;
    h.ui_state = [this] { return ui_state_.current(); };
    h.set_ui_state = [this](std::string_view state, std::string_view reason) {
        return ui_state_.set_ui_state(state, reason);
    };
    h.tr = [this](std::string_view key, const core::TextParams& params) { return tr(key, params); };
    h.ask_yes_no = [this](const std::string& title, const std::string& text) {
        return env_.dialogs->ask_yes_no(window_.get(), to_qt(title), to_qt(text));
    };
    // The bytes of the name, not the window's text of it (which replaces invalid UTF-8).
    h.current_file = [this] { return window_facts_.read().selected_file; };
    // Both copies must change together: the window gets display text, the facts get the original
    // bytes. If the facts were left behind, the next selections_changed would find a difference
    // and store the converted text in their place.
    h.set_current_file = [this](const std::string& path) {
        window_->set_file_path(to_qt(path));
        window_facts_.set_selected_file(path);
    };
    h.has_cached_precheck = [this] { return precheck_cache_.has_result(); };
    h.forget_cached_precheck = [this] { precheck_cache_.clear(); };
    h.confirm_replace_enabled = [this] { return settings_->values().confirm_replace; };
    // Just raises the flag on the active process. It does not go through stop_request_, so the
    // question, the status text and the card changes wired there are not part of this path.
    h.request_stop = [this] { active_process_.stop_requested = true; };
    h.set_status = [this](const std::string& text) { consumer_targets_->set_status_text(text); };
    h.set_progress = [this](double percent) { consumer_targets_->set_progress(percent); };
    // Clears what the window shows of the previous file before the new one is checked. The stages
    // are reset before the pre-check card is set to running, so the reset cannot undo that state,
    // and the cards are redrawn after both.
    h.reset_window_for = [this](const std::string& path) {
        // Switching the page is a convenience: an error in it is dropped so that the rest of the
        // reset still runs.
        core::ignoring_errors(
            [this] { window_->notebook()->setCurrentIndex(ui::MainWindow::PAGE_OVERVIEW); });
        _refresh_source_warning(path);
        // The notice depends on the policy being exactly "warn" and on the path being a network
        // one; with another policy the reset goes on without it.
        if (settings_->values().network_source_policy == "warn" &&
            engine::_is_network_source_path(path)) {
            _show_network_location_notice(path);
        }
        // Only the last path component is parsed, so a year in a folder name has no effect: for
        // "/2010/Film 1999.mkv" the parser sees "Film 1999.mkv".
        const auto [title, year] =
            engine::extract_title_and_year(std::filesystem::path(path).filename().string());
        _set_file_heading(title, year);
        // Empty objects replace the old file's data, so its values do not stay visible while the
        // new file is being read.
        _set_video_info_map(nlohmann::ordered_json::object());
        _set_map_data(nlohmann::ordered_json::object());
        result_cards_->_reset_precheck_stage();
        result_cards_->_reset_stage_statuses();
        // A new file: the card click has no summary to reopen until the next diagnostic run.
        check_->last_diagnostic_report().clear();
        // Shows the new path with the "reading" text at once, before a result exists; the cache
        // may have nothing for this file yet.
        result_cards_->_set_precheck_card(std::string(core::STATUS_RUNNING),
                                          result_cards_->_build_precheck_detail(
                                              path, std::nullopt, tr("precheck_detail_reading")));
        result_cards_->_refresh_result_cards();
        map_->clear();
    };
    h.start_precheck = [this](const std::string& path) { precheck_->_start_precheck(path); };
    h.schedule = [this](int ms, std::function<void()> call) {
        timers_->schedule(ms, std::move(call));
    };
    h.write_inbox_path = [this](const std::string& path) {
        return core::write_inbox_path(env_.user_data_dir, path);
    };
    h.debug_log = [this](const std::string& line) { debug_log(line); };
    h.choose_open_file = [this](const std::string& title, const std::string& filter) {
        return to_std(
            env_.dialogs->choose_open_file(window_.get(), to_qt(title), QString(), to_qt(filter)));
    };
    // Fixed once, here, from the same user data directory that write_inbox_path uses. The two must
    // agree, or a path written to the inbox would land where the intake does not look.
    h.inbox_dir = core::get_inbox_dir(env_.user_data_dir);
    intake_ = std::make_unique<ui::FileIntake>(std::move(h));
    wire_stop_request();
}

// Connects a stop request to the dialogs, the log, the cards and the running process. It uses
// timers_ and window_ directly, and its status hook needs consumer_targets_, so it runs at the end
// of the wiring.
void MediqorApp::wire_stop_request() {
    core::StopRequest::Hooks h;
    h.tr = [this](std::string_view key) { return tr(key); };
    h.ask_yes_no = [this](const std::string& title, const std::string& text) {
        return env_.dialogs->ask_yes_no(window_.get(), to_qt(title), to_qt(text));
    };
    h.set_status = [this](const std::string& text) { consumer_targets_->set_status_text(text); };
    h.protocol_log = [this](const std::string& text) { log(text); };
    // Marks the stages that were cut off by the stop. The inner block releases state_lock before
    // the redraw, so the refresh does not run while the lock is held.
    h.abort_running_stages = [this] {
        {
            std::lock_guard lock(state_lock);
            for (ui::StageCardState* card :
                 {&result_cards_->state().integrity, &result_cards_->state().full}) {
                // A stage that is not running keeps its state. Example: with integrity finished
                // and full still running, integrity keeps its result and full alone becomes
                // aborted.
                if (card->status != core::STATUS_RUNNING) continue;
                card->status = std::string(core::STATUS_ABORTED);
                card->text = tr("aborted");
                card->detail = tr("cancelled_by_user");
            }
        }
        // The states are already changed by now, so a failed redraw is dropped and does not
        // interrupt the stop.
        core::ignoring_errors([this] { result_cards_->_refresh_result_cards(); });
    };
    h.capture_hang_snapshot = [this](const std::string& reason) {
        runtime_->capture_hang_snapshot(reason);
    };
    h.timer = timers_->cancellable();
    stop_request_ = std::make_unique<core::StopRequest>(std::move(h), ui_state_, active_process_,
                                                        runs_, window_facts_);
    // An abort action set earlier is kept; this default fills the gap when there is none.
    if (!close_abort_) close_abort_ = [this] { stop_check(); };
    // Selections as the window starts with them, for the run summary and the dump context.
    window_facts_.set_check_mode(to_std(window_->check_mode()));
    window_facts_.set_cpu_mode(to_std(window_->cpu_mode()));
}

// This and the three setters below need consumer_targets_, so they may not be called before
// wire_intake_and_consumer has created it.
void MediqorApp::set_status_text(const std::string& text) {
    consumer_targets_->set_status_text(text);
}

void MediqorApp::_set_file_heading(const std::string& title, const std::string& year) {
    consumer_targets_->set_file_heading(title, year);
}

void MediqorApp::_set_video_info_map(const nlohmann::ordered_json& info_map) {
    consumer_targets_->set_video_info_map(info_map);
}

void MediqorApp::_set_map_data(const nlohmann::ordered_json& map_data) {
    consumer_targets_->set_map_data(map_data);
}

// Two places are cleared: the targets that handle preview messages and the preview itself.
void MediqorApp::_clear_preview() {
    consumer_targets_->clear_preview();
    preview_->_clear_preview();
}

// The window has no source-warning area of its own: the network hint reaches the user through
// the notice and the pre-check card's source word.
void MediqorApp::_refresh_source_warning(const std::string&) {}

// Checks the path itself, so a blank or local one shows nothing whoever calls. The
// network_source_policy setting is not looked at here; the caller decides on it.
void MediqorApp::_show_network_location_notice(const std::string& path) {
    if (core::trimmed(path).empty() || !engine::_is_network_source_path(path)) return;
    const QString title = to_qt(tr("network_location_detected_title"));
    const QString text = to_qt(tr("network_location_detected_text"));
    try {
        env_.dialogs->show_warning(window_.get(), title, text);
    } catch (...) {
        // Second try without an owner window, in case the window was the reason the first one
        // failed. If this fails too, the notice is dropped and the caller goes on.
        core::ignoring_errors([&] { env_.dialogs->show_warning(nullptr, title, text); });
    }
}

// Needs stop_request_, which wire_stop_request creates as the last part of the wiring.
void MediqorApp::stop_check() {
    stop_request_->stop_check();
}

void MediqorApp::start_check() {
    check_->start_check();
}

// The two steps have their own try blocks, so a failing inbox watcher does not keep the file from
// the command line from being opened, and neither failure reaches the caller.
void MediqorApp::start_event_loop_work() {
    try {
        intake_->setup_inbox_watcher();
    } catch (...) {
    }
    try {
        // The path is handed to the intake before it is reset; if the hand-over throws, it stays
        // pending. After the reset, a second call finds nothing and does not open the file again.
        if (_pending_argv_file_path) {
            intake_->set_pending_argv_file(*_pending_argv_file_path);
            _pending_argv_file_path.reset();
            // Runs 250 ms later from the timer, so this function returns before the file is taken
            // up.
            timers_->schedule(250, [this] { intake_->consume_pending_argv_file(); });
        }
    } catch (...) {
    }
}

}  // namespace mq::app

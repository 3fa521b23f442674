#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/worker_message.h"

namespace mq::ui {

// What the consumer changes in the window. Implemented by the window; every call runs on the
// GUI thread.
class ConsumerTargets {
public:
    virtual ~ConsumerTargets() = default;
    virtual std::string text(std::string_view key) = 0;
    virtual void set_status_text(const std::string& text) = 0;
    virtual void set_progress(double percent) = 0;
    virtual std::string last_selected_mode() = 0;
    virtual void set_check_mode(const std::string& mode) = 0;
    virtual void set_check_run_mode(const std::string& run_mode) = 0;
    // The mode remembered when a diagnostic follow-up started; forgotten by this call.
    virtual std::optional<std::string> take_diag_followup_prev_mode() = 0;
    // Selection and last safe CPU mode back to the configured default, meters redrawn.
    virtual void reset_cpu_mode_to_default() = 0;
    virtual void finalize_busy_completion(const std::vector<std::string>& expected_states,
                                          const std::string& reason) = 0;
    // Result cards: a stage update stored and shown; the pre-check part of the card state set
    // (not drawn); all cards drawn from the state.
    virtual void apply_stage(const engine::msg::Stage& message) = 0;
    virtual void set_precheck_card(const std::string& status, const std::string& detail,
                                   const std::optional<std::string>& text,
                                   const std::optional<std::string>& tooltip) = 0;
    virtual void refresh_result_cards() = 0;
    // The diagnostic pulse in place of the progress bar; its end sets the progress to 100.
    virtual void set_diagnostic_progress_active() = 0;
    virtual void set_diagnostic_progress_done() = 0;
    // The diagnostic feature: an escalation offer is held until the check's `done` has been
    // handled, which may then show it; a diagnostic report opens its summary.
    virtual void hold_escalation_offer(const engine::msg::EscalationOffer& offer) = 0;
    virtual void after_check_done() = 0;
    virtual void show_diagnostic_summary(const engine::msg::DiagnosticDone& message) = 0;
    // The file heading, the info panel, the map tab and the preview of the selected file.
    virtual void set_file_heading(const std::string& title, const std::string& year) = 0;
    virtual void set_video_info_map(const nlohmann::ordered_json& info_map) = 0;
    virtual void set_map_data(const nlohmann::ordered_json& map_data) = 0;
    virtual void trigger_preview(const engine::msg::PreviewRequest& request) = 0;
    // Rebuilt from the cached pre-check when it belongs to the file selected now; else nothing.
    virtual std::optional<nlohmann::ordered_json> info_map_from_cache() = 0;
    virtual std::optional<nlohmann::ordered_json> map_data_from_cache() = 0;
    // The protocol panes: one entry appended to the running log; the running log rebuilt from
    // the stored entries; the last-action pane from the stored text.
    virtual void append_log_entry(const std::string& entry) = 0;
    virtual void render_log() = 0;
    virtual void render_action_log() = 0;
    // A preview result is shown.
    virtual void apply_preview_update(const engine::msg::PreviewResult& result) = 0;
};

// Applies worker messages on the GUI thread. `poll_queue` drains everything queued and then
// schedules itself again after the poll period, also when a handler failed; a failing message
// is logged and dropped, and the messages behind it wait for the next tick.
class WorkerMessageConsumer {
public:
    static constexpr int POLL_INTERVAL_MS = 100;

    struct Hooks {
        std::function<std::optional<engine::WorkerMessage>()> take;  // never waits
        std::function<void(int delay_ms, std::function<void()> tick)> schedule;
        std::function<void(const std::string& context, std::exception_ptr error)> log_exception;
        std::function<void(const std::string& line)> debug_log;
    };

    WorkerMessageConsumer(Hooks hooks, ConsumerTargets& targets);

    void poll_queue();
    // One drain without re-arming; returns false when a handler failed.
    bool drain();
    void apply(const engine::WorkerMessage& message);

private:
    void handle(const engine::msg::Status& m);
    void handle(const engine::msg::Progress& m);
    void handle(const engine::msg::Done& m);
    void handle(const engine::msg::PrecheckDone& m);
    void handle(const engine::msg::DiagFollowupDone& m);
    void handle(const engine::msg::ResetMode& m);
    void handle(const engine::msg::VideoInfo& m);
    void handle(const engine::msg::Stage& m);
    void handle(const engine::msg::PrecheckStage& m);
    void handle(const engine::msg::ProgressDiagnostic& m);
    void handle(const engine::msg::EscalationOffer& m);
    void handle(const engine::msg::DiagnosticDone& m);
    void handle(const engine::msg::VideoHeading& m);
    void handle(const engine::msg::VideoInfoMap& m);
    void handle(const engine::msg::MapData& m);
    void handle(const engine::msg::TriggerPreview& m);
    void handle(const engine::msg::AppendLog& m);
    void handle(const engine::msg::RenderLog& m);
    void handle(const engine::msg::RenderActionLog& m);
    void handle(const engine::msg::PreviewUpdate& m);
    template <typename M>
    void handle(const M&) {
        not_yet_shown(M::kind);
    }
    void not_yet_shown(std::string_view kind);

    Hooks hooks_;
    ConsumerTargets& targets_;
    std::set<std::string, std::less<>> reported_kinds_;
};

}  // namespace mq::ui

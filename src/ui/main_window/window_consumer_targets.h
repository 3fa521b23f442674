#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/main_window/worker_message_consumer.h"

namespace mq::core {
class WindowFacts;
}

namespace mq::ui {

class MainWindow;
class ResultCards;

// The consumer's changes applied to the main window; every value other threads read is also
// published to the window facts.
class WindowConsumerTargets : public ConsumerTargets {
public:
    struct Links {
        std::function<std::string(std::string_view key)> tr;
        std::function<std::string()> default_cpu_mode;  // the configured default
        std::function<std::string()> last_selected_mode;
        std::function<std::optional<std::string>()> take_diag_followup_prev_mode;
        std::function<void(const std::string& mode)> cpu_mode_reset;  // last safe mode, meters
        std::function<void(const std::vector<std::string>& states, const std::string& reason)>
            finalize_busy_completion;
        ResultCards* cards = nullptr;  // the results block; none: card messages change nothing
        // The diagnostic feature (none: offers and reports are not shown).
        std::function<void(const engine::msg::EscalationOffer&)> escalation_offer = {};
        std::function<void()> check_done = {};
        std::function<void(const engine::msg::DiagnosticDone&)> diagnostic_done = {};
        std::function<std::optional<nlohmann::ordered_json>()> info_map_from_cache = {};
        std::function<std::optional<nlohmann::ordered_json>()> map_data_from_cache = {};
        // The overview and protocol pages, the preview (none: only the file view changes).
        std::function<void(const std::string& title, const std::string& year)> file_heading = {};
        std::function<void(const nlohmann::ordered_json&)> video_info_map = {};
        std::function<void(const std::string&)> append_log = {};
        std::function<void()> render_log = {};
        std::function<void()> render_action_log = {};
        std::function<void(const engine::msg::PreviewRequest&)> trigger_preview = {};
        std::function<void(const engine::msg::PreviewResult&)> preview_update = {};
        // The map tab (none: the record is only kept in the file view).
        std::function<void(const nlohmann::ordered_json&)> show_map_data = {};
    };

    // What the window shows of the selected file. The heading, the info panel, the map tab and
    // the preview draw from these once they exist.
    struct FileView {
        std::string title;
        std::string year;
        nlohmann::ordered_json info_map = nlohmann::ordered_json::object();
        nlohmann::ordered_json map_data = nlohmann::ordered_json::object();
        std::optional<engine::msg::PreviewRequest> preview;
    };

    WindowConsumerTargets(MainWindow& window, core::WindowFacts& facts, Links links);

    std::string text(std::string_view key) override;
    void set_status_text(const std::string& text) override;
    void set_progress(double percent) override;
    std::string last_selected_mode() override;
    void set_check_mode(const std::string& mode) override;
    void set_check_run_mode(const std::string& run_mode) override;
    std::optional<std::string> take_diag_followup_prev_mode() override;
    void reset_cpu_mode_to_default() override;
    void finalize_busy_completion(const std::vector<std::string>& expected_states,
                                  const std::string& reason) override;
    void apply_stage(const engine::msg::Stage& message) override;
    void set_precheck_card(const std::string& status, const std::string& detail,
                           const std::optional<std::string>& text,
                           const std::optional<std::string>& tooltip) override;
    void refresh_result_cards() override;
    void set_diagnostic_progress_active() override;
    void set_diagnostic_progress_done() override;
    void hold_escalation_offer(const engine::msg::EscalationOffer& offer) override;
    void after_check_done() override;
    void show_diagnostic_summary(const engine::msg::DiagnosticDone& message) override;
    void set_file_heading(const std::string& title, const std::string& year) override;
    void set_video_info_map(const nlohmann::ordered_json& info_map) override;
    void set_map_data(const nlohmann::ordered_json& map_data) override;
    void trigger_preview(const engine::msg::PreviewRequest& request) override;
    std::optional<nlohmann::ordered_json> info_map_from_cache() override;
    std::optional<nlohmann::ordered_json> map_data_from_cache() override;
    void append_log_entry(const std::string& entry) override;
    void render_log() override;
    void render_action_log() override;
    void apply_preview_update(const engine::msg::PreviewResult& result) override;
    // The preview request is dropped: a new file's preview starts empty.
    void clear_preview() { view_.preview.reset(); }
    const FileView& file_view() const { return view_; }

private:
    MainWindow& window_;
    core::WindowFacts& facts_;
    Links links_;
    FileView view_;
};

}  // namespace mq::ui

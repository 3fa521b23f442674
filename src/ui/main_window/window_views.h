#pragma once

#include "core/settings.h"
#include "core/status_sink.h"
#include "core/text_source.h"
#include "core/window_facts.h"
#include "ui/controllers/check_controller.h"
#include "ui/controllers/intake_controller.h"
#include "ui/controllers/precheck_controller.h"

namespace mq::ui {

class MainWindow;
class MapTab;
class OverviewPage;
class PreviewController;
class ResourceMonitor;
class ResultCards;

// The main window as the feature controllers see it. Every value other threads read is also
// published to the window facts. GUI thread only.
class WindowViews : public core::StatusSink,
                    public CheckView,
                    public PrecheckView,
                    public IntakeView {
public:
    WindowViews(MainWindow& window, ResultCards& cards, ResourceMonitor& meters,
                OverviewPage& overview, PreviewController& preview, MapTab& map_tab,
                core::WindowFacts& facts, const core::SettingsModel& settings,
                const core::TextSource& texts);

    // StatusSink
    void set_status_text(const std::string& text) override;
    void set_progress(double percent) override;
    // CheckView
    void set_check_mode(core::CheckMode mode) override;
    void set_run_mode(core::RunMode mode) override;
    void reset_cpu_mode_to_default() override;
    void apply_stage(const core::msg::Stage& message) override;
    void set_diagnostic_progress_active() override;
    void set_diagnostic_progress_done() override;
    // PrecheckView
    void set_precheck_card(const std::string& status, const std::string& detail,
                           const std::optional<std::string>& text,
                           const std::optional<std::string>& tooltip) override;
    void refresh_result_cards() override;
    void set_file_heading(const std::string& title, const std::string& year) override;
    void set_video_info_map(const nlohmann::ordered_json& info_map) override;
    void set_map_data(const nlohmann::ordered_json& map_data) override;
    void trigger_preview(const core::msg::PreviewRequest& request) override;
    void apply_preview_update(const core::msg::PreviewResult& result) override;

    // What the window shows of the selected file. The heading, the info panel, the map tab and
    // the preview draw from these once they exist.
    struct FileView {
        std::string title;
        std::string year;
        nlohmann::ordered_json info_map = nlohmann::ordered_json::object();
        nlohmann::ordered_json map_data = nlohmann::ordered_json::object();
        std::optional<core::msg::PreviewRequest> preview;
    };
    const FileView& file_view() const { return view_; }
    // The preview request is dropped: a new file's preview starts empty.
    void clear_preview() { view_.preview.reset(); }
    // IntakeView
    std::string current_file() override;
    void show_new_file(const std::string& path) override;

private:
    MainWindow& window_;
    ResultCards& cards_;
    ResourceMonitor& meters_;
    OverviewPage& overview_;
    PreviewController& preview_;
    MapTab& map_tab_;
    core::WindowFacts& facts_;
    const core::SettingsModel& settings_;
    const core::TextSource& texts_;
    FileView view_;
};

}  // namespace mq::ui

/*
 * Declares one adapter that implements ten small UI interfaces over a single reference to
 * MediqorApp. Window, menu, preview and card code can each work with the interface it needs and
 * stay unaware of the application class, while the calls end up at the same application object.
 * The adapter keeps no state of its own, so its answers follow the application's members as they
 * stand when asked.
 */
#pragma once

// The main window, its menu and the overview's pages as the application drives them: the
// narrow interfaces the window side is built with, answered by the application.

#include "app/mediqor_app.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/kit/design_source.h"
#include "ui/main_window/app_menu.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"
#include "ui/pages/protocol_page.h"

namespace mq::app {

// Nested in MediqorApp, so its methods may use the application's private members; this needs the
// full class definition from mediqor_app.h, not a forward declaration. A pure virtual function
// added to one of the bases must be defined here too, or the object can no longer be created.
class MediqorApp::WindowLinks : public ui::DesignSource,
                                public ui::MainWindowActions,
                                public ui::MainWindowPages,
                                public ui::AppMenuActions,
                                public ui::ResultsBlock,
                                public ui::PreviewSources,
                                public ui::PreviewWorkers,
                                public ui::ResultCardLinks,
                                public ui::MonitoredCheck,
                                public ui::ProtocolActions {
public:
    explicit WindowLinks(MediqorApp& app) : app_(app) {}

    // DesignSource
    std::string design_mode() const override;

    // MainWindowActions
    void request_close() override;
    void choose_file() override;
    void start_check() override;
    void stop_check() override;
    void cpu_mode_selected(core::CpuMode mode) override;
    void open_home_page() override;
    void files_dropped(const std::vector<std::string>& paths) override;
    void selections_changed() override;

    // MainWindowPages
    void build_overview(QWidget* overview_page) override;
    void build_protocol(QWidget* protocol_page) override;
    void build_analysis(QWidget* analysis_page) override;
    void after_build() override;

    // AppMenuActions
    void open_settings() override;
    void request_app_close() override;
    void show_info() override;
    void show_changelog() override;
    void open_handbook() override;
    void show_plugin(std::string_view tool) override;
    void show_donate_window() override;
    void create_support_pack() override;
    void open_website() override;
    void open_eula() override;

    // ResultsBlock
    QWidget* build_results_block(QWidget* parent) override;

    // PreviewSources
    std::string preview_mode() override;
    std::string current_file() override;
    std::optional<std::string> ffmpeg() override;
    std::filesystem::path resource_path(std::string_view name) override;

    // PreviewWorkers
    void start_preview_worker(std::function<void()> work) override;

    // ResultCardLinks
    bool is_network_source_path(const std::string& path) const override;
    void reopen_diagnostic_summary() override;

    // MonitoredCheck
    core::CpuMode selected_cpu_mode() const override;
    // Empty when no tool is running, so callers test it before they use the number.
    std::optional<int> active_tool_pid() const override;

    // ProtocolActions
    void clear_log() override;
    void save_action_excerpt() override;
    void save_full_log() override;

private:
    // Not owned. The application must outlive this object and whatever still calls through its
    // interfaces.
    MediqorApp& app_;
};

}  // namespace mq::app

/*
 * Gives the settings dialog its access to the application through a stored reference, so an
 * instance must not outlive the application it was built with. It owns the adapter for the tool
 * panel and hands it out by address, so that pointer is valid only as long as this object.
 */
#pragma once

#include "app/app_tool_panel_host.h"
#include "preferences/dialog/settings_host.h"

namespace mq::app {

class MediqorApp;

// The settings dialog's view of the application.
class AppSettingsHost : public preferences::SettingsHost {
public:
    explicit AppSettingsHost(MediqorApp& app);

    const core::Texts& texts() const override;
    core::SettingsModel& settings() override;
    ui::Dialogs& dialogs() override;
    QWidget* main_window() override;
    bool ui_is_idle() const override;
    bool magika_available() override;
    void set_cpu_mode(const std::string& mode) override;
    void clear_preview() override;
    void apply_language_refresh() override;
    void set_status_text(const std::string& text) override;
    void check_app_update_now() override;
    void center_window(QWidget* window) override;
    core::WorkerManager* workers() override;
    core::DebugLogger* logger() override;
    preferences::ToolPanelHost* tool_panel_host() override { return &tool_panel_host_; }

private:
    MediqorApp& app_;
    // Initialised from app_, so it has to stay declared after it.
    AppToolPanelHost tool_panel_host_{app_};
};

}  // namespace mq::app

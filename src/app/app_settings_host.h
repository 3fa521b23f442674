#pragma once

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

private:
    MediqorApp& app_;
};

}  // namespace mq::app

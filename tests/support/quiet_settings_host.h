#pragma once

#include <string>

#include "preferences/dialog/settings_host.h"

namespace mq::test {

// A settings host whose window-side calls do nothing and which is always idle: the base of the
// hosts that only supply texts, settings and dialogs to the settings dialog and its parts.
class QuietSettingsHost : public preferences::SettingsHost {
public:
    bool ui_is_idle() const override { return true; }
    void set_cpu_mode(const std::string&) override {}
    void clear_preview() override {}
    void apply_language_refresh() override {}
    void set_status_text(const std::string&) override {}
    void check_app_update_now() override {}
    void center_window(QWidget*) override {}
};

}  // namespace mq::test

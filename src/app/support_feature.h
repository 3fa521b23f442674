#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class QWidget;

namespace mq::core {
class AppLog;
class DebugLogger;
class RunRecords;
class RuntimeLog;
class SettingsModel;
class Texts;
}  // namespace mq::core

namespace mq::plugins {
class ToolStatus;
struct ToolPaths;
}  // namespace mq::plugins

namespace mq::ui {
class Dialogs;
}

namespace mq::app {

// The application as the support pack sees it. GUI thread.
class SupportWindow {
public:
    virtual ~SupportWindow() = default;
    // The owner of the feature's dialogs.
    virtual QWidget* main_window() = 0;
    // Where the tools are and how they stand, for the pack's system report.
    virtual plugins::ToolPaths tool_paths() = 0;
    virtual std::shared_ptr<const plugins::ToolStatus> tool_status() = 0;
};

// The support pack of the help menu and the two protocol exports of the protocol tab: asks
// for the target, writes it through a temporary file renamed into place and says how it went.
// A failed write keeps the previous file, leaves no partial file and shows an error box.
// GUI thread only.
class SupportFeature {
public:
    struct Deps {
        SupportWindow& window;
        ui::Dialogs& dialogs;
        const core::Texts& texts;
        const core::SettingsModel& settings;
        core::AppLog& app_log;            // the protocol the exports save
        const core::DebugLogger& logger;  // the log folder the pack collects
        core::RunRecords& runs;
        core::RuntimeLog& log;
        std::filesystem::path user_data_dir;
    };

    explicit SupportFeature(Deps deps) : d_(std::move(deps)) {}

    void create_support_pack();
    void save_action_excerpt();
    void save_full_log();
    void _save_protocol_text(const std::string& content, std::string_view prefix);

private:
    std::string tr(std::string_view key, const std::string& name = {},
                   const std::string& value = {}) const;

    Deps d_;
};

}  // namespace mq::app

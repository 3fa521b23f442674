#pragma once

#include <string>

class QWidget;

namespace mq::core {
class DebugLogger;
class SettingsModel;
class WorkerManager;
class Texts;
}  // namespace mq::core

namespace mq::ui {
class Dialogs;
}

namespace mq::preferences {

class ToolPanelHost;

// What the settings dialog needs of the application: its texts, settings and message boxes,
// and the few window actions that Save and the updates tab start. The application fills it.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    virtual const core::Texts& texts() const = 0;
    virtual core::SettingsModel& settings() = 0;
    virtual ui::Dialogs& dialogs() = 0;
    virtual QWidget* main_window() = 0;

    // The normalised UI busy state (an unknown state counts as "idle").
    virtual bool ui_is_idle() const = 0;
    // The classifier module is enabled in the tool sources and its executable resolves; may
    // throw, which leaves the classifier's check button enabled.
    virtual bool magika_available() = 0;

    // The main window's current CPU mode.
    virtual void set_cpu_mode(const std::string& mode) = 0;
    virtual void clear_preview() = 0;
    // Rebuilds the main window in the saved language and design; may throw.
    virtual void apply_language_refresh() = 0;
    virtual void set_status_text(const std::string& text) = 0;
    // The program's own update check, at once; its outcome shows over the main window.
    virtual void check_app_update_now() = 0;
    // Centres a window on the screen without vertical offset.
    virtual void center_window(QWidget* window) = 0;

    // What the storage tab and the tool status panel use: the worker manager that joins their
    // threads, the debug logger of a cleanup run and the tool side of the application. Without
    // them the dialog opens with those two slots empty.
    virtual core::WorkerManager* workers() { return nullptr; }
    virtual core::DebugLogger* logger() { return nullptr; }
    virtual ToolPanelHost* tool_panel_host() { return nullptr; }
};

}  // namespace mq::preferences

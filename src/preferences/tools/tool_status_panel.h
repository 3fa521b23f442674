#pragma once

#include <QGroupBox>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/texts.h"
#include "platform/result.h"
#include "plugins/tool_status.h"
#include "preferences/dialog/settings_dialog.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace mq::core {
class WorkerManager;
}

namespace mq::ui {
class Dialogs;
class GuiMailbox;
}  // namespace mq::ui

namespace mq::preferences {

// What the tool status panel uses of the application.
class ToolPanelHost {
public:
    virtual ~ToolPanelHost() = default;
    virtual const core::Texts& texts() const = 0;
    // The tool status that makes the reports; shared with the remote check's worker.
    virtual std::shared_ptr<const plugins::ToolStatus> tool_status() = 0;
    // The application's tool paths (GUI thread).
    virtual plugins::ToolPaths tool_paths() const = 0;
    virtual core::WorkerManager& workers() = 0;
    // Hands the two FFmpeg paths to the application and writes the settings file.
    virtual Status apply_ffmpeg_paths_and_save(const std::string& ffmpeg,
                                               const std::string& ffprobe) = 0;
    // Starts the tool install or update without the start-up dialog; `on_finish` comes on the
    // GUI thread. Throws when it cannot start.
    virtual void run_module_update(std::function<void(bool success)> on_finish,
                                   QWidget* parent) = 0;
    virtual std::string last_update_message() const = 0;
};

// The plug-ins tab's panel: one row per tool with its version and state, the message line, the
// activity bar and the buttons that check for updates and download or update the tools. A local
// report is made on the GUI thread; a remote check runs on the worker SettingsRemoteCheck with
// a copy of the tool paths and reaches only the tool sources' configured endpoints. While a
// check or an install runs the panel is busy, and `on_busy_changed` lets the dialog hold its
// controls and refuse to close.
class ToolStatusPanel : public QGroupBox, public ToolPanelPart {
    Q_OBJECT
public:
    ToolStatusPanel(ToolPanelHost& host, ui::Dialogs& dialogs, std::string design_mode,
                    QWidget* parent = nullptr);
    ~ToolStatusPanel() override;

    void refresh_ff_module_status(bool remote_check);
    // false when the local report could not be made.
    bool refresh_ff_module_status_local() override;
    void refresh_ff_module_status_remote() { refresh_ff_module_status(true); }
    void _finish_remote_status_refresh(const plugins::ModuleStatusReport& report);
    void _apply_update_button_logic();
    void _set_settings_busy(bool active, const std::optional<std::string>& message = {});
    void install_or_update_ff();
    void _on_update_finish(bool success);
    std::string _friendly_remote_error(std::string_view text) const;
    void _set_row(const std::string& name, const QString& version_text, const QString& status,
                  const QColor& color);

    bool is_busy() const override { return settings_busy_ || module_update_running_; }
    bool settings_busy() const { return settings_busy_; }
    bool module_update_running() const { return module_update_running_; }
    const std::string& last_update_action() const { return last_update_action_; }
    bool has_row(const std::string& name) const { return rows_.count(name) != 0; }

    // The dialog's two FFmpeg path texts, handed to the application before an install; the
    // application's own paths when unset.
    std::function<std::pair<std::string, std::string>()> dialog_ffmpeg_paths;
    // Called whenever the busy state is entered or left.
    std::function<void(bool busy)> on_busy_changed;

private:
    struct Row {
        QLabel* version = nullptr;
        QLabel* indicator = nullptr;
        QLabel* status = nullptr;
    };
    void build();
    void add_row(int grid_row, const std::string& name, const QString& label,
                 const QString& status);
    void _draw_settings_indicator(QLabel* canvas, const QColor& color);
    plugins::ModuleStatusReport local_report() const;
    std::string txt(std::string_view key, const core::TextParams& params = {}) const;

    ToolPanelHost& host_;
    ui::Dialogs& dialogs_;
    std::string design_mode_;
    QString panel_bg_;
    std::shared_ptr<ui::GuiMailbox> mailbox_;
    std::map<std::string, Row> rows_;
    bool settings_busy_ = false;
    bool module_update_running_ = false;
    std::string last_update_action_ = "none";
    QLabel* message_ = nullptr;
    QProgressBar* activity_ = nullptr;
    QPushButton* check_button_ = nullptr;
    QPushButton* download_button_ = nullptr;
    QPushButton* update_button_ = nullptr;
};

}  // namespace mq::preferences

#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "preferences/model/storage_values.h"
#include "ui/kit/zebra_palette.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace mq::preferences {

class SettingsHost;

// What the storage tab gives the dialog: its part of Save, and the inventory that starts
// 50 ms after the dialog is shown.
class StorageTabPart {
public:
    virtual ~StorageTabPart() = default;
    // The `cleanup` block as the tab's controls set it.
    virtual nlohmann::ordered_json _collect_cleanup_settings_dict() const = 0;
    virtual void start_inventory() {}
};

// What the tool status panel gives the dialog: its busy state, which keeps the dialog open,
// and the local status refresh made at opening.
class ToolPanelPart {
public:
    virtual ~ToolPanelPart() = default;
    // A remote check or an install runs (settings_busy or module_update_running).
    virtual bool is_busy() const = 0;
    // false when the refresh failed; the dialog tries once more 120 ms later.
    virtual bool refresh_ff_module_status_local() = 0;
};

// The modal settings window with its five tabs. It edits copies of the application's values;
// nothing reaches the application before save(). Built hidden: the storage tab and the tool
// status panel are placed into their slots, then present() sizes, centres and shows it. It
// deletes itself when closed.
class SettingsDialog : public QDialog {
public:
    SettingsDialog(SettingsHost& host, QWidget* parent);
    ~SettingsDialog() override;

    // The storage tab's page (a plain frame with the stripe base colour and a grid layout
    // whose column 0 stretches) and the slot of the tool status panel on the plug-ins tab.
    QWidget* storage_page() const { return storage_page_; }
    QWidget* tool_status_slot() const { return tool_status_slot_; }
    // Puts a widget into the slot; `part` lives as long as the widget (usually it is the
    // widget) and may be null.
    void set_storage_tab(QWidget* tab, StorageTabPart* part);
    void set_tool_status_panel(QWidget* panel, ToolPanelPart* part);

    // Sizes the window for the screen it will show on, centres it, shows it and holds the
    // application's input until it is destroyed.
    void present();
    // The size rule for a screen of this size; a failure leaves Qt's own size.
    DialogSize apply_size(QSize screen);

    // Lets the user pick a tool executable for one path entry; cancelling changes nothing.
    void choose_tool(QLineEdit* entry, const QString& suggested_name);

    // Applies every value to the application, writes the settings file, closes the dialog and
    // rebuilds the main window. false when the write failed: an error box is shown and the
    // dialog stays open.
    bool save();
    // Hands the two FFmpeg paths to the application and writes the settings file (before an
    // install). false when the write failed, after an error box.
    bool hand_ffmpeg_paths_to_app();

    // A close request is ignored while the tool status panel is busy.
    bool is_busy() const;

    // The controls that the tool status panel disables while it is busy, in its order.
    std::vector<QWidget*> busy_controls() const;
    const ui::ZebraPalette& zebra() const { return zebra_; }
    QString tr(const char* key) const;
    SettingsHost& host() { return host_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QTabWidget* notebook() const { return notebook_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void _build_dialog_ui();
    QWidget* add_page(const char* title_key, int horizontal_padding = 0);
    void build_check_tab(QWidget* page);
    void build_display_tab(QWidget* page);
    void build_tools_tab(QWidget* page);
    void build_updates_tab(QWidget* page);
    void disable_magika_unless_available();
    void show_write_error(const std::string& message);

    SettingsHost& host_;
    ui::ZebraPalette zebra_;

    QTabWidget* notebook_ = nullptr;
    QWidget* storage_page_ = nullptr;
    QWidget* tool_status_slot_ = nullptr;
    StorageTabPart* storage_part_ = nullptr;
    ToolPanelPart* tool_part_ = nullptr;
    QPointer<QWidget> storage_widget_;
    QPointer<QWidget> tool_widget_;

    QComboBox* network_source_policy_combo_ = nullptr;
    QCheckBox* confirm_replace_check_ = nullptr;
    QCheckBox* magika_enabled_check_ = nullptr;
    QCheckBox* strict_mode_check_ = nullptr;
    QComboBox* default_cpu_mode_combo_ = nullptr;
    QLineEdit* timeout_entry_ = nullptr;
    QLineEdit* log_limit_entry_ = nullptr;
    QComboBox* preview_mode_combo_ = nullptr;
    QComboBox* language_combo_ = nullptr;
    QComboBox* design_mode_combo_ = nullptr;
    QComboBox* compact_mode_combo_ = nullptr;
    QLineEdit* ffmpeg_entry_ = nullptr;
    QLineEdit* ffprobe_entry_ = nullptr;
    QLineEdit* vlc_entry_ = nullptr;
    QLineEdit* mediainfo_entry_ = nullptr;
    std::vector<QPushButton*> search_buttons_;  // ffmpeg, ffprobe, VLC, MediaInfo
    QCheckBox* external_module_update_check_ = nullptr;
    QCheckBox* mediqor_update_check_ = nullptr;
    QPushButton* check_update_now_button_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

// Opens the settings dialog when the UI is idle; otherwise shows the please-wait box and
// returns null. The storage tab and the tool status panel are built into it here.
SettingsDialog* open_settings(SettingsHost& host);

}  // namespace mq::preferences

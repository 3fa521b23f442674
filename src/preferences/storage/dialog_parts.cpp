/*
 * Creates the storage tab and the tool status panel and hands them to their slots in the settings
 * dialog. What the host offers decides which parts exist: no worker manager means no storage tab,
 * no panel host means no tool panel. The parts meet through the dialog: the panel's busy state
 * switches the dialog's controls, while the tab asks the dialog itself whether it is busy.
 */
#include "preferences/storage/dialog_parts.h"

#include <QComboBox>
#include <QLineEdit>

#include "core/settings.h"
#include "core/worker_manager.h"
#include "preferences/dialog/settings_dialog.h"
#include "preferences/dialog/settings_host.h"
#include "preferences/storage/storage_tab.h"
#include "preferences/tools/tool_status_panel.h"
#include "qtbridge/qt_text.h"

namespace mq::preferences {

namespace {

constexpr const char* BUSY_COMBOS[] = {"language_combo", "design_mode_combo",
                                       "default_cpu_mode_combo", "network_source_policy_combo",
                                       "preview_mode_combo"};

// Holds or frees the dialog's controls while the panel is busy. The VLC search stays off; the
// classifier's check button comes back only when the classifier is available.
void hold_controls(SettingsDialog& dialog, SettingsHost& host, bool busy) {
    // Stays false when the host throws, so a failing query counts as unavailable and the check
    // button stays off.
    bool magika = false;
    try {
        magika = host.magika_available();
    } catch (...) {
    }
    auto* vlc_search = dialog.findChild<QWidget*>("vlc_search_button");
    auto* magika_check = dialog.findChild<QWidget*>("magika_enabled_check");
    // The two special controls are matched by pointer. Null entries are skipped first, so a failed
    // lookup above, which gives null, cannot match a control.
    for (QWidget* control : dialog.busy_controls()) {
        if (!control) continue;
        if (control == vlc_search)
            control->setEnabled(false);
        else if (control == magika_check && !magika)
            control->setEnabled(false);
        else
            control->setEnabled(!busy);
    }
    for (const char* name : BUSY_COMBOS)
        if (auto* combo = dialog.findChild<QComboBox*>(name)) combo->setEnabled(!busy);
}

}  // namespace

void attach_storage_and_tool_panel(SettingsDialog& dialog, SettingsHost& host) {
    const std::string design = host.settings().values().design_mode;
    if (core::WorkerManager* workers = host.workers()) {
        auto* tab = new StorageTab(StorageTabContext{host.settings(), host.texts(), host.dialogs(),
                                                     *workers, host.logger(),
                                                     CleanupPaths::defaults(), design});
        dialog.set_storage_tab(tab, tab);
        tab->set_tool_panel_busy([&dialog] { return dialog.is_busy(); });
    }
    if (ToolPanelHost* tools = host.tool_panel_host()) {
        auto* panel = new ToolStatusPanel(*tools, host.dialogs(), design);
        dialog.set_tool_status_panel(panel, panel);
        // Looks the entries up at call time, so the panel gets paths typed but not yet saved. A
        // missing entry gives an empty string.
        panel->dialog_ffmpeg_paths = [&dialog] {
            const auto text = [&](const char* name) {
                auto* entry = dialog.findChild<QLineEdit*>(name);
                return entry ? to_std(entry->text()) : std::string();
            };
            return std::pair{text("ffmpeg_entry"), text("ffprobe_entry")};
        };
        panel->on_busy_changed = [&dialog, &host](bool busy) { hold_controls(dialog, host, busy); };
    }
}

}  // namespace mq::preferences

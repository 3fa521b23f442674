#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/texts.h"
#include "preferences/cleanup/cleanup_engine.h"
#include "preferences/dialog/settings_dialog.h"
#include "preferences/storage/cleanup_options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace mq::core {
class DebugLogger;
class SettingsModel;
class Texts;
class WorkerManager;
}  // namespace mq::core

namespace mq::ui {
class Dialogs;
class GuiMailbox;
}  // namespace mq::ui

namespace mq::preferences {

// What the storage tab uses of the application. All of it outlives the tab; the tab's threads
// take none of it but the worker manager, which joins them, and the logger, which a run stops
// using once the manager asks it to stop.
struct StorageTabContext {
    core::SettingsModel& settings;  // GUI thread only
    const core::Texts& texts;
    ui::Dialogs& dialogs;
    core::WorkerManager& workers;
    core::DebugLogger* logger = nullptr;  // the lines of a run
    CleanupPaths paths = CleanupPaths::defaults();
    std::string design_mode;
};

// The storage and maintenance tab of the settings dialog: the cleanup block's switches and
// limits, what each area holds now, the last run and a run started at once with the values on
// the screen. The inventory and the run work on copies taken on the GUI thread, on workers of
// the worker manager; their results reach the tab through its mailbox, which it closes when it
// goes, so a run outliving the dialog is neither shown nor recorded.
class StorageTab : public QWidget, public StorageTabPart {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // A run's result, or the text of a failure of the run as a whole.
    using RunOutcome = std::variant<CleanupRunResult, std::string>;

    StorageTab(StorageTabContext context, QWidget* parent = nullptr);
    ~StorageTab() override;

    // The cleanup block from the values on the screen; `last_run_iso` only when there is one.
    Json _collect_cleanup_settings_dict() const override;
    // The inventory; the dialog starts it once it shows.
    void start_inventory() override { _refresh_cleanup_sizes_async(); }

    // Answers whether the tool status panel is busy; a run-now click is ignored then.
    void set_tool_panel_busy(std::function<bool()> busy) { tool_panel_busy_ = std::move(busy); }
    bool cleanup_busy() const { return cleanup_busy_; }

    void _refresh_cleanup_sizes_async();
    void _apply_cleanup_sizes(const std::optional<CleanupInventory>& report);
    void _on_run_cleanup_now();
    static std::int64_t _estimate_cleanup_freeable(const CleanupEngine& engine,
                                                   const Json& snapshot);
    void _after_cleanup_done(const RunOutcome& outcome, const std::string& idle_text);
    void _persist_cleanup_last_run(const std::string& iso, std::int64_t freed);

    // For tests: the clock of the last-run time.
    std::function<std::string()> now_iso;

private:
    struct AreaRow {
        QCheckBox* enabled = nullptr;
        QComboBox* limit = nullptr;
        QLabel* current = nullptr;
    };
    void build();
    AreaRow add_area(int row, bool alt, const char* key, const char* label_key,
                     std::optional<CleanupLimit> limit, bool enabled);
    void _init_cleanup_combo_values();
    void start_run(Json snapshot);
    std::string txt(std::string_view key, const core::TextParams& params = {}) const;

    StorageTabContext context_;
    std::shared_ptr<ui::GuiMailbox> mailbox_;
    std::function<bool()> tool_panel_busy_;

    bool run_on_startup_ = true;
    bool enabled_[4] = {true, true, true, true};
    std::int64_t initial_limits_[3] = {2, 200, 20};
    std::string last_run_iso_;
    std::int64_t stored_freed_ = 0;
    bool cleanup_busy_ = false;

    QCheckBox* run_on_startup_check_ = nullptr;
    AreaRow areas_[4];
    QLabel* last_run_label_ = nullptr;
    QPushButton* run_now_button_ = nullptr;
};

}  // namespace mq::preferences

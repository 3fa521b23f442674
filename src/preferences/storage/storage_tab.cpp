/*
 * Shows the stored cleanup settings as rows of switches and limits, measures what the areas hold,
 * and runs a cleanup with the values on the screen. The constructor reads the stored block into
 * plain members, builds the widgets from them and then selects the limits; from there on the
 * widgets are the source of the values. Inventory and run follow one path: copy the values on the
 * GUI thread, work on a worker, post the result back through the mailbox. A run is estimated and
 * confirmed first, and its result is recorded in the settings before a new inventory starts.
 */
#include "preferences/storage/storage_tab.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "core/local_time.h"
#include "core/settings.h"
#include "core/texts.h"
#include "core/worker_manager.h"
#include "preferences/dialog/zebra_rows.h"
#include "preferences/model/storage_values.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/gui_mailbox.h"
#include "ui/kit/theme.h"

namespace mq::preferences {

namespace {

using Json = nlohmann::ordered_json;

// The index into this table is shared by AREA_LIMITS, LIMIT_KEYS, enabled_, initial_limits_ and
// areas_, so a reordering has to be made in all of them. The fourth area has no limit, which is
// why loops over limits stop at 3.
constexpr const char* AREA_KEYS[4] = {"ffmpeg_backups", "preview_cache", "hang_dumps",
                                      "update_temp"};
constexpr CleanupLimit AREA_LIMITS[3] = {CleanupLimit::ffmpeg_keep, CleanupLimit::preview_mb,
                                         CleanupLimit::hangs_keep};
constexpr const char* LIMIT_KEYS[3] = {"keep_count", "max_mb", "keep_count"};
constexpr const char* EM_DASH = "\u2014";

// Gives a reference into the block, or to one shared empty object when the key is missing or holds
// another type. Callers can therefore chain lookups through damaged settings without checks. The
// reference is valid only as long as the block it came from, and a change to that block may
// invalidate it.
const Json& object_or_empty(const Json& block, const char* key) {
    static const Json empty = Json::object();
    if (!block.is_object()) return empty;
    const auto it = block.find(key);
    return it != block.end() && it->is_object() ? *it : empty;
}

QString stripe_css(const char* widget, const QString& bg, const QString& fg) {
    return QString("%1 { background-color: %2; color: %3; }").arg(widget, bg, fg);
}

}  // namespace

StorageTab::StorageTab(StorageTabContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), mailbox_(ui::GuiMailbox::make(this)) {
    // Turns the blank between date and time into the "T" of the ISO form, the form in which the
    // last run is stored.
    now_iso = [] {
        std::string text = core::local_datetime(std::chrono::system_clock::now());
        std::replace(text.begin(), text.end(), ' ', 'T');
        return text;
    };
    // Each value is taken over only when its key is present, so an absent block or area leaves the
    // member defaults: switched on, with no last run.
    const Json& block = object_or_empty(context_.settings.settings(), "cleanup");
    if (block.contains("run_on_startup"))
        run_on_startup_ = core::json_truth(block["run_on_startup"]);
    const Json& targets = object_or_empty(block, "targets");
    for (int i = 0; i < 4; ++i) {
        const Json& entry = object_or_empty(targets, AREA_KEYS[i]);
        if (entry.contains("enabled")) enabled_[i] = core::json_truth(entry["enabled"]);
        // A missing limit is passed on as a JSON null, together with the same fallback that an
        // unknown label gives, so loading and reading back agree on the default.
        if (i < 3)
            initial_limits_[i] = CleanupEngine::_coerce_int(entry.value(LIMIT_KEYS[i], Json()),
                                                            cleanup_fallback(AREA_LIMITS[i]));
    }
    if (block.contains("last_run_iso") && block["last_run_iso"].is_string())
        last_run_iso_ = block["last_run_iso"].get<std::string>();
    if (block.contains("last_run_bytes_freed"))
        stored_freed_ = CleanupEngine::_coerce_int(block["last_run_bytes_freed"], 0);
    // The combo boxes have to exist and hold their labels before a stored limit can be selected in
    // them.
    build();
    _init_cleanup_combo_values();
}

StorageTab::~StorageTab() {
    // Closed before the members and child widgets go, because workers may still hold the shared
    // mailbox and a raw pointer to this tab.
    mailbox_->close();
}

std::string StorageTab::txt(std::string_view key, const core::TextParams& params) const {
    return context_.texts.tr(key, params);
}

void StorageTab::build() {
    setObjectName("storage_tab");
    const ui::ZebraPalette palette = _settings_zebra_palette(context_.design_mode);
    auto* grid = new QGridLayout(this);
    // The dialog's page gives the tab its padding.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);

    run_on_startup_check_ =
        _zebra_check_row(this, 0, false, palette, to_qt(txt("cleanup_run_on_startup")),
                         run_on_startup_, "cleanup_run_on_startup");
    areas_[0] = add_area(1, true, "ffmpeg", "cleanup_target_ffmpeg_backups",
                         CleanupLimit::ffmpeg_keep, enabled_[0]);
    areas_[1] = add_area(2, false, "preview", "cleanup_target_preview_cache",
                         CleanupLimit::preview_mb, enabled_[1]);
    areas_[2] = add_area(3, true, "hangs", "cleanup_target_hang_dumps", CleanupLimit::hangs_keep,
                         enabled_[2]);
    areas_[3] = add_area(4, false, "temp", "cleanup_target_update_temp", std::nullopt, enabled_[3]);

    const ZebraRow run_row = _zebra_settings_row(this, 5, true, palette, 34);
    last_run_label_ = new QLabel(
        to_qt(_format_last_run(context_.texts, last_run_iso_, stored_freed_)), run_row.frame);
    last_run_label_->setObjectName("cleanup_last_run");
    last_run_label_->setFont(ui::ui_font(9));
    last_run_label_->setStyleSheet(stripe_css("QLabel", run_row.bg, run_row.label_fg));
    _add_padded(run_row, last_run_label_, 0, QMargins(14, 6, 8, 6),
                Qt::AlignLeft | Qt::AlignVCenter);
    run_now_button_ = new QPushButton(to_qt(txt("cleanup_run_now_button")), run_row.frame);
    run_now_button_->setObjectName("cleanup_run_now_button");
    ui::set_named_style(run_now_button_, "Slim");
    connect(run_now_button_, &QPushButton::clicked, this, [this] { _on_run_cleanup_now(); });
    _add_padded(run_row, run_now_button_, 1, QMargins(8, 3, 14, 3),
                Qt::AlignRight | Qt::AlignVCenter);
    // The empty row below the last one takes the spare height, which keeps the six rows together
    // at the top.
    grid->setRowStretch(6, 1);
}

// Builds one area as a two-line block: check button and optional limit above, the current contents
// below. The returned pointers are for later access; the widgets belong to their Qt parents.
// Without a limit the combo pointer stays null, so code that uses it must leave that area out.
StorageTab::AreaRow StorageTab::add_area(int row_idx, bool alt, const char* key,
                                         const char* label_key, std::optional<CleanupLimit> limit,
                                         bool enabled) {
    const ui::ZebraPalette palette = _settings_zebra_palette(context_.design_mode);
    const ZebraRow block = _zebra_settings_row(this, row_idx, alt, palette, 46);
    block.frame->setProperty("cleanupArea", key);
    AreaRow row;
    row.enabled = _zebra_check_button(block, palette, to_qt(txt(label_key)));
    row.enabled->setObjectName(QString("cleanup_%1_enabled").arg(key));
    row.enabled->setChecked(enabled);
    _add_padded(block, row.enabled, 0, QMargins(14, 4, 8, 0), Qt::AlignLeft | Qt::AlignVCenter);
    if (limit) {
        row.limit = new QComboBox(block.frame);
        row.limit->setObjectName(QString("cleanup_%1_value").arg(key));
        row.limit->setEditable(false);
        ui::set_named_style(row.limit, "Settings");
        // The labels are also what is read back: the selected text is later translated into a
        // number by cleanup_value_from_label, so both must use the same texts.
        for (const auto& label : cleanup_values(context_.texts, *limit))
            row.limit->addItem(to_qt(label));
        row.limit->setFixedWidth(char_width(row.limit, 24) + 28);
        _add_padded(block, row.limit, 1, QMargins(8, 2, 14, 0), Qt::AlignRight | Qt::AlignVCenter);
    }
    // The dash stands until the first inventory arrives, and returns when an inventory fails.
    row.current = new QLabel(EM_DASH, block.frame);
    row.current->setObjectName(QString("cleanup_current_%1").arg(key));
    row.current->setFont(ui::ui_font(9));
    row.current->setStyleSheet(stripe_css("QLabel", block.bg, block.label_fg));
    // Under the check button's text, past its box.
    auto* below = new QHBoxLayout();
    below->setContentsMargins(36, 0, 14, 4);
    below->addWidget(row.current, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Spans both columns, so a long size text is not squeezed by the width of the limit box.
    block.grid->addLayout(below, 1, 0, 1, 2);
    return row;
}

void StorageTab::_init_cleanup_combo_values() {
    // The boxes are not editable, so setting the text selects the item with exactly that label and
    // would change nothing if no item matched. cleanup_initial_label therefore picks among the
    // offered options: a stored 190 for the preview limit becomes whichever option lies closest.
    for (int i = 0; i < 3; ++i) {
        const auto label =
            cleanup_initial_label(context_.texts, AREA_LIMITS[i], initial_limits_[i]);
        areas_[i].limit->setCurrentText(to_qt(label));
    }
}

// Reads the widgets rather than the members loaded at the start, so unsaved changes count. The
// estimate, the run and the inventory all take their values from here.
Json StorageTab::_collect_cleanup_settings_dict() const {
    Json targets = Json::object();
    for (int i = 0; i < 4; ++i) {
        Json entry = {{"enabled", areas_[i].enabled->isChecked()}};
        // The number comes from the label shown: keep all or unlimited is stored as -1.
        if (i < 3)
            entry[LIMIT_KEYS[i]] = cleanup_value_from_label(context_.texts, AREA_LIMITS[i],
                                                            to_std(areas_[i].limit->currentText()));
        targets[AREA_KEYS[i]] = std::move(entry);
    }
    Json block = {{"run_on_startup", run_on_startup_check_->isChecked()}, {"targets", targets}};
    if (!last_run_iso_.empty()) block["last_run_iso"] = last_run_iso_;
    return block;
}

// Has to be called on the GUI thread, since it reads the widgets for the snapshot. The worker then
// owns its copies of the snapshot and the paths, and shares the mailbox, so the mailbox object
// exists even after the tab is gone.
void StorageTab::_refresh_cleanup_sizes_async() {
    // A copy of the block, taken here; the inventory reads nothing else of the application.
    Json snapshot = {{"cleanup", _collect_cleanup_settings_dict()}};
    auto paths = context_.paths;
    auto mailbox = mailbox_;
    // The mailbox runs a posted call only while the tab lives.
    StorageTab* tab = this;
    auto body = [snapshot = std::move(snapshot), paths = std::move(paths), mailbox,
                 tab](std::stop_token) {
        // Stays empty when the inventory throws. The result is posted either way, so a failure
        // replaces old sizes with the dash instead of leaving them on display.
        std::optional<CleanupInventory> report;
        try {
            report = CleanupEngine(snapshot, nullptr, paths).collect_sizes();
        } catch (...) {
        }
        mailbox->post([tab, report] { tab->_apply_cleanup_sizes(report); });
    };
    try {
        context_.workers.start_worker(std::move(body), "CleanupInventory",
                                      "Speicher-Inventur des Einstellungsdialogs");
    } catch (...) {
        // No worker will report in this case; the call is direct because this is already the GUI
        // thread.
        _apply_cleanup_sizes(std::nullopt);
    }
}

void StorageTab::_apply_cleanup_sizes(const std::optional<CleanupInventory>& report) {
    for (int i = 0; i < 4; ++i) {
        if (!report) {
            areas_[i].current->setText(EM_DASH);
            continue;
        }
        const auto& stats = report->at(AREA_KEYS[i]);
        areas_[i].current->setText(
            to_qt(_format_count_size(context_.texts, stats.count, stats.total_bytes)));
    }
}

// Predicts the bytes a run would free without deleting anything. It reads the limits from the same
// snapshot the run will get, so question and run rest on the same values; files may still change
// in between, so the result remains an estimate.
std::int64_t StorageTab::_estimate_cleanup_freeable(const CleanupEngine& engine,
                                                    const Json& snapshot) {
    const CleanupInventory inventory = engine.collect_sizes();
    const Json& targets = object_or_empty(object_or_empty(snapshot, "cleanup"), "targets");
    std::int64_t total = 0;
    for (int i = 0; i < 4; ++i) {
        const Json& entry = object_or_empty(targets, AREA_KEYS[i]);
        // An area without the key counts as switched on, matching the default the tab starts with.
        if (entry.contains("enabled") && !core::json_truth(entry["enabled"])) continue;
        const auto& stats = inventory.at(AREA_KEYS[i]);
        // The area without a limit is counted in full.
        if (i == 3) {
            total += stats.total_bytes;
            continue;
        }
        const std::int64_t limit = CleanupEngine::_coerce_int(entry.value(LIMIT_KEYS[i], Json()),
                                                              cleanup_fallback(AREA_LIMITS[i]));
        // A negative limit is the keep-all or unlimited choice, so nothing in this area can be
        // freed.
        if (limit < 0) continue;
        if (i == 1) {
            // The limit is in units of 1,048,576 bytes. With a limit of 200 and 250 such units in
            // use, the excess of 50 units, 52,428,800 bytes, is added.
            const std::int64_t ceiling = limit * 1'048'576;
            if (stats.total_bytes > ceiling) total += stats.total_bytes - ceiling;
        } else if (stats.count > limit) {
            // Sizes of single entries are not known here, so the total is shared out evenly: 5
            // entries of 1,000 bytes in all with a limit of 2 give 1,000 * 3 / 5 = 600. The count
            // exceeds a limit of at least 0, so the divisor is never zero. Multiplying as double
            // avoids an integer overflow of the product.
            total += static_cast<std::int64_t>(static_cast<double>(stats.total_bytes) *
                                               static_cast<double>(stats.count - limit) /
                                               static_cast<double>(stats.count));
        }
    }
    return std::max<std::int64_t>(total, 0);
}

void StorageTab::_on_run_cleanup_now() {
    // A second run while one is active would compete for the same files, so the click is dropped
    // without a message.
    if (cleanup_busy_ || (tool_panel_busy_ && tool_panel_busy_())) return;
    // The whole settings are copied and the cleanup block is replaced in the copy alone. Trying
    // out limits with a run therefore does not save them.
    Json snapshot =
        context_.settings.settings().is_object() ? context_.settings.settings() : Json::object();
    snapshot["cleanup"] = _collect_cleanup_settings_dict();
    std::int64_t estimate = 0;
    try {
        estimate =
            _estimate_cleanup_freeable(CleanupEngine(snapshot, nullptr, context_.paths), snapshot);
    } catch (const std::exception& error) {
        context_.dialogs.show_error(
            this, to_qt(txt("cleanup_result_title")),
            to_qt(txt("cleanup_result_failed_message", {{"error", error.what()}})));
        return;
    }
    if (estimate <= 0) {
        context_.dialogs.show_info(this, to_qt(txt("cleanup_already_clean_title")),
                                   to_qt(txt("cleanup_already_clean_message")));
        return;
    }
    // A question that fails counts as a no: deletion needs an explicit yes.
    bool yes = false;
    try {
        yes = context_.dialogs.ask_yes_no(
            this, to_qt(txt("cleanup_confirm_title")),
            to_qt(txt("cleanup_confirm_message", {{"freed", format_bytes(estimate)}})));
    } catch (...) {
        return;
    }
    if (!yes) return;
    start_run(std::move(snapshot));
}

// Takes the button out of use, then runs the engine on a worker. Every outcome ends in
// _after_cleanup_done, which is what clears the busy state.
void StorageTab::start_run(Json snapshot) {
    cleanup_busy_ = true;
    run_now_button_->setEnabled(false);
    run_now_button_->setText(to_qt(txt("cleanup_running_label")));
    // Fetched here and carried along, so the worker does not touch the texts.
    const std::string idle_text = txt("cleanup_run_now_button");
    auto paths = context_.paths;
    auto* logger = context_.logger;
    auto mailbox = mailbox_;
    StorageTab* tab = this;
    auto body = [snapshot = std::move(snapshot), paths = std::move(paths), logger, mailbox, tab,
                 idle_text](std::stop_token stop) {
        // Holds either the result or an error text. Both catch branches store a string, which the
        // receiver takes as a failure of the whole run.
        RunOutcome outcome = std::string();
        try {
            CleanupEngine engine(snapshot, logger, paths);
            // Hands the worker's stop request to the engine, so the worker manager can end a long
            // run.
            engine.stop = stop;
            outcome = engine.run();
        } catch (const std::exception& error) {
            outcome = std::string(error.what());
        } catch (...) {
            outcome = std::string("unbekannter Fehler");
        }
        mailbox->post([tab, outcome, idle_text] { tab->_after_cleanup_done(outcome, idle_text); });
    };
    try {
        context_.workers.start_worker(std::move(body), "CleanupRunNow",
                                      "Cleanup aus dem Einstellungsdialog");
    } catch (const std::exception& error) {
        // The body never ran, so the busy state is cleared here with the start error as the
        // outcome.
        _after_cleanup_done(std::string(error.what()), idle_text);
    }
}

void StorageTab::_after_cleanup_done(const RunOutcome& outcome, const std::string& idle_text) {
    // Cleared before the outcome is examined, so the button comes back after a failure too.
    cleanup_busy_ = false;
    run_now_button_->setEnabled(true);
    run_now_button_->setText(to_qt(idle_text));
    if (const auto* error = std::get_if<std::string>(&outcome)) {
        // A run that failed as a whole is no run: nothing is recorded as the last one.
        _refresh_cleanup_sizes_async();
        context_.dialogs.show_error(
            this, to_qt(txt("cleanup_result_title")),
            to_qt(txt("cleanup_result_failed_message", {{"error", *error}})));
        return;
    }
    const auto& result = std::get<CleanupRunResult>(outcome);
    const std::string iso = now_iso();
    // Set before the new inventory starts, because the snapshot for it includes this time.
    last_run_iso_ = iso;
    last_run_label_->setText(to_qt(_format_last_run(context_.texts, iso, result.bytes_freed)));
    _persist_cleanup_last_run(iso, result.bytes_freed);
    _refresh_cleanup_sizes_async();
    // Either number is enough to report success: removed entries that freed 0 bytes still count as
    // work done.
    const std::string message =
        result.bytes_freed > 0 || result.removed > 0
            ? txt("cleanup_result_message_freed", {{"freed", format_bytes(result.bytes_freed)},
                                                   {"removed", std::to_string(result.removed)}})
            : txt("cleanup_result_message_nothing");
    context_.dialogs.show_info(this, to_qt(txt("cleanup_result_title")), to_qt(message));
}

// Starts from the stored cleanup block and changes just the two last-run values. Switches and
// limits altered on the screen but not saved stay out of the file.
void StorageTab::_persist_cleanup_last_run(const std::string& iso, std::int64_t freed) {
    Json& settings = context_.settings.settings();
    if (!settings.is_object()) return;
    Json block = object_or_empty(settings, "cleanup");
    block["last_run_iso"] = iso;
    block["last_run_bytes_freed"] = freed;
    settings["cleanup"] = std::move(block);
    // Written through a temporary file and a rename; a failure leaves the previous file, and the
    // in-memory fields reach the file with the next save.
    (void)context_.settings.write_settings();
}

}  // namespace mq::preferences

/*
 * Carries the values of the dialog's controls into the application's settings model and writes
 * them to disk. Combobox texts are first turned back into stored codes. The value struct and the
 * raw JSON of the same model are then filled, and one save_settings() call follows. Clearing the
 * preview, closing the dialog and rebuilding the main window wait for a successful write. A
 * shorter path hands over just the two FFmpeg paths and leaves the dialog open.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <exception>

#include "core/display_names.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "core/texts.h"
#include "preferences/dialog/settings_dialog.h"
#include "preferences/dialog/settings_host.h"
#include "qtbridge/qt_text.h"
#include "ui/kit/dialogs.h"

namespace mq::preferences {

namespace {

using nlohmann::ordered_json;

std::string trimmed_text(const QLineEdit* entry) {
    return to_std(entry->text().trimmed());
}

std::string combo_text(const QComboBox* combo) {
    return to_std(combo->currentText());
}

// The stored compact mode as compared at Save: trimmed, lower case, "auto" when missing.
std::string stored_compact_mode(const ordered_json& settings) {
    // A missing key and a value that is not a string both read as "auto", so a first Save with the
    // combobox on automatic does not count as a change.
    const auto it = settings.find("compact_mode");
    if (it == settings.end() || !it->is_string()) return "auto";
    // A text of blanks trims to nothing and also becomes "auto"; " ON " compares as "on".
    std::string mode = core::trimmed_lower(it->get<std::string>());
    return mode.empty() ? "auto" : mode;
}

// The cleanup block to store: the tab's values, keeping the last run that a cleanup already
// recorded in the settings.
ordered_json merged_cleanup(ordered_json collected, const ordered_json& settings) {
    // The key assignments below need an object: nlohmann::json throws when a string key is used on
    // an array, number or text.
    if (!collected.is_object()) collected = ordered_json::object();
    const auto stored = settings.find("cleanup");
    if (stored == settings.end() || !stored->is_object()) return collected;
    const auto last_run = stored->find("last_run_iso");
    const bool stored_has_run =
        last_run != stored->end() && last_run->is_string() && !last_run->get<std::string>().empty();
    const auto collected_run = collected.find("last_run_iso");
    const bool collected_has_run =
        collected_run != collected.end() && core::json_truth(*collected_run);
    // A run date collected from the tab wins; the stored one only fills a gap, so saving does not
    // wipe the record of an earlier cleanup.
    if (stored_has_run && !collected_has_run) collected["last_run_iso"] = *last_run;
    if (const auto freed = stored->find("last_run_bytes_freed"); freed != stored->end())
        collected["last_run_bytes_freed"] = *freed;
    return collected;
}

}  // namespace

void SettingsDialog::show_write_error(const std::string& message) {
    host_.dialogs().show_error(
        this, tr("error"), to_qt(host_.texts().tr("settings_save_failed", {{"error", message}})));
}

bool SettingsDialog::save() {
    const core::Texts& texts = host_.texts();
    core::SettingsModel& model = host_.settings();
    // A reference, not a copy: the assignments below change the model's own values before the file
    // is written.
    core::SettingValues& v = model.values();

    v.ffmpeg = trimmed_text(ffmpeg_entry_);
    v.ffprobe = trimmed_text(ffprobe_entry_);
    v.mediainfo = trimmed_text(mediainfo_entry_);
    v.magika_enabled = magika_enabled_check_->isChecked();
    v.strict_mode = strict_mode_check_->isChecked();
    v.confirm_replace = confirm_replace_check_->isChecked();
    // The timeout and the log limit are handed over as trimmed text; nothing here checks that they
    // are numbers.
    v.timeout = trimmed_text(timeout_entry_);
    v.log_limit = trimmed_text(log_limit_entry_);

    const std::string language = core::language_code_from_display(combo_text(language_combo_));
    const std::string design =
        core::design_mode_code_from_display(texts, combo_text(design_mode_combo_));
    const std::string compact =
        core::compact_mode_code_from_display(texts, combo_text(compact_mode_combo_));
    // Must be worked out before "compact_mode" is overwritten further down; afterwards both sides
    // would be equal and the restart hint would never appear.
    const bool compact_changed = stored_compact_mode(model.settings()) != compact;

    std::string cpu_mode =
        core::cpu_mode_code_from_display(texts, combo_text(default_cpu_mode_combo_));
    // Only this mode asks for confirmation. A "no" does not stop the Save: it goes on with the
    // mode "Ausgeglichen" instead.
    if (cpu_mode == "High-Performance" &&
        !host_.dialogs().ask_yes_no(this, tr("cpu_warning_title"), tr("cpu_warning_text"))) {
        cpu_mode = "Ausgeglichen";
        const int index =
            default_cpu_mode_combo_->findText(to_qt(core::cpu_mode_display_name(texts, cpu_mode)));
        // Moves the combobox to the mode that is really stored, which the user sees if the write
        // fails and the dialog stays open. findText gives -1 for an unlisted name, and the
        // selection then stays as it is.
        if (index >= 0) default_cpu_mode_combo_->setCurrentIndex(index);
    }

    v.language = language;
    v.design_mode = design;
    v.default_cpu_mode = cpu_mode;
    host_.set_cpu_mode(cpu_mode);
    v.network_source_policy = core::network_source_policy_code_from_display(
        texts, combo_text(network_source_policy_combo_));
    // Remembered before the next line replaces it, so that the preview is cleared only when its
    // mode really changed.
    const std::string previous_preview = v.preview_mode;
    v.preview_mode = core::preview_mode_code_from_display(texts, combo_text(preview_mode_combo_));
    // One check button feeds two settings, this one and the external module one, so they hold the
    // same value after each Save.
    v.update_check_on_start = external_module_update_check_->isChecked();
    v.external_module_update_check_on_start = external_module_update_check_->isChecked();
    v.mediqor_update_check_on_start = mediqor_update_check_->isChecked();

    // Without a storage tab the stored cleanup block stays as it is. With one, the stored block is
    // passed along because it may hold the last run.
    if (storage_part_) {
        model.settings()["cleanup"] =
            merged_cleanup(storage_part_->_collect_cleanup_settings_dict(), model.settings());
    }
    // The compact mode goes straight into the JSON, unlike the values set through v, and the
    // change test above reads it from there.
    model.settings()["compact_mode"] = compact;

    if (const Status written = model.save_settings(); !written.ok()) {
        show_write_error(written.error().message);
        return false;
    }

    if (v.preview_mode != previous_preview) host_.clear_preview();
    if (compact_changed) {
        // The settings are already written here, so a failing hint box must not keep the dialog
        // from closing.
        try {
            host_.dialogs().show_info(this, tr("compact_mode_restart_title"),
                                      tr("compact_mode_restart_hint"));
        } catch (const std::exception&) {
        }
    }

    // Taken out of the member first, because the dialog deletes itself once closed and the steps
    // after close() should not reach the host through it.
    SettingsHost& host = host_;
    close();
    if (isVisible()) return true;  // closing was refused (busy): nothing more happens here
    // The rebuild may replace the main window's children: this dialog leaves it first and is
    // deleted by its pending close.
    setParent(nullptr);
    // A failed rebuild still counts as a successful save, since the file is written; only the
    // "saved" status text is left out.
    try {
        host.apply_language_refresh();
    } catch (const std::exception&) {
        return true;
    }
    host.set_status_text(host.texts().tr("settings_saved"));
    return true;
}

bool SettingsDialog::hand_ffmpeg_paths_to_app() {
    core::SettingValues& v = host_.settings().values();
    // Only these two entries leave the dialog here; edits in the other controls wait for save().
    v.ffmpeg = trimmed_text(ffmpeg_entry_);
    v.ffprobe = trimmed_text(ffprobe_entry_);
    if (const Status written = host_.settings().save_settings(); !written.ok()) {
        show_write_error(written.error().message);
        return false;
    }
    return true;
}

}  // namespace mq::preferences

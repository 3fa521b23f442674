#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/result.h"

namespace mq::core {

class DebugLogger;

// The settings file as read: the dictionary (an empty object when the file is missing or
// unusable) and, when the file exists but cannot be used (not a regular file, too large,
// unreadable, nested too deep, not JSON, not a JSON object), why. Never throws, never blocks.
struct LoadedSettings {
    nlohmann::ordered_json settings = nlohmann::ordered_json::object();
    std::optional<Error> problem;
};
LoadedSettings read_settings_file(const std::filesystem::path& settings_path);

// read_settings_file's dictionary alone.
nlohmann::ordered_json load_settings(const std::filesystem::path& settings_path);

// Keeps an unusable settings file beside it as "<name>.bad" before defaults replace it: the
// entry itself is moved there, except that a link to a regular file leaves the link in place
// and gets its target's content copied. Earlier copies stay: the next free name of "<name>.bad",
// "<name>.bad.2" ... "<name>.bad.5" is used, the last one replaced when all are taken. The kept
// path, or why nothing could be kept.
inline constexpr int MAX_BAD_SETTINGS_COPIES = 5;
Result<std::filesystem::path> keep_bad_settings_file(const std::filesystem::path& settings_path);

// The whole number written in the trimmed text (optional sign, decimal digits); `default_value`
// for anything else, fractions and out-of-range numbers included.
long long _parse_int_value(std::string_view value, long long default_value = 0);

// The truth of a JSON value: false, null, 0, and an empty text, list or object are false.
bool json_truth(const nlohmann::ordered_json& value);

// The settings file's text: indent 2, non-ASCII characters as they are, no final line break.
std::string settings_json_text(const nlohmann::ordered_json& record);

// Where the settings report migrations: a runtime log line ("INFO", "WARNING") and an exception
// record, the latter called inside the catch block with the context message.
struct SettingsLog {
    std::function<void(std::string_view level, std::string_view message)> line;
    std::function<void(std::string_view context)> exception;
};
SettingsLog settings_log_for(DebugLogger& logger);

// The one writer of a settings file. Writes are serialised and atomic (temporary file in the
// same folder, renamed into place), so two writers or a crash never leave a torn file.
class SettingsFile {
public:
    explicit SettingsFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    Status write(const nlohmann::ordered_json& record);

    // For tests: runs between writing the temporary file and renaming it.
    void set_before_rename_hook(platform::BeforeRenameHook hook);

private:
    std::filesystem::path path_;
    std::mutex write_lock_;
    platform::BeforeRenameHook before_rename_;
};

// The values the settings dialog and the main window edit ("setting variables"); save_settings
// builds the file from them. `language` is the application's language; keep Texts in step.
struct SettingValues {
    std::string language = "de";
    std::string ffmpeg;
    std::string ffprobe;
    std::string ffplay;
    std::string mediainfo;
    std::string magika;
    bool magika_enabled = true;
    bool strict_mode = true;
    bool confirm_replace = true;
    std::string timeout = "0";
    std::string log_limit = "10000";
    std::string default_cpu_mode = "Ausgeglichen";
    std::string design_mode = "design_dark";
    // Read from the file; the plug-in check box is the next value, which save_settings writes
    // under both keys.
    bool update_check_on_start = true;
    bool external_module_update_check_on_start = true;
    bool mediqor_update_check_on_start = true;
    std::string network_source_policy = "warn";
    std::string preview_mode = "auto";
};

// What a job knows of the settings: a copy taken on the GUI thread when the job starts. Worker
// threads get this, never the model, whose values the windows edit in place.
struct SettingsSnapshot {
    SettingValues values;
    long long timeout_seconds = 0;
    long long log_limit = 0;
    bool strict_mode = true;
};

// The settings file "mediqor_settings.json" in the user data folder with its in-memory
// dictionary, the values read from it and the two one-time migrations. Headless: the windows
// bind to values() and call save_settings(). Not synchronised apart from the file writes; use it
// from one thread at a time.
class SettingsModel {
public:
    explicit SettingsModel(std::filesystem::path user_data_dir, SettingsLog log = {});

    const std::filesystem::path& settings_path() const { return file_.path(); }
    const std::filesystem::path& user_data_dir() const { return user_data_dir_; }
    SettingsFile& file() { return file_; }

    // Reads the file into settings() and sets values() and the effective values from it. A file
    // that exists but cannot be used is kept beside it (keep_bad_settings_file) and a warning
    // is logged and kept in load_warning(), since the log may not exist yet.
    void load();
    const std::optional<std::string>& load_warning() const { return load_warning_; }

    nlohmann::ordered_json& settings() { return settings_; }
    const nlohmann::ordered_json& settings() const { return settings_; }
    SettingValues& values() { return values_; }
    const SettingValues& values() const { return values_; }

    long long timeout_seconds_value() const { return timeout_seconds_value_; }
    long long log_limit_value() const { return log_limit_value_; }
    bool strict_mode_value() const { return strict_mode_value_; }
    // The values and the effective values as they are now (GUI thread), for a worker.
    SettingsSnapshot snapshot() const {
        return {values_, timeout_seconds_value_, log_limit_value_, strict_mode_value_};
    }

    // Rebuilds the record from values() (unknown keys are dropped), writes it and makes it the
    // in-memory settings. On a write failure the effective values are refreshed already, the
    // in-memory settings are not, and the error is returned.
    Status save_settings();

    // Writes the whole in-memory dictionary as it is, unknown keys included.
    Status write_settings();

    // The stored language when there is one; otherwise `detect()`'s result, stored and written
    // at once (a failed write is ignored). Sets values().language.
    void settle_language(const std::function<std::string()>& detect);

    // "on", "off" or "auto" as stored (trimmed, lower case; missing or empty: "auto"), and the
    // layout it gives: compact for "on", normal for "off", else compact up to 820 pixels height.
    std::string compact_mode() const;
    bool compact_layout(int screen_height) const;

    // Switches the classifier on once in the tool sources file.
    void _migrate_magika_enabled_v147();
    // Moves tools once from the per-user "tools" folder into the shared plug-in folder.
    void _migrate_plugins_to_programdata_v148(const std::filesystem::path& shared_plugins_dir);

private:
    void read_values();
    void set_flag_and_write(const char* flag);
    void log_line(std::string_view level, std::string_view message) const;
    void log_exception(std::string_view context) const;

    std::filesystem::path user_data_dir_;
    SettingsLog log_;
    SettingsFile file_;
    nlohmann::ordered_json settings_ = nlohmann::ordered_json::object();
    std::optional<std::string> load_warning_;
    SettingValues values_;
    long long timeout_seconds_value_ = 0;
    long long log_limit_value_ = 10000;
    bool strict_mode_value_ = true;
};

}  // namespace mq::core

/*
 * Reads, checks, holds and writes the application's settings. SettingsModel::load parses the file
 * into settings_, moves an unusable file aside, and lets read_values derive the editable values_
 * and the effective numbers from the dictionary. Edits go to values_; save_settings builds a fresh
 * record from them, carries over selected entries of settings_, and replaces settings_ once the
 * file is written. write_settings takes the other path and stores settings_ as it stands. Both end
 * in SettingsFile::write, whose lock puts the writes in sequence. Call settle_language after load,
 * because it looks for the language in the loaded dictionary.
 */
#include "core/settings.h"

#include <charconv>
#include <system_error>

#include "core/constants.h"
#include "core/debug_logger.h"
#include "core/display_names.h"
#include "core/folders.h"
#include "core/json_file.h"
#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::core {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// read_values accepts just these spellings. A new choice must be added here too, or a saved value
// falls back to the default at the next load.
constexpr std::string_view CPU_MODES[] = {"Schonend", "Ausgeglichen", "High-Performance"};
constexpr std::string_view DESIGN_MODES[] = {"plex", "design_dark", "windows_classic"};
constexpr std::string_view NETWORK_POLICIES[] = {"warn", "block", "ignore"};
constexpr std::string_view PREVIEW_MODES[] = {"auto", "poster", "standard", "slideshow",
                                              "thumbnail"};

template <std::size_t N>
bool is_one_of(const std::string& value, const std::string_view (&allowed)[N]) {
    for (auto candidate : allowed) {
        if (candidate == value) return true;
    }
    return false;
}

// The pointer refers into `settings`: adding keys to that object or replacing it can leave the
// pointer dangling. A stored null gives a pointer to a null value, not nullptr.
const ordered_json* member(const ordered_json& settings, const char* key) {
    if (!settings.is_object()) return nullptr;
    auto it = settings.find(key);
    return it == settings.end() ? nullptr : &*it;
}

// The fallback covers a missing key and a value of another type. A stored empty text is returned
// empty.
std::string text_or(const ordered_json& settings, const char* key, std::string_view fallback) {
    const ordered_json* value = member(settings, key);
    if (value == nullptr || !value->is_string()) return std::string(fallback);
    return value->get<std::string>();
}

// Whole-number fields may have been stored as numbers by hand.
std::string number_text_or(const ordered_json& settings, const char* key,
                           std::string_view fallback) {
    const ordered_json* value = member(settings, key);
    // The number becomes its JSON text, so 30 gives "30" and 2.5 gives "2.5". The latter stays
    // visible in the values, but _parse_int_value rejects it and the effective number is the
    // default.
    if (value != nullptr && value->is_number()) return value->dump();
    return text_or(settings, key, fallback);
}

// The fallback stands for a missing key alone: a stored null reads as false even where the
// fallback is true.
bool flag_or(const ordered_json& settings, const char* key, bool fallback) {
    const ordered_json* value = member(settings, key);
    return value == nullptr ? fallback : json_truth(*value);
}

// A text with a validity rule: null, empty or not allowed gives the default.
template <std::size_t N>
std::string choice_or(const ordered_json& settings, const char* key,
                      std::string (*normalise)(std::string_view),
                      const std::string_view (&allowed)[N], std::string_view fallback) {
    // The normaliser decides how forgiving the comparison is. With trimmed_lower, " Block "
    // matches "block"; with trimmed, "Plex" does not match "plex" and gives the fallback; with
    // unchanged, even a surrounding space does.
    std::string value = normalise(text_or(settings, key, ""));
    return is_one_of(value, allowed) ? value : std::string(fallback);
}

// Fills the normaliser slot of choice_or for values that must match exactly as stored.
std::string unchanged(std::string_view text) {
    return std::string(text);
}

std::string tool_path_or_default(const std::string& path, std::string_view fallback) {
    std::string value = trimmed(path);
    return value.empty() ? std::string(fallback) : value;
}

long long non_negative(long long value) {
    return value < 0 ? 0 : value;
}

}  // namespace

LoadedSettings read_settings_file(const fs::path& settings_path) {
    LoadedSettings loaded;
    auto parsed = read_json_file(settings_path, SETTINGS_FILE_MAX_BYTES);
    if (!parsed.ok()) {
        // A missing file is the normal first start, not a problem. Reporting it would make load
        // try to move a file that does not exist and log a warning.
        if (parsed.error().code != platform::READ_MISSING) loaded.problem = parsed.error();
    } else if (!parsed->is_object()) {
        loaded.problem = make_error(
            JSON_INVALID, "'" + platform::path_to_utf8(settings_path) + "' holds no JSON object");
    } else {
        loaded.settings = std::move(*parsed);
    }
    return loaded;
}

// Drops the problem, so a caller cannot tell a missing file from an unusable one. The file is left
// where it is.
ordered_json load_settings(const fs::path& settings_path) {
    return read_settings_file(settings_path).settings;
}

Result<fs::path> keep_bad_settings_file(const fs::path& settings_path) {
    // An earlier copy may hold the user's keys from before the defaults: it is not replaced
    // unless all the names are taken.
    fs::path kept;
    std::error_code ec;
    // When no name is free the loop runs out with `kept` at the last one, ".bad.5", which the
    // steps below then replace.
    for (int n = 1; n <= MAX_BAD_SETTINGS_COPIES; ++n) {
        kept = settings_path;
        kept += n == 1 ? std::string(".bad") : ".bad." + std::to_string(n);
        // symlink_status looks at the entry itself, so a dangling link also counts as a taken
        // name.
        if (!fs::exists(fs::symlink_status(kept, ec))) break;
    }
    if (fs::is_symlink(settings_path, ec)) {
        // The link stays the user's; its target's bytes are what the defaults will replace.
        auto content = platform::read_regular_file(settings_path, SETTINGS_FILE_MAX_BYTES);
        // If the target cannot be read within the size limit or the copy cannot be written,
        // control falls through and the link itself is moved.
        if (content.ok() && platform::write_file_atomically(kept, *content).ok()) return kept;
    }
    ec.clear();
    fs::rename(settings_path, kept, ec);
    if (ec) {
        return make_error("io", "cannot move '" + platform::path_to_utf8(settings_path) + "' to '" +
                                    platform::path_to_utf8(kept) + "': " + ec.message());
    }
    return kept;
}

// Trims first, then demands that the rest is one number: " +30 " gives 30 and "-5" gives -5, while
// "12s" and "2.5" give the default.
long long _parse_int_value(std::string_view value, long long default_value) {
    std::string text = trimmed(value);
    std::string_view digits = text;
    // std::from_chars takes a minus sign but no plus sign, so the plus is removed here. Without
    // the check for a following minus, "+-5" would pass as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return default_value;
    }
    if (digits.empty()) return default_value;
    long long result = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
    // Two conditions are needed: an overflow is reported through the error code, while trailing
    // characters show only in `end` stopping short of the text's end.
    if (error != std::errc() || end != digits.data() + digits.size()) return default_value;
    return result;
}

bool json_truth(const ordered_json& value) {
    switch (value.type()) {
        case ordered_json::value_t::null:
            return false;
        case ordered_json::value_t::boolean:
            return value.get<bool>();
        case ordered_json::value_t::number_integer:
        case ordered_json::value_t::number_unsigned:
        case ordered_json::value_t::number_float:
            // All number kinds are compared as double, so 0, 0.0 and -0.0 are false and 0.5 is
            // true.
            return value.get<double>() != 0.0;
        case ordered_json::value_t::string:
            return !value.get_ref<const std::string&>().empty();
        case ordered_json::value_t::array:
        case ordered_json::value_t::object:
            return !value.empty();
        default:
            return true;
    }
}

std::string settings_json_text(const ordered_json& record) {
    // The replace handler swaps invalid UTF-8 for the replacement character. With the strict
    // handler one bad byte in a path would throw and stop the whole save.
    return record.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// Both callbacks keep a reference to the logger, which must therefore outlive the returned log and
// any model holding it.
SettingsLog settings_log_for(DebugLogger& logger) {
    return SettingsLog{
        [&logger](std::string_view level, std::string_view message) {
            logger.write(level, message);
        },
        [&logger](std::string_view context) { logger.exception(context); },
    };
}

// The text is made before the lock is taken, so the lock covers the file work and the hook but not
// the serialising. With concurrent callers the last one to get the lock determines the file's
// content.
Status SettingsFile::write(const ordered_json& record) {
    std::string text;
    try {
        text = settings_json_text(record);
    } catch (const std::exception& error) {
        return make_error("json", "cannot serialise settings for '" +
                                      platform::path_to_utf8(path_) + "': " + error.what());
    }
    std::lock_guard lock(write_lock_);
    return platform::write_file_atomically(path_, text, before_rename_);
}

// Shares the write lock so that the hook cannot change during a write. The hook runs with that
// lock held and must not call write or this setter on the same object, as the mutex is not
// recursive.
void SettingsFile::set_before_rename_hook(platform::BeforeRenameHook hook) {
    std::lock_guard lock(write_lock_);
    before_rename_ = std::move(hook);
}

// file_ is built from the member user_data_dir_, since the parameter has been moved from by then.
// This relies on user_data_dir_ being declared before file_. Nothing is read until load is called.
SettingsModel::SettingsModel(fs::path user_data_dir, SettingsLog log)
    : user_data_dir_(std::move(user_data_dir)),
      log_(std::move(log)),
      file_(user_data_dir_ / SETTINGS_FILE) {}

void SettingsModel::load() {
    LoadedSettings loaded = read_settings_file(settings_path());
    settings_ = std::move(loaded.settings);
    load_warning_.reset();
    if (loaded.problem) {
        // Done before load returns, so that a later save cannot overwrite the user's file first.
        // If keeping it fails, loading goes on and the reason joins the warning.
        auto kept = keep_bad_settings_file(settings_path());
        load_warning_ = "Einstellungsdatei unbrauchbar, Standardwerte werden verwendet: " +
                        loaded.problem->message +
                        (kept.ok() ? "; aufbewahrt als '" + kept->string() + "'"
                                   : "; nicht aufbewahrt: " + kept.error().message);
        log_line("WARNING", *load_warning_);
    }
    // Runs after a problem as well: the dictionary is then an empty object, and each value gets
    // its default.
    read_values();
}

// Fills a fresh SettingValues and then replaces values_ as a whole, so unsaved edits are lost.
// settings_ is not changed; defaults reach the file when something is saved.
void SettingsModel::read_values() {
    const ordered_json& s = settings_;
    SettingValues v;
    // Only a text names a language; anything else reads as none.
    if (const ordered_json* language = member(s, "language");
        language && language->is_string() && json_truth(*language)) {
        v.language = language->get<std::string>();
    }
    v.ffmpeg = text_or(s, "ffmpeg", DEFAULT_FFMPEG);
    v.ffprobe = text_or(s, "ffprobe", DEFAULT_FFPROBE);
    v.ffplay = text_or(s, "ffplay", DEFAULT_FFPLAY);
    v.mediainfo = text_or(s, "mediainfo", DEFAULT_MEDIAINFO);
    v.magika = text_or(s, "magika", DEFAULT_MAGIKA);
    // An absolute path to the default tool inside the user data folder reads as the default.
    for (auto [value, fallback] :
         {std::pair{&v.mediainfo, DEFAULT_MEDIAINFO}, std::pair{&v.magika, DEFAULT_MAGIKA}}) {
        if (!value->empty() && *value != fallback &&
            is_same_location(platform::path_from_utf8(*value),
                             user_data_dir_ / platform::path_from_utf8(fallback))) {
            *value = fallback;
        }
    }
    v.magika_enabled = flag_or(s, "magika_enabled", true);
    v.strict_mode = flag_or(s, "strict_mode", true);
    v.confirm_replace = flag_or(s, "confirm_replace_on_new_file", true);
    v.timeout = number_text_or(s, "timeout", "0");
    v.log_limit = number_text_or(s, "log_limit", "10000");
    v.update_check_on_start = flag_or(s, "update_check_on_start", true);
    // Falls back to the general flag, so a file holding just "update_check_on_start": false
    // switches this check off too.
    v.external_module_update_check_on_start =
        flag_or(s, "external_module_update_check_on_start", v.update_check_on_start);
    v.mediqor_update_check_on_start = flag_or(s, "mediqor_update_check_on_start", true);
    v.network_source_policy =
        choice_or(s, "network_source_policy", trimmed_lower, NETWORK_POLICIES, "warn");
    v.default_cpu_mode = choice_or(s, "default_cpu_mode", unchanged, CPU_MODES, "Ausgeglichen");
    v.design_mode = choice_or(s, "design_mode", trimmed, DESIGN_MODES, "design_dark");
    v.preview_mode = choice_or(s, "preview_mode", trimmed, PREVIEW_MODES, "auto");
    values_ = std::move(v);

    // The texts stay as stored while the numbers are made usable: a log limit of "abc" counts as
    // 10000 and one of "-5" as 0.
    timeout_seconds_value_ = non_negative(_parse_int_value(values_.timeout, 0));
    log_limit_value_ = non_negative(_parse_int_value(values_.log_limit, 10000));
    strict_mode_value_ = values_.strict_mode;
}

// Refreshes the effective values first, then builds and writes the record. The trimmed number
// texts go to the file, but values_ keeps what was typed: " 30 " is stored as "30" and stays " 30
// " in memory.
Status SettingsModel::save_settings() {
    const SettingValues& v = values_;
    std::string timeout = trimmed(v.timeout);
    if (timeout.empty()) timeout = "0";
    timeout_seconds_value_ = non_negative(_parse_int_value(timeout, 0));
    std::string log_limit = trimmed(v.log_limit);
    if (log_limit.empty()) log_limit = "10000";
    log_limit_value_ = non_negative(_parse_int_value(log_limit, 10000));
    strict_mode_value_ = v.strict_mode;

    // Starting from an empty object is what drops unknown keys. A setting without a field in
    // SettingValues survives only if it is carried over from settings_ below.
    ordered_json record = ordered_json::object();
    record["language"] = v.language;
    record["ffmpeg"] = tool_path_or_default(v.ffmpeg, DEFAULT_FFMPEG);
    record["ffprobe"] = tool_path_or_default(v.ffprobe, DEFAULT_FFPROBE);
    record["ffplay"] = tool_path_or_default(v.ffplay, DEFAULT_FFPLAY);
    record["mediainfo"] = tool_path_or_default(v.mediainfo, DEFAULT_MEDIAINFO);
    record["magika"] = tool_path_or_default(v.magika, DEFAULT_MAGIKA);
    record["magika_enabled"] = v.magika_enabled;
    record["strict_mode"] = v.strict_mode;
    record["confirm_replace_on_new_file"] = v.confirm_replace;
    record["timeout"] = timeout;
    record["log_limit"] = log_limit;
    record["default_cpu_mode"] = v.default_cpu_mode;
    record["design_mode"] = v.design_mode;
    record["update_check_on_start"] = v.external_module_update_check_on_start;
    record["external_module_update_check_on_start"] = v.external_module_update_check_on_start;
    record["mediqor_update_check_on_start"] = v.mediqor_update_check_on_start;
    record["network_source_policy"] = v.network_source_policy;
    record["preview_mode"] = v.preview_mode;
    // SettingValues has no field for this one, so the stored value is passed on as it is; a
    // missing, null or empty one becomes "auto".
    const ordered_json* compact = member(settings_, "compact_mode");
    record["compact_mode"] =
        compact != nullptr && json_truth(*compact) ? *compact : ordered_json("auto");
    for (const char* flag :
         {"magika_module_migration_done", "plugins_programdata_migration_done"}) {
        // Copied when present and turned into a real boolean, so a stored 1 becomes true. An
        // absent flag stays absent, which keeps "not done yet" apart from a stored value.
        if (const ordered_json* value = member(settings_, flag)) record[flag] = json_truth(*value);
    }
    for (const char* block : {"cleanup", "tester", "campaign_endpoints"}) {
        // A block that is not an object is left out of the new record.
        if (const ordered_json* value = member(settings_, block); value && value->is_object()) {
            record[block] = *value;
        }
    }

    Status written = file_.write(record);
    if (!written.ok()) return written;
    // Replaced after the successful write, so a failed save leaves the carried-over entries
    // available for the next try. Pointers obtained from member(settings_, ...) are invalid from
    // here on.
    settings_ = std::move(record);
    return written;
}

// Does not look at values_: edits there reach the file through save_settings.
Status SettingsModel::write_settings() {
    return file_.write(settings_);
}

void SettingsModel::settle_language(const std::function<std::string()>& detect) {
    // A value that is not a text counts as none: the detected language takes its place.
    if (const ordered_json* language = member(settings_, "language");
        language && language->is_string() && json_truth(*language)) {
        values_.language = language->get<std::string>();
        return;
    }
    // Replaces the "de" that read_values leaves when no language is stored. The result goes into
    // both values_ and settings_, so even after a failed write the next successful one carries it.
    values_.language = detect();
    settings_["language"] = values_.language;
    (void)write_settings();
}

// Reads the dictionary on each call, so a change in settings() takes effect at once. A value that
// is not a text gives "auto"; an unknown word is returned as it is.
std::string SettingsModel::compact_mode() const {
    std::string mode = trimmed_lower(text_or(settings_, "compact_mode", ""));
    return mode.empty() ? "auto" : mode;
}

bool SettingsModel::compact_layout(int screen_height) const {
    std::string mode = compact_mode();
    if (mode == "on") return true;
    if (mode == "off") return false;
    // Reached for "auto" and for any unknown word: a height of 820 is compact, 821 is not.
    return screen_height <= 820;
}

// Callbacks may be unset, as in the constructor's default log; the message is then dropped.
void SettingsModel::log_line(std::string_view level, std::string_view message) const {
    if (log_.line) log_.line(level, message);
}

void SettingsModel::log_exception(std::string_view context) const {
    if (log_.exception) log_.exception(context);
}

// The flag holds in memory even if the write fails, but a new start sees it only if some later
// write succeeds. save_settings carries over just the two migration flags it names, so a further
// flag must be added to its list or the next save drops it.
void SettingsModel::set_flag_and_write(const char* flag) {
    settings_[flag] = true;
    (void)write_settings();
}

}  // namespace mq::core

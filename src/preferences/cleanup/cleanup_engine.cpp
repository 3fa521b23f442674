/*
 * Measures and trims four kinds of leftover data: backup folders, the preview cache, hang dumps
 * and update files in the temp folder. The constructor splits the settings into one raw config per
 * target; run checks those configs, settles interrupted installs, then cleans target by target and
 * adds up the results. Sizing and cleaning share their file filters, so the inventory counts the
 * same kinds of entries that cleaning considers. A stop request is polled between deletions and
 * also silences the log. Failures inside a target are logged and do not keep later targets from
 * running.
 */
#include "preferences/cleanup/cleanup_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/settings.h"
#include "platform/utf8_path.h"
#include "plugins/install_leftovers.h"
#include "plugins/module_manager.h"
#include "plugins/tool_names.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace mq::preferences {

namespace {

constexpr std::int64_t MIB = 1'048'576;

// Size stays 0 where age alone decides what goes; the preview cache fills it to track its total.
struct Entry {
    fs::path path;
    std::int64_t size = 0;
    fs::file_time_type mtime;
};

// symlink_status does not follow links, so a link to a folder is not a real folder and is neither
// measured nor cleaned as one.
bool is_real_dir(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

bool is_real_file(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Looks at the entry itself, so a link with a missing target still counts as present.
bool still_there(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::symlink_status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

// Deletes a tree bottom-up and goes on past entries that cannot be removed; a link is removed
// as a link.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    // Only real folders are entered. Following a link here would delete files outside the tree.
    if (fs::symlink_status(p, ec).type() == fs::file_type::directory) {
        // The children are listed completely before the first deletion, so the iterator never
        // walks a folder that is changing.
        std::vector<fs::path> children;
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        for (const auto& child : children) remove_tree(child);
    }
    // Removes a file, a link or an empty folder. If a child survived, this fails and so do the
    // folders above it; the error is dropped, which is why the caller checks with still_there
    // afterwards.
    fs::remove(p, ec);
}

// Entries directly inside `folder` that pass `keep`, in listing order. Throws on a listing
// failure.
template <typename Keep>
std::vector<fs::path> list_entries(const fs::path& folder, Keep keep) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (keep(e.path())) out.push_back(e.path());
    return out;
}

// Ignores ASCII case, so "dump.LOG" passes. A file named just ".log" does not, because a leading
// dot alone starts no extension.
bool ends_with_log(const fs::path& p) {
    std::string ext = platform::path_to_utf8(p.extension());
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".log";
}

bool is_backup_folder(const fs::path& p) {
    return platform::path_to_utf8(p.filename()).starts_with(plugins::FFMPEG_BACKUP_PREFIX) &&
           is_real_dir(p);
}

bool is_dump_file(const fs::path& p) {
    return ends_with_log(p) && is_real_file(p);
}

// Stable, so entries with equal times keep their listing order.
void sort_newest_first(std::vector<Entry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.mtime > b.mtime; });
}

std::string error_text(const std::exception& e) {
    return e.what();
}

}  // namespace

// Finds the slot by the key's position in TARGET_KEYS; an unknown key throws instead of returning
// empty figures.
const CleanupTargetStats& CleanupInventory::at(std::string_view key) const {
    for (size_t i = 0; i < CleanupEngine::TARGET_KEYS.size(); ++i)
        if (CleanupEngine::TARGET_KEYS[i] == key) return targets[i];
    throw std::out_of_range(std::string(key));
}

CleanupPaths CleanupPaths::defaults() {
    CleanupPaths paths;
    paths.plugins_dir = core::get_shared_plugins_dir();
    paths.user_data_dir = core::get_user_data_dir();
    std::error_code ec;
    paths.temp_dir = fs::temp_directory_path(ec);
    return paths;
}

// The numbers 2, 200 and 20 appear again as fallbacks in the _clean functions and have to be
// changed together with them.
const Json& CleanupEngine::DEFAULT_CONFIG() {
    static const Json config = {{"run_on_startup", true},
                                {"targets",
                                 {{"ffmpeg_backups", {{"enabled", true}, {"keep_count", 2}}},
                                  {"preview_cache", {{"enabled", true}, {"max_mb", 200}}},
                                  {"hang_dumps", {{"enabled", true}, {"keep_count", 20}}},
                                  {"update_temp", {{"enabled", true}}}}}};
    return config;
}

// A "cleanup" or "targets" value that json_truth rejects counts as absent, while a truthy value
// that is not an object throws. The per-target values are stored unchecked here; run validates
// them.
CleanupEngine::CleanupEngine(const Json& settings, core::DebugLogger* logger, CleanupPaths paths)
    : logger_(logger), paths_(std::move(paths)) {
    Json block = Json::object();
    if (settings.is_object() && settings.contains("cleanup")) {
        const Json& raw = settings["cleanup"];
        if (core::json_truth(raw)) {
            if (!raw.is_object()) throw std::invalid_argument("cleanup ist kein Objekt");
            block = raw;
        }
    }
    // A missing switch means on.
    run_on_startup = !block.contains("run_on_startup") || core::json_truth(block["run_on_startup"]);
    Json targets = Json::object();
    if (block.contains("targets") && core::json_truth(block["targets"])) {
        if (!block["targets"].is_object())
            throw std::invalid_argument("cleanup.targets ist kein Objekt");
        targets = block["targets"];
    }
    for (std::string_view key : TARGET_KEYS) {
        const std::string k(key);
        // Stores an entry for each key, so run finds a config even for a target the settings omit.
        target_config_[k] = targets.contains(k) ? targets[k] : Json::object();
    }
}

// Accepts integers, finite floats and decimal strings: 2.9 gives 2 and " +20 " gives 20, while
// "2.5", "20 MB", true and null give the fallback. Negative numbers pass through, and callers
// treat them as "do not clean".
std::int64_t CleanupEngine::_coerce_int(const Json& value, std::int64_t fallback) {
    if (value.is_number_integer()) {
        // is_number_integer is also true for unsigned values, and one above the int64 maximum
        // would turn negative in a plain conversion.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                       ? fallback
                       : static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // Truncation comes first and drops the fraction toward zero. Casting a NaN or an
        // out-of-range double to an integer is undefined, hence the range test before the cast.
        const double d = std::trunc(value.get<double>());
        // 2^63 is the first double out of range.
        if (!std::isfinite(d) || d >= 9.2233720368547758e18 || d < -9.2233720368547758e18)
            return fallback;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) {
        std::string_view s = value.get_ref<const std::string&>();
        auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
        while (!s.empty() && blank(s.front())) s.remove_prefix(1);
        while (!s.empty() && blank(s.back())) s.remove_suffix(1);
        // from_chars accepts neither a leading plus nor blanks, so both are removed beforehand.
        if (!s.empty() && s.front() == '+') s.remove_prefix(1);
        if (s.empty()) return fallback;
        std::int64_t out = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole rest must be consumed; otherwise "20 MB" would be read as 20.
        if (ec != std::errc() || end != s.data() + s.size()) return fallback;
        return out;
    }
    return fallback;
}

// Adds up regular files at any depth without following links. An error ends or thins out the
// count, so the result can be lower than the true size.
std::int64_t CleanupEngine::_dir_size(const fs::path& path) {
    std::int64_t total = 0;
    try {
        std::error_code ec;
        fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied,
                                            ec);
        for (fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            const auto st = it->symlink_status(sec);
            if (sec || st.type() != fs::file_type::regular) continue;
            const auto size = it->file_size(sec);
            if (!sec) total += static_cast<std::int64_t>(size);
        }
    } catch (...) {
    }
    return total;
}

// Once a stop is requested nothing more is logged, which includes the closing summary of run.
void CleanupEngine::_log_info(std::string_view text) const {
    if (logger_ && !stop.stop_requested()) logger_->info(text);
}
void CleanupEngine::_log_warn(std::string_view text) const {
    if (logger_ && !stop.stop_requested()) logger_->warning(text);
}

fs::path CleanupEngine::preview_dir() const {
    return paths_.user_data_dir / "preview_cache";
}
fs::path CleanupEngine::hang_dir() const {
    return paths_.user_data_dir / "logs" / "hangs";
}

// Listing throws when the folder is missing or unreadable; the result is then zeros, not a partial
// count.
CleanupTargetStats CleanupEngine::_stat_ffmpeg_backups() const {
    try {
        CleanupTargetStats stats;
        for (const auto& p : list_entries(paths_.plugins_dir, is_backup_folder)) {
            ++stats.count;
            stats.total_bytes += _dir_size(p);
        }
        return stats;
    } catch (...) {
        return {};
    }
}

namespace {
// The size query throws, so one file that vanishes between listing and measuring resets the whole
// figure to zeros.
CleanupTargetStats stat_files(const fs::path& folder, bool (*keep)(const fs::path&)) {
    try {
        if (!is_real_dir(folder)) return {};
        CleanupTargetStats stats;
        for (const auto& p : list_entries(folder, keep)) {
            ++stats.count;
            stats.total_bytes += static_cast<std::int64_t>(fs::file_size(p));
        }
        return stats;
    } catch (...) {
        return {};
    }
}
}  // namespace

CleanupTargetStats CleanupEngine::_stat_preview_cache() const {
    return stat_files(preview_dir(), is_real_file);
}

CleanupTargetStats CleanupEngine::_stat_hang_dumps() const {
    return stat_files(hang_dir(), is_dump_file);
}

// Tests a fixed list of names instead of listing the temp folder. A file that cannot be measured
// is left out and the others still count.
CleanupTargetStats CleanupEngine::_stat_update_temp() const {
    CleanupTargetStats stats;
    for (std::string_view name : UPDATE_TEMP_NAMES) {
        const fs::path p = paths_.temp_dir / std::string(name);
        if (!is_real_file(p)) continue;
        std::error_code ec;
        const auto size = fs::file_size(p, ec);
        if (ec) continue;
        ++stats.count;
        stats.total_bytes += static_cast<std::int64_t>(size);
    }
    return stats;
}

CleanupInventory CleanupEngine::collect_sizes() const {
    CleanupInventory inv;
    // The slot order must match TARGET_KEYS, because CleanupInventory::at looks figures up by
    // position.
    inv.targets[0] = _stat_ffmpeg_backups();
    inv.targets[1] = _stat_preview_cache();
    inv.targets[2] = _stat_hang_dumps();
    inv.targets[3] = _stat_update_temp();
    return inv;
}

// Keeps the newest folders and deletes the rest: with a count of 2 and five backups, sorted
// positions 2, 3 and 4 go. A count of 0 deletes them all, a negative one deletes nothing.
CleanupTargetResult CleanupEngine::_clean_ffmpeg_backups(const Json& keep_count) {
    CleanupTargetResult result;
    const std::int64_t keep = _coerce_int(keep_count, 2);
    if (keep < 0) return result;
    try {
        std::vector<Entry> folders;
        // A time that cannot be read throws and ends this target before the first deletion, so
        // folders are never removed from an incomplete order.
        for (const auto& p : list_entries(paths_.plugins_dir, is_backup_folder))
            folders.push_back({p, 0, fs::last_write_time(p)});
        sort_newest_first(folders);
        // The start is capped at the list size before the cast, so a count larger than the number
        // of folders begins at the end and deletes nothing.
        for (size_t i = static_cast<size_t>(
                 std::min<std::int64_t>(keep, static_cast<std::int64_t>(folders.size())));
             i < folders.size() && !stop.stop_requested(); ++i) {
            const auto& folder = folders[i].path;
            const std::string name = platform::path_to_utf8(folder.filename());
            try {
                // The size has to be taken before the tree is gone. A folder that survives in part
                // is reported but adds nothing to the freed bytes.
                const std::int64_t size = _dir_size(folder);
                remove_tree(folder);
                if (still_there(folder)) {
                    _log_warn(fmt::format(
                        "ffmpeg_backups: {} konnte nicht vollständig entfernt werden", name));
                    continue;
                }
                result.bytes_freed += size;
                ++result.removed;
            } catch (const std::exception& e) {
                _log_warn(fmt::format("ffmpeg_backups: Fehler bei {} ({})", name, e.what()));
            }
        }
    } catch (const std::exception& e) {
        _log_warn(fmt::format("ffmpeg_backups: Cleanup fehlgeschlagen ({})", error_text(e)));
    }
    return result;
}

// Deletes the oldest files until the folder's total is within the limit. With 200 MiB allowed, 210
// MiB present and oldest files of 6 and 5 MiB, it goes to 204, then 199, and stops.
CleanupTargetResult CleanupEngine::_clean_preview_cache(const Json& max_mb) {
    CleanupTargetResult result;
    const std::int64_t limit = _coerce_int(max_mb, 200);
    if (limit < 0 || !is_real_dir(preview_dir())) return result;
    try {
        std::vector<Entry> files;
        std::int64_t total = 0;
        for (const auto& p : list_entries(preview_dir(), is_real_file)) {
            std::error_code ec;
            const auto size = fs::file_size(p, ec);
            // A file without a readable size or time joins neither the list nor the total, so it
            // does not push other files out.
            if (ec) continue;
            const auto mtime = fs::last_write_time(p, ec);
            if (ec) continue;
            files.push_back({p, static_cast<std::int64_t>(size), mtime});
            total += static_cast<std::int64_t>(size);
        }
        // A ceiling past the range of bytes means no ceiling.
        const std::int64_t ceiling = limit > std::numeric_limits<std::int64_t>::max() / MIB
                                         ? std::numeric_limits<std::int64_t>::max()
                                         : limit * MIB;
        if (total <= ceiling) return result;
        std::stable_sort(files.begin(), files.end(),
                         [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
        for (const auto& f : files) {
            if (total <= ceiling || stop.stop_requested()) break;
            std::error_code ec;
            fs::remove(f.path, ec);
            if (ec) {
                _log_warn(fmt::format("preview_cache: {} konnte nicht entfernt werden ({})",
                                      platform::path_to_utf8(f.path.filename()), ec.message()));
                continue;
            }
            // The total drops only for files really gone; otherwise the loop goes on to the next
            // oldest.
            if (still_there(f.path)) continue;
            total -= f.size;
            result.bytes_freed += f.size;
            ++result.removed;
        }
    } catch (const std::exception& e) {
        _log_warn(fmt::format("preview_cache: Cleanup fehlgeschlagen ({})", error_text(e)));
    }
    return result;
}

// Works like the backup cleaning, but on plain ".log" files, keeping the newest 20 unless
// configured otherwise.
CleanupTargetResult CleanupEngine::_clean_hang_dumps(const Json& keep_count) {
    CleanupTargetResult result;
    const std::int64_t keep = _coerce_int(keep_count, 20);
    if (keep < 0 || !is_real_dir(hang_dir())) return result;
    try {
        std::vector<Entry> files;
        for (const auto& p : list_entries(hang_dir(), is_dump_file))
            files.push_back({p, 0, fs::last_write_time(p)});
        sort_newest_first(files);
        for (size_t i = static_cast<size_t>(
                 std::min<std::int64_t>(keep, static_cast<std::int64_t>(files.size())));
             i < files.size() && !stop.stop_requested(); ++i) {
            const auto& p = files[i].path;
            std::error_code ec;
            // One error code runs through both steps: if the size cannot be read, the file is not
            // deleted, and the same check below logs either failure.
            const auto size = fs::file_size(p, ec);
            if (!ec) fs::remove(p, ec);
            if (ec) {
                _log_warn(fmt::format("hang_dumps: {} konnte nicht entfernt werden ({})",
                                      platform::path_to_utf8(p.filename()), ec.message()));
                continue;
            }
            if (still_there(p)) continue;
            result.bytes_freed += static_cast<std::int64_t>(size);
            ++result.removed;
        }
    } catch (const std::exception& e) {
        _log_warn(fmt::format("hang_dumps: Cleanup fehlgeschlagen ({})", error_text(e)));
    }
    return result;
}

// Deletes by age instead of count: a file changed at or after the cutoff stays for a later run.
CleanupTargetResult CleanupEngine::_clean_update_temp() {
    CleanupTargetResult result;
    try {
        const auto cutoff = now() - std::chrono::seconds(UPDATE_TEMP_MIN_AGE_SECONDS);
        for (std::string_view name : UPDATE_TEMP_NAMES) {
            if (stop.stop_requested()) break;
            const fs::path p = paths_.temp_dir / std::string(name);
            if (!is_real_file(p)) continue;
            std::error_code ec;
            const auto mtime = fs::last_write_time(p, ec);
            // A failed time query does not skip the file silently; the error stays set, blocks the
            // deletion below and ends in the warning.
            if (!ec && mtime >= cutoff) continue;
            const auto size = ec ? 0 : fs::file_size(p, ec);
            if (!ec) fs::remove(p, ec);
            if (ec) {
                _log_warn(fmt::format("update_temp: {} konnte nicht entfernt werden ({})", name,
                                      ec.message()));
                continue;
            }
            if (still_there(p)) continue;
            result.bytes_freed += static_cast<std::int64_t>(size);
            ++result.removed;
        }
    } catch (const std::exception& e) {
        _log_warn(fmt::format("update_temp: Cleanup fehlgeschlagen ({})", error_text(e)));
    }
    return result;
}

// Does nothing unless the caller has supplied install_running, because without it a folder in use
// by a running install could not be told from a leftover.
void CleanupEngine::_settle_install_folders() {
    if (!install_running || paths_.plugins_dir.empty()) return;
    bool any = false;
    for (const auto& name : plugins::install_work_folder_names())
        any = any || still_there(paths_.plugins_dir / platform::path_from_utf8(name));
    // The cheap name check comes first, so without leftovers neither the callback is asked nor a
    // manager built.
    if (!any) return;
    try {
        // Inside the try block, so an exception from the callback is logged here and does not
        // abort run.
        if (install_running()) return;
        plugins::ModuleManager manager({}, paths_.plugins_dir);
        for (const auto& touched : plugins::settle_install_leftovers(manager))
            _log_info(fmt::format("cleanup: Installationsrest bereinigt: {}", touched));
    } catch (const std::exception& e) {
        _log_warn(fmt::format("cleanup: Installationsreste nicht bereinigt ({})", e.what()));
    }
}

CleanupRunResult CleanupEngine::run() {
    // All configs are checked before the first deletion, so a malformed one throws while the disk
    // is still untouched.
    for (const auto& [key, config] : target_config_)
        if (core::json_truth(config) && !config.is_object())
            throw std::invalid_argument(fmt::format("cleanup.targets.{} ist kein Objekt", key));
    _settle_install_folders();
    CleanupRunResult result;
    for (std::string_view key : TARGET_KEYS) {
        const std::string k(key);
        // A value that is not an object but got past the check above becomes an empty object, so
        // the target runs enabled with its fallback limits.
        Json config = target_config_[k].is_object() ? target_config_[k] : Json::object();
        const bool enabled = !config.contains("enabled") || core::json_truth(config["enabled"]);
        CleanupTargetResult target;
        // After a stop request the remaining targets are still entered in the result, marked as
        // skipped.
        if (!enabled || stop.stop_requested()) {
            target.skipped = true;
        } else {
            try {
                // A missing limit is passed on as null, which _coerce_int turns into the cleaning
                // function's own fallback.
                if (key == "ffmpeg_backups")
                    target = _clean_ffmpeg_backups(config.value("keep_count", Json()));
                else if (key == "preview_cache")
                    target = _clean_preview_cache(config.value("max_mb", Json()));
                else if (key == "hang_dumps")
                    target = _clean_hang_dumps(config.value("keep_count", Json()));
                else
                    target = _clean_update_temp();
            } catch (const std::exception& e) {
                _log_warn(fmt::format("cleanup.{}: unbehandelter Fehler ({})", key, e.what()));
                // Starts from a fresh result, so a target with an error reports no partial counts.
                target = CleanupTargetResult{};
                target.error = e.what();
            }
        }
        result.bytes_freed += target.bytes_freed;
        result.removed += target.removed;
        result.targets[k] = target;
    }
    // The figure counts in units of 1,048,576 bytes: 5,242,880 freed bytes print as 5.0.
    _log_info(fmt::format("Cleanup abgeschlossen: {} Einträge entfernt, {:.1f} MB freigegeben",
                          result.removed, static_cast<double>(result.bytes_freed) / MIB));
    return result;
}

}  // namespace mq::preferences

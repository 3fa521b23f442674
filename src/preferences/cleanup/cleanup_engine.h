#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace mq::core {
class DebugLogger;
}

namespace mq::preferences {

// The number of entries of one storage area and their total size in bytes.
struct CleanupTargetStats {
    std::int64_t count = 0;
    std::int64_t total_bytes = 0;
    bool operator==(const CleanupTargetStats&) const = default;
};

// The four areas, measured in the order of CleanupEngine::TARGET_KEYS.
struct CleanupInventory {
    std::array<CleanupTargetStats, 4> targets{};
    const CleanupTargetStats& at(std::string_view key) const;
};

struct CleanupTargetResult {
    std::int64_t bytes_freed = 0;
    std::int64_t removed = 0;
    bool skipped = false;
    std::optional<std::string> error;
};

struct CleanupRunResult {
    std::int64_t bytes_freed = 0;
    std::int64_t removed = 0;
    std::map<std::string, CleanupTargetResult> targets;
};

// Where the four areas live. `defaults()` gives the program's folders.
struct CleanupPaths {
    std::filesystem::path plugins_dir;    // shared plug-in folder (FFmpeg backups)
    std::filesystem::path user_data_dir;  // preview_cache, logs/hangs
    std::filesystem::path temp_dir;       // installer leftovers
    static CleanupPaths defaults();
};

// Keeps the FFmpeg update backups, the preview cache, the thread dumps and the installer
// leftovers within the limits of the settings' `cleanup` block. A plain class without UI,
// built afresh for each use; it follows no link and deletes a link as a link.
class CleanupEngine {
public:
    static constexpr std::array<std::string_view, 4> TARGET_KEYS = {
        "ffmpeg_backups", "preview_cache", "hang_dumps", "update_temp"};
    static constexpr std::array<std::string_view, 2> UPDATE_TEMP_NAMES = {
        "Mediqor_update.exe", "Mediqor_update-Setup.exe"};
    static constexpr int UPDATE_TEMP_MIN_AGE_SECONDS = 300;
    static const nlohmann::ordered_json& DEFAULT_CONFIG();

    using Clock = std::filesystem::file_time_type::clock;

    // `settings` is the whole settings record (null or empty: all defaults); only its `cleanup`
    // block is read. Throws std::invalid_argument when that block or its `targets` value is
    // neither an object nor empty. Touches no file.
    CleanupEngine(const nlohmann::ordered_json& settings, core::DebugLogger* logger,
                  CleanupPaths paths = CleanupPaths::defaults());

    bool run_on_startup = true;

    // Answers whether a tool install runs now. The run settles the install stage and swap
    // folders in the plug-in folder only when this is set and answers false: a swap folder is
    // the only working copy of a tool while its install runs.
    std::function<bool()> install_running;
    // Looked at before each area and each entry: a run asked to stop ends early, and from then
    // on writes no line, so a run still ending at shutdown no longer uses the logger.
    std::stop_token stop;
    // The clock of the age rule; tests set it.
    std::function<std::filesystem::file_time_type()> now = [] { return Clock::now(); };

    // Measures the four areas; never changes anything and never throws.
    CleanupInventory collect_sizes() const;
    // Prunes every enabled area and logs one summary line. Throws std::invalid_argument when a
    // target entry is neither an object nor empty.
    CleanupRunResult run();

    // Sum of the regular files below `path`, links not followed; unreadable entries skipped.
    static std::int64_t _dir_size(const std::filesystem::path& path);
    // A JSON number truncated toward zero, or a text holding a decimal whole number; anything
    // else (also a number that is not finite or out of range) gives `fallback`.
    static std::int64_t _coerce_int(const nlohmann::ordered_json& value, std::int64_t fallback);

private:
    CleanupTargetStats _stat_ffmpeg_backups() const;
    CleanupTargetStats _stat_preview_cache() const;
    CleanupTargetStats _stat_hang_dumps() const;
    CleanupTargetStats _stat_update_temp() const;
    CleanupTargetResult _clean_ffmpeg_backups(const nlohmann::ordered_json& keep_count);
    CleanupTargetResult _clean_preview_cache(const nlohmann::ordered_json& max_mb);
    CleanupTargetResult _clean_hang_dumps(const nlohmann::ordered_json& keep_count);
    CleanupTargetResult _clean_update_temp();
    void _settle_install_folders();
    void _log_info(std::string_view text) const;
    void _log_warn(std::string_view text) const;

    std::filesystem::path preview_dir() const;
    std::filesystem::path hang_dir() const;

    std::map<std::string, nlohmann::ordered_json> target_config_;
    core::DebugLogger* logger_;
    CleanupPaths paths_;
};

}  // namespace mq::preferences

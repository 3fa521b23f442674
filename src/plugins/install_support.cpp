/*
 * Groundwork for tool installs: temporary folders, the completion marker, file search, copying and
 * the settling of swap folders. TempFolder and remove_install_temp_folders meet through a lock
 * named after the folder, so a clean-up passes over a folder still in use. mark_install_complete
 * writes the marker that install_complete looks for, and settle_leftover_swap wants that marker
 * and a passing check before it keeps a tool folder in preference to its swap.
 */
#include "plugins/install_support.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <deque>
#include <stdexcept>

#include "core/local_time.h"
#include "engine/string_util.h"
#include "platform/atomic_file.h"
#include "platform/utf8_decoder.h"
#include "platform/utf8_path.h"
#include "platform/uuid.h"
#include "plugins/tool_names.h"

namespace fs = std::filesystem;

namespace mq::plugins {
namespace {

// Breadth-first over the folder tree, entries of one folder in name order.
template <typename Match>
std::optional<fs::path> find_first(const fs::path& root, Match match) {
    // Folders wait in a queue, so one depth is tested completely before the next. With
    // root/a/sub/x.exe and root/b/x.exe, a search for x.exe returns the one in b. A folder that
    // cannot be opened counts as empty.
    std::deque<fs::path> folders{root};
    std::error_code ec;
    while (!folders.empty()) {
        fs::path folder = folders.front();
        folders.pop_front();
        std::vector<fs::directory_entry> entries;
        for (const auto& entry : fs::directory_iterator(folder, ec)) entries.push_back(entry);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename() < b.path().filename();
        });
        for (const auto& entry : entries) {
            if (match(entry)) return entry.path();
            // Symbolic links are tested but not entered, so a link to a parent folder cannot make
            // the walk endless.
            if (entry.is_directory(ec) && !entry.is_symlink(ec)) folders.push_back(entry.path());
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

constexpr const char* TEMP_LOCK_NAME = "mq_in_use.lock";

// Windows names the lock after the folder (a named mutex); elsewhere it is a file in it.
std::string temp_lock_name(const fs::path& folder) {
    return std::string(TEMP_LOCK_NAME) + "." + platform::path_to_utf8(folder.filename());
}

}  // namespace

TempFolder::TempFolder(std::string_view prefix) {
    path_ = fs::temp_directory_path() /
            (std::string(prefix) + platform::random_uuid_hex().substr(0, 12));
    fs::create_directory(path_);
    lock_.acquire(temp_lock_name(path_), path_);
}

std::vector<std::string> remove_install_temp_folders(const fs::path& temp_dir) {
    std::vector<std::string> removed;
    std::error_code ec;
    // An unreadable temp_dir or a failed step sets ec and ends the loop without throwing; what was
    // removed until then is still returned.
    for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
        try {
            const std::string name = platform::path_to_utf8(it->path().filename());
            const bool ours =
                std::any_of(INSTALL_TEMP_PREFIXES.begin(), INSTALL_TEMP_PREFIXES.end(),
                            [&](std::string_view prefix) { return name.starts_with(prefix); });
            std::error_code type_ec;
            if (!ours || it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
            platform::InstanceLock probe;
            // Held: an install of a running program uses it. Unavailable: not ours to judge.
            if (probe.acquire(temp_lock_name(it->path()), it->path()) !=
                platform::InstanceLock::Outcome::acquired)
                continue;
            probe.release();
            std::error_code remove_ec;
            fs::remove_all(it->path(), remove_ec);
            // A folder deleted only in part is not reported, though some files are gone.
            if (!remove_ec) removed.push_back(platform::path_to_utf8(it->path()));
        } catch (...) {
            // This folder stays for the next start.
        }
    }
    return removed;
}

void mark_install_complete(const fs::path& tool_folder) {
    auto written =
        platform::write_file_atomically(tool_folder / std::string(INSTALL_COMPLETE_MARKER), "ok\n");
    if (!written.ok()) throw std::runtime_error(written.error().message);
}

bool install_complete(const fs::path& tool_folder) {
    std::error_code ec;
    // The marker counts by being there as a regular file; its content is not read. An error while
    // looking counts as not complete.
    return fs::is_regular_file(tool_folder / std::string(INSTALL_COMPLETE_MARKER), ec);
}

TempFolder::~TempFolder() {
    // The error code keeps a failed deletion from throwing out of the destructor. lock_ is a
    // member and is destroyed after this body, so it still exists while the contents go.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string utc_timestamp() {
    std::time_t now = std::time(nullptr);
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(now));
}

std::string local_compact_timestamp() {
    return core::local_compact_stamp();
}

std::optional<fs::path> find_file_nocase(const fs::path& root, std::string_view name) {
    std::string wanted = engine::ascii_lower(name);
    return find_first(root, [&](const fs::directory_entry& e) {
        std::error_code ec;
        return e.is_regular_file(ec) &&
               engine::ascii_lower(platform::path_to_utf8(e.path().filename())) == wanted;
    });
}

std::optional<fs::path> find_folder(const fs::path& root, std::string_view name) {
    return find_first(root, [&](const fs::directory_entry& e) {
        std::error_code ec;
        return e.is_directory(ec) && !e.is_symlink(ec) && e.path().filename() == name;
    });
}

void copy_file_with_times(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(target, ec))) fs::remove_all(target);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::status(source).permissions());
    // The time is set last, because writing the content changes it.
    fs::last_write_time(target, fs::last_write_time(source));
}

void copy_folder_with_times(const fs::path& source, const fs::path& target) {
    // Merges into an existing target: files of the same name are replaced, others stay. A link to
    // a folder fits neither branch below and is skipped, while a link to a file is copied as that
    // file's content.
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(source)) {
        fs::path to = target / entry.path().filename();
        if (entry.is_directory() && !entry.is_symlink())
            copy_folder_with_times(entry.path(), to);
        else if (entry.is_regular_file())
            copy_file_with_times(entry.path(), to);
    }
}

LeftoverSwap settle_leftover_swap(ModuleManager& manager, const fs::path& tool_folder,
                                  const fs::path& swap_folder, const ToolFolderCheck& validates) {
    std::error_code ec;
    if (!fs::is_directory(swap_folder, ec)) return LeftoverSwap::none;
    // The ModuleManager constructor creates the ffmpeg folder, so after an interrupted install it
    // can exist and yet be empty. It then counts as missing, and the swap returns without being
    // checked.
    const bool tool_present = fs::is_directory(tool_folder, ec) && !fs::is_empty(tool_folder, ec);
    const bool tool_complete =
        tool_present && install_complete(tool_folder) && validates(tool_folder);
    // For a tool folder without the marker the swap's own check decides: if it passes, the swap
    // comes back, otherwise it is deleted below. For a complete tool folder the swap is not
    // checked at all, which saves running its tool.
    const bool restore = !tool_present || (!tool_complete && validates(swap_folder));
    if (!restore) {
        fs::remove_all(swap_folder);
        manager._log(fmt::format("Verbliebenes Swap-Verzeichnis entfernt: {}",
                                 platform::path_to_utf8(swap_folder)));
        return LeftoverSwap::removed;
    }
    // Until the rename lands the swap keeps the tool, so the next install can settle it again.
    fs::remove_all(tool_folder);
    fs::rename(swap_folder, tool_folder);
    manager._log(fmt::format("Verbliebenes Swap-Verzeichnis wiederhergestellt: {}",
                             platform::path_to_utf8(tool_folder)));
    return LeftoverSwap::restored;
}

std::string asset_digest(const Json& asset) {
    auto value = optional_text(asset, "digest");
    return value ? *value : std::string();
}

std::optional<std::string> optional_text(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(std::string(key));
    // A digest that is null or a number is treated like a missing one, so asset_digest returns
    // empty text.
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace mq::plugins

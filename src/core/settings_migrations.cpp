/*
 * One-time upgrades of a user's stored data, each guarded by its own flag in settings_. A
 * migration whose flag already reads as true returns at once; one that gets to its end sets the
 * flag through set_flag_and_write, and one that leaves earlier is tried again at the next call.
 * The first edits the module sources file in the user data folder, the second moves the entries of
 * the old tools folder into the shared one.
 */
#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/constants.h"
#include "core/folders.h"
#include "core/json_file.h"
#include "core/settings.h"
#include "platform/utf8_path.h"

namespace mq::core {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// "['a', 'b']"; an empty list is written as "['keine']".
std::string quoted_list(const std::vector<std::string>& names) {
    std::vector<std::string> quoted;
    for (const auto& name : names) quoted.push_back("'" + name + "'");
    if (quoted.empty()) quoted.push_back("'keine'");
    return "[" + fmt::format("{}", fmt::join(quoted, ", ")) + "]";
}

// False for a missing path, a file, an empty folder and a folder that cannot be read. On an error
// fs::is_empty returns false, which alone would pass for "not empty", so ec is tested last.
bool is_nonempty_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec) && !fs::is_empty(path, ec) && !ec;
}

// Like a rename, but across file systems too; never replaces an existing target.
void move_entry(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link also counts as an existing target.
    // The test is needed because a POSIX rename silently replaces an existing file.
    if (fs::exists(fs::symlink_status(to, ec))) {
        throw fs::filesystem_error("target exists", from, to,
                                   std::make_error_code(std::errc::file_exists));
    }
    fs::rename(from, to, ec);
    if (!ec) return;
    if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", from, to, ec);
    // Reached only when the two paths lie on different file systems. Links are copied as links,
    // not as what they point to, and since fs::copy throws on failure the source is deleted only
    // after the copy has finished.
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(from);
}

}  // namespace

// Changes only a JSON boolean false at modules.magika.enabled; a missing key, another type or true
// leaves the file as it is. Since this happens once, a user who turns the module off afterwards
// keeps that choice.
void SettingsModel::_migrate_magika_enabled_v147() {
    if (const auto it = settings_.find("magika_module_migration_done");
        it != settings_.end() && json_truth(*it)) {
        return;
    }
    try {
        const fs::path sources = user_data_dir_ / MODULE_SOURCES_FILE;
        if (fs::exists(sources)) {
            auto read = read_json_file(sources, TOOL_FILE_MAX_BYTES);
            if (!read.ok()) throw std::runtime_error(read.error().message);
            ordered_json data = std::move(*read);
            if (!data.is_object())
                throw std::runtime_error("'" + platform::path_to_utf8(sources) +
                                         "' is no JSON object");
            auto modules = data.find("modules");
            if (modules != data.end() && modules->is_object()) {
                auto magika = modules->find("magika");
                if (magika != modules->end() && magika->is_object()) {
                    auto enabled = magika->find("enabled");
                    if (enabled != magika->end() && enabled->is_boolean() &&
                        !enabled->get<bool>()) {
                        *enabled = true;
                        Status written =
                            platform::write_file_atomically(sources, settings_json_text(data));
                        if (!written.ok()) throw std::runtime_error(written.error().message);
                        log_line("INFO", "Magika auto-migration: enabled False -> True");
                    }
                }
            }
        }
        // Also reached when the file does not exist or needed no change. A throw above skips this
        // line, so an unreadable file or a failed write is retried at the next call.
        set_flag_and_write("magika_module_migration_done");
    } catch (...) {
        log_exception("Fehler in _migrate_magika_enabled_v147");
    }
}

void SettingsModel::_migrate_plugins_to_programdata_v148(const fs::path& shared_plugins_dir) {
    if (const auto it = settings_.find("plugins_programdata_migration_done");
        it != settings_.end() && json_truth(*it)) {
        return;
    }
    const fs::path old_dir = user_data_dir_ / "tools";
    const fs::path new_dir = shared_plugins_dir;
    std::error_code ec;
    // Where both names lead to one folder (the Linux default, or both variables naming one
    // place) there is nothing to move; moving would delete the tools themselves.
    if (!fs::exists(old_dir, ec) || is_same_location(old_dir, new_dir)) {
        set_flag_and_write("plugins_programdata_migration_done");
        return;
    }
    fs::create_directories(new_dir, ec);
    // Without write access the move is only put off: the flag stays unset and the old folder is
    // not touched.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
        log_line("WARNING",
                 "Plug-in-Migration vertagt: ProgramData\\Mediqor\\tools nicht schreibbar. "
                 "Plug-ins bleiben einstweilen im User-Profil.");
        return;
    }
    if (ec) {
        try {
            // Thrown and caught on the spot so that log_exception runs inside a handler, as at its
            // other calls, with the error code and the path in the current exception.
            throw fs::filesystem_error("cannot create folder", new_dir, ec);
        } catch (...) {
            log_exception("Fehler beim Anlegen des Migrationsziels");
        }
        return;
    }

    // The names are gathered before anything moves, because the loop below takes entries out of
    // the folder that the iterator would still be reading.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(old_dir, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    std::vector<std::string> moved;
    std::vector<std::string> skipped;
    for (const auto& entry : entries) {
        const std::string name = platform::path_to_utf8(entry.filename());
        const fs::path target = new_dir / entry.filename();
        try {
            // A filled folder at the target wins: if both places hold a folder "x" and the new one
            // has content, the old "x" is deleted and listed as skipped.
            if (is_nonempty_folder(target)) {
                std::error_code ignored;
                fs::remove_all(entry, ignored);
                skipped.push_back(name);
                continue;
            }
            std::error_code ignored;
            // An empty folder at the target is cleared away, as move_entry refuses a target that
            // exists. A link to a folder is not removed here, because its own status is that of a
            // link.
            if (fs::is_directory(fs::symlink_status(target, ignored))) fs::remove(target, ignored);
            move_entry(entry, target);
            moved.push_back(name);
        } catch (...) {
            log_exception("Plug-in-Migration fehlgeschlagen: " + name);
        }
    }
    // An entry whose move failed is still in the old folder and keeps it from being removed.
    if (fs::is_directory(old_dir, ec) && fs::is_empty(old_dir, ec)) fs::remove(old_dir, ec);

    set_flag_and_write("plugins_programdata_migration_done");
    log_line("INFO", "Plug-in-Migration v1.4.8 abgeschlossen — verschoben: " + quoted_list(moved) +
                         ", übersprungen: " + quoted_list(skipped));
}

}  // namespace mq::core

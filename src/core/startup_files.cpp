/*
 * Prepares the folders that a program start writes to and clears out what interrupted writes left
 * there. A folder counts as usable once a probe file could be written in it; problems come back as
 * "io" errors, including those raised as exceptions. The clean-up instead drops its errors, so it
 * cannot hold up a start.
 */
#include "core/startup_files.h"

#include <system_error>

#include "core/constants.h"
#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace mq::core {

namespace fs = std::filesystem;

Status ensure_writable_folder(const fs::path& folder) {
    try {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return make_error("io", "cannot create folder '" + platform::path_to_utf8(folder) +
                                        "': " + ec.message());
        }
        if (!fs::is_directory(folder, ec)) {
            return make_error("io", "'" + platform::path_to_utf8(folder) + "' is not a folder");
        }
        // The probe carries the temporary naming, so a start killed right here leaves nothing
        // that the next start would not remove.
        const fs::path probe = folder / ".write_probe";
        Status written = platform::write_file_atomically(probe, "probe");
        // Removed before the result is looked at, so a failed write does not return early with the
        // probe still in place.
        fs::remove(probe, ec);
        if (!written.ok()) {
            return make_error("io", "cannot write in folder '" + platform::path_to_utf8(folder) +
                                        "': " + written.error().message);
        }
        return Ok{};
    } catch (const std::exception& error) {
        return make_error(
            "io", "cannot use folder '" + platform::path_to_utf8(folder) + "': " + error.what());
    }
}

Status ensure_startup_folders(const fs::path& user_data_dir) {
    // The parent comes first, so a problem with the user data folder is reported under its own
    // name and not under that of its log folder.
    for (const fs::path& folder : {user_data_dir, user_data_dir / "logs"}) {
        Status usable = ensure_writable_folder(folder);
        if (!usable.ok()) return usable;
    }
    return Ok{};
}

void remove_leftover_temporaries_at_start(const fs::path& user_data_dir,
                                          const fs::path& plugins_dir) {
    try {
        platform::remove_leftover_temporaries(user_data_dir);
        platform::remove_leftover_temporaries(user_data_dir / INBOX_DIRNAME);
        std::error_code ec;
        // Goes one level deep only. If the folder is missing or unreadable, ec is set and the loop
        // body does not run.
        for (fs::directory_iterator it(plugins_dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code item_ec;
            // is_directory follows links, so the second test is what keeps the clean-up out of
            // folders that are merely linked from here.
            if (it->is_directory(item_ec) && !it->is_symlink(item_ec)) {
                platform::remove_leftover_temporaries(it->path());
            }
        }
    } catch (...) {
        // Leftovers stay for the next start; nothing depends on them being gone.
    }
}

}  // namespace mq::core

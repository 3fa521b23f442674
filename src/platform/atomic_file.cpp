/*
 * Does the path work around an atomic write: finds the path to replace, names a temporary file
 * beside it, and later clears away temporaries that were left behind. The name test accepts what
 * the naming function produces and decides what the cleanup may delete, so prefix, digit count and
 * suffix must change in step.
 */
#include "platform/atomic_file.h"

#include <string_view>
#include <system_error>

#include "platform/utf8_path.h"
#include "platform/uuid.h"

namespace mq::platform::detail {

namespace fs = std::filesystem;

Result<fs::path> temporary_beside(const fs::path& target) {
    // A bare file name has no parent path; its folder is then the working directory.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return make_error(
            "io", "cannot create folder '" + platform::path_to_utf8(folder) + "': " + ec.message());
    }
    // Never derived from the target's name: a name near the file system's limit would not
    // leave room for a prefix and suffix around it.
    return folder / (std::string(TEMPORARY_PREFIX) + random_uuid_hex() + ".tmp");
}

// Follows the chain one link at a time: with a -> b and b -> c.txt in one folder, a write to a
// replaces c.txt. If the chain loops, cannot be read or ends in a folder, the result is the target
// itself.
fs::path write_destination(const fs::path& target) {
    fs::path current = target;
    std::error_code ec;
    // Bounded like the kernel's own link following, so a loop of links ends.
    for (int hops = 0; hops < 40; ++hops) {
        const fs::file_status own = fs::symlink_status(current, ec);
        if (ec || !fs::is_symlink(own)) break;
        fs::path next = fs::read_symlink(current, ec);
        if (ec) return target;
        // A relative link counts from the folder that holds the link, not from the working
        // directory.
        if (next.is_relative()) next = current.parent_path() / next;
        current = next.lexically_normal();
    }
    if (current == target) return target;
    const fs::file_status final_status = fs::symlink_status(current, ec);
    if (fs::is_regular_file(final_status)) return current;
    if (!fs::exists(final_status) && fs::is_directory(current.parent_path(), ec)) return current;
    return target;
}

}  // namespace mq::platform::detail

namespace mq::platform {

namespace fs = std::filesystem;

bool is_own_temporary_name(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t hex_digits = 32;
    // The minimum of 37 bytes (1 + 32 + 4) keeps the subtractions below from wrapping around and
    // leaves at least the leading dot in the head.
    if (name.size() < 1 + hex_digits + suffix.size() || name.front() != '.') return false;
    if (name.substr(name.size() - suffix.size()) != suffix) return false;
    const std::string_view stem = name.substr(0, name.size() - suffix.size());
    const std::string_view hex = stem.substr(stem.size() - hex_digits);
    for (const char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    // The writers' prefix, "." alone (inbox), or "." + a name + "." (what earlier versions
    // left).
    const std::string_view head = stem.substr(0, stem.size() - hex_digits);
    // For ".a.txt." + hex + ".tmp" the head is ".a.txt."; the minimum of 3 demands at least one
    // character between the dots, so ".." is refused.
    return head == TEMPORARY_PREFIX || head == "." || (head.size() >= 3 && head.back() == '.');
}

std::size_t remove_leftover_temporaries(const fs::path& folder, fs::file_time_type now,
                                        std::chrono::seconds min_age) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Errors of a single entry have their own code, so one unreadable file does not end the
        // loop, which stops on ec.
        std::error_code item_ec;
        if (!is_own_temporary_name(platform::path_to_utf8(it->path().filename()))) continue;
        // is_regular_file follows links, so links need the second test to be left alone.
        if (!it->is_regular_file(item_ec) || it->is_symlink(item_ec)) continue;
        const auto when = it->last_write_time(item_ec);
        // A file dated after `now` has a negative age and stays.
        if (item_ec || now - when < min_age) continue;
        if (fs::remove(it->path(), item_ec)) ++removed;
    }
    return removed;
}

}  // namespace mq::platform

/*
 * Finds the file-system type behind a path from mountinfo text and tells whether such a type is a
 * network one. The lookup walks the text line by line, splits each line into fields, decodes its
 * mount point and keeps the longest one that holds the path. Nothing here opens a file: the caller
 * passes the text in, and the type found can then go to the network check.
 */
#include <array>
#include <cstddef>
#include <vector>

#include "platform/network_path.h"

namespace mq::platform {
namespace {

// Mount points escape blanks, tabs, line feeds and backslashes as three octal digits.
std::string unescape_octal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. A backslash without three octal digits after
        // it is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string_view digits = text.substr(i + 1, 3);
            bool octal = digits.size() == 3;
            for (char c : digits) octal = octal && c >= '0' && c <= '7';
            if (octal) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<std::string_view> split_blanks(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < line.size()) {
        const std::size_t end = line.find(' ', start);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > start) fields.push_back(line.substr(start, stop - start));
        start = stop + 1;
    }
    return fields;
}

bool holds(const std::string& mount_point, const std::string& absolute) {
    // The root needs its own case: the check below would look for a second '/' right after it.
    if (mount_point == "/") return !absolute.empty() && absolute.front() == '/';
    if (absolute.compare(0, mount_point.size(), mount_point) != 0) return false;
    // The next character must be a '/', so "/mnt/a" holds "/mnt/a/x" but not "/mnt/ab".
    return absolute.size() == mount_point.size() || absolute[mount_point.size()] == '/';
}

}  // namespace

std::optional<std::string> mount_fs_type(std::string_view mountinfo, const std::string& absolute) {
    std::optional<std::string> best_type;
    std::size_t best_length = 0;
    std::size_t start = 0;
    while (start < mountinfo.size()) {
        std::size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos) end = mountinfo.size();
        const std::vector<std::string_view> fields =
            split_blanks(mountinfo.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source options
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // The number of optional fields varies, so the type is found by the "-" before it. Blank
        // or cut-off lines are skipped.
        if (fields.size() < 5 || dash + 1 >= fields.size()) continue;
        const std::string mount_point = unescape_octal(fields[4]);
        if (!holds(mount_point, absolute)) continue;
        // A later mount on the same point hides the earlier one.
        if (mount_point.size() >= best_length) {
            best_length = mount_point.size();
            best_type = std::string(fields[dash + 1]);
        }
    }
    return best_type;
}

bool is_network_fs_type(std::string_view fs_type) {
    static constexpr std::array<std::string_view, 13> kNetwork = {
        "nfs", "nfs4",      "cifs",  "smb3",   "smbfs", "9p",        "ceph",
        "afs", "glusterfs", "sshfs", "rclone", "s3fs",  "gvfsd-fuse"};
    // "fuse.sshfs" is compared as "sshfs"; the match is exact and case-sensitive.
    if (fs_type.substr(0, 5) == "fuse.") fs_type.remove_prefix(5);
    for (std::string_view type : kNetwork) {
        if (fs_type == type) return true;
    }
    return false;
}

}  // namespace mq::platform

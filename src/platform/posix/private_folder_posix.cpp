/*
 * Finds or creates a folder under the parent that the effective user owns and that grants nothing
 * to group or others. If the plain name is refused, the name with the user id appended is tried,
 * and an error carries both reasons.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_folder.h"

namespace mq::platform {

namespace {

// True when `path` is (now) a folder of ours that others cannot enter.
bool take_or_create(const std::filesystem::path& path, std::string& why) {
    // EEXIST goes on to the checks below, which decide whether the existing entry is acceptable.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder is refused as well.
    if (::lstat(path.c_str(), &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        why = "not a folder";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        why = "owned by another user";
        return false;
    }
    // Mode 0750 leaves 050 here and is refused.
    if ((info.st_mode & 077) != 0) {
        why = "open to other users";
        return false;
    }
    return true;
}

}  // namespace

Result<std::filesystem::path> own_private_folder(const std::filesystem::path& parent,
                                                 const std::string& name) {
    std::string why;
    const std::filesystem::path first = parent / name;
    if (take_or_create(first, why)) return first;
    const std::filesystem::path second = parent / (name + "-" + std::to_string(::geteuid()));
    std::string why_second;
    if (take_or_create(second, why_second)) return second;
    return make_error("unsafe_folder",
                      first.string() + ": " + why + "; " + second.string() + ": " + why_second);
}

}  // namespace mq::platform

/*
 * Reads a file's modification and creation times in whole seconds through statx; a file system
 * that reports no creation time still gives a result.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/file_times.h"

namespace mq::platform {

std::optional<FileTimes> file_times(const std::filesystem::path& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return std::nullopt;
    if (!(info.stx_mask & STATX_MTIME)) return std::nullopt;
    FileTimes times;
    times.modified = static_cast<std::time_t>(info.stx_mtime.tv_sec);
    // The mask tells which fields were really filled in.
    if (info.stx_mask & STATX_BTIME)
        times.created = static_cast<std::time_t>(info.stx_btime.tv_sec);
    return times;
}

}  // namespace mq::platform

/*
 * Replaces a file so that readers see either the old content or the complete new one. The content
 * goes into a temporary file beside the destination, is flushed to disk and closed, and then takes
 * the destination's name by a rename. A failure before the rename removes the temporary file and
 * leaves the destination untouched.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/atomic_file.h"

namespace mq::platform {

namespace fs = std::filesystem;

namespace {

Error io_error(const char* what, const fs::path& path, int code) {
    return make_error("io", std::string(what) + " '" + path.string() + "': " + std::strerror(code));
}

Status write_all(int fd, std::string_view content, const fs::path& path) {
    while (!content.empty()) {
        // write may take fewer bytes than offered, so the rest is offered again.
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return io_error("cannot write", path, errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    // The data must be on disk before the rename, or a power cut could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0) return io_error("cannot flush", path, errno);
    return Ok{};
}

// Makes the rename itself durable.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Status write_file_atomically(const fs::path& target, std::string_view content,
                             const BeforeRenameHook& before_rename) {
    const fs::path destination = detail::write_destination(target);
    auto prepared = detail::temporary_beside(destination);
    if (!prepared.ok()) return prepared.error();
    const fs::path& temporary = *prepared;
    // O_EXCL refuses a name that already exists, so no other file is overwritten.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return io_error("cannot create", temporary, errno);
    Status status = Ok{};
    // The replaced file's permissions carry over (a file the user made private stays private).
    struct stat existing {};
    // fchmod ignores the umask, which has already narrowed the 0666 above, and it runs before any
    // content is written.
    if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        ::fchmod(fd, existing.st_mode & 07777) != 0) {
        status = io_error("cannot set the permissions of", temporary, errno);
    }
    if (status.ok()) status = write_all(fd, content, temporary);
    if (::close(fd) != 0 && status.ok()) status = io_error("cannot close", temporary, errno);
    // The hook sees a finished, closed file; an error from it prevents the rename.
    if (status.ok() && before_rename) status = before_rename(temporary, destination);
    if (status.ok() && ::rename(temporary.c_str(), destination.c_str()) != 0) {
        status = io_error("cannot replace", destination, errno);
    }
    if (!status.ok()) {
        std::error_code ec;
        fs::remove(temporary, ec);
        return status;
    }
    sync_folder(temporary.parent_path());
    return status;
}

}  // namespace mq::platform

/*
 * Opens regular files for reading and reads byte ranges from them by offset. Opening takes the
 * type and the identity from the descriptor itself, not from a second look at the path, so both
 * belong to the file that will be read. The descriptor then passes to the ReadableFile, whose
 * reads leave no shared file position behind.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/bounded_read.h"

namespace mq::platform {

namespace fs = std::filesystem;

namespace {

Error read_error(const char* code, const char* what, const fs::path& path, int error) {
    return make_error(code,
                      std::string(what) + " '" + path.string() + "': " + std::strerror(error));
}

// Closes the descriptor on every way out.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

FileIdentity identity_of(const struct stat& info) {
    FileIdentity identity;
    identity.device = static_cast<std::uint64_t>(info.st_dev);
    identity.file_id = static_cast<std::uint64_t>(info.st_ino);
    identity.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    identity.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                           static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return identity;
}

}  // namespace

Result<ReadableFile> ReadableFile::open(const fs::path& path) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from hanging before the type check
    // below can reject it. O_NOCTTY keeps a terminal from becoming the controlling one.
    Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) {
        const int error = errno;
        return read_error(error == ENOENT ? READ_MISSING : "io", "cannot open", path, error);
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return read_error("io", "cannot inspect", path, errno);
    if (!S_ISREG(info.st_mode)) {
        return make_error(READ_NOT_REGULAR, "'" + path.string() + "' is not a regular file");
    }
    // Ownership moves out of the guard, which would otherwise close the descriptor on return.
    const int fd = std::exchange(file.fd, -1);
    return ReadableFile(fd, identity_of(info), path);
}

void ReadableFile::close() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<std::string> ReadableFile::read_at(std::uint64_t offset, std::size_t count) const {
    std::string content(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::pread(static_cast<int>(handle_), content.data() + filled,
                                    count - filled, static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return read_error("io", "cannot read", path_, errno);
        }
        // End of file is no error: the result is cut to the bytes read, so it may be shorter than
        // count or empty.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    content.resize(filled);
    return content;
}

}  // namespace mq::platform

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace

Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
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
    auto too_large = [&] {
        return make_error(READ_TOO_LARGE, "'" + path.string() + "' is larger than " +
                                              std::to_string(max_bytes) + " bytes");
    };
    if (info.st_size > 0 && static_cast<unsigned long long>(info.st_size) > max_bytes) {
        return too_large();
    }
    std::string content;
    content.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            // The file grew since fstat; read on up to one byte past the cap.
            if (filled > max_bytes) return too_large();
            content.resize(std::min(max_bytes + 1, std::max<std::size_t>(filled * 2, 4096)));
        }
        const ssize_t got = ::read(file.fd, content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return read_error("io", "cannot read", path, errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > max_bytes) return too_large();
    content.resize(filled);
    return content;
}

}  // namespace mq::platform

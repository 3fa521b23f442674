#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace mq::test {

// Makes a file or folder that even root cannot remove or change (the immutable attribute),
// and undoes it. Sets nothing and returns false where the file system or the process lacks
// the attribute; callers then fall back to permissions, which bind everyone but root.
inline bool set_immutable(const std::filesystem::path& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

// Freezes `path` for the lifetime of the object: immutable where possible, else its folder
// read-only (for a file) or itself read-only (for a folder). `held()` says whether either
// worked for the running user.
class Frozen {
public:
    explicit Frozen(std::filesystem::path path) : path_(std::move(path)) {
        if (set_immutable(path_, true)) {
            immutable_ = true;
            return;
        }
        if (::geteuid() == 0) return;  // permissions do not bind root
        namespace fs = std::filesystem;
        locked_ = fs::is_directory(path_) ? path_ : path_.parent_path();
        std::error_code ec;
        fs::permissions(locked_, fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace, ec);
        if (ec) locked_.clear();
    }
    ~Frozen() {
        if (immutable_) set_immutable(path_, false);
        if (!locked_.empty()) {
            std::error_code ec;
            std::filesystem::permissions(locked_, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
        }
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;

    bool held() const { return immutable_ || !locked_.empty(); }

private:
    std::filesystem::path path_;
    std::filesystem::path locked_;
    bool immutable_ = false;
};

}  // namespace mq::test

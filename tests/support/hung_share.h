#pragma once

// A network share that hangs: a FUSE mount whose type says sshfs and whose server never
// answers, so every look at a path under it (stat, open, read) blocks until the mount goes.
// Mounting needs root and /dev/fuse; `mounted()` says whether this machine allowed it. Dropping
// the share ends the connection: whatever still waits on it gets an error and goes on.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace mq::test {

class HungShare {
public:
    // `where` is created and becomes the mount point.
    explicit HungShare(std::filesystem::path where) : where_(std::move(where)) {
        std::error_code ec;
        std::filesystem::create_directories(where_, ec);
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) return;
        const std::string options =
            "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("mediqor-test-share", where_.c_str(), "fuse.sshfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~HungShare() { drop(); }
    HungShare(const HungShare&) = delete;
    HungShare& operator=(const HungShare&) = delete;

    bool mounted() const { return fd_ >= 0; }
    // A path on the share; nothing is behind it, and asking about it blocks.
    std::filesystem::path file(const std::string& name = "film.mkv") const { return where_ / name; }

    // The server goes away: waiting callers fail with "not connected", the mount is detached.
    void drop() {
        if (fd_ < 0) return;
        ::close(fd_);
        fd_ = -1;
        ::umount2(where_.c_str(), MNT_DETACH);
    }

private:
    std::filesystem::path where_;
    int fd_ = -1;
};

}  // namespace mq::test

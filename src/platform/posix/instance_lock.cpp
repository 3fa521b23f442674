#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace mq::platform {

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& name,
                                            const std::filesystem::path& folder) {
    if (held()) return Outcome::acquired;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const auto path = folder / name;
    // CLOEXEC: a tool started by us must not inherit the lock and keep it after we end.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome::unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? Outcome::held_elsewhere : Outcome::unavailable;
    }
    handle_ = fd;
    return Outcome::acquired;
}

// The file stays in place: deleting it would let a third start lock a fresh file while a
// second start still locks the old one.
void InstanceLock::release() {
    if (!held()) return;
    ::flock(static_cast<int>(handle_), LOCK_UN);
    ::close(static_cast<int>(handle_));
    handle_ = kNone;
}

}  // namespace mq::platform

#pragma once

#include <filesystem>
#include <string>

namespace mq::platform {

// A per-user lock that the operating system releases when the process ends, so a crashed
// instance never leaves a stale guard. Linux: flock on a file in the given folder.
// Windows: a named mutex in the session namespace ("Local\" + name); the folder is unused.
class InstanceLock {
public:
    enum class Outcome {
        acquired,        // this process holds the lock
        held_elsewhere,  // another process of this user holds it
        unavailable,     // the lock could not be set up; the caller decides
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome acquire(const std::string& name, const std::filesystem::path& folder);
    void release();
    bool held() const { return handle_ != kNone; }

private:
    static constexpr long long kNone = -1;
    long long handle_ = kNone;  // file descriptor or HANDLE, by platform
};

}  // namespace mq::platform

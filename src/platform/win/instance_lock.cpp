/*
 * Uses the existence of a named mutex as the instance lock: whoever creates the name holds it
 * until release or destruction closes the handle.
 */
#include "platform/instance_lock.h"

#include <windows.h>

namespace mq::platform {

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::Outcome InstanceLock::acquire(const std::string& name, const std::filesystem::path&) {
    if (held()) return Outcome::acquired;
    // Per session and user: the inbox is per user, so must be the guard.
    const std::wstring full = L"Local\\" + std::wstring(name.begin(), name.end());
    HANDLE h = ::CreateMutexW(nullptr, FALSE, full.c_str());
    // An existing mutex still yields a handle; kept open, it would keep the name alive after the
    // real holder has gone.
    if (h != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(h);
        return Outcome::held_elsewhere;
    }
    // Access denied means the name exists but may not be opened here, so it counts as held.
    if (h == nullptr)
        return ::GetLastError() == ERROR_ACCESS_DENIED ? Outcome::held_elsewhere
                                                       : Outcome::unavailable;
    handle_ = reinterpret_cast<long long>(h);
    return Outcome::acquired;
}

void InstanceLock::release() {
    if (!held()) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    ::ReleaseMutex(h);
    ::CloseHandle(h);
    handle_ = kNone;
}

}  // namespace mq::platform

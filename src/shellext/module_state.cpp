/*
 * Holds the library's process-wide state: the module handle, recorded at process attach and later
 * used to find the library's own path, and two counters that decide about unloading. The counters
 * change only through interlocked calls, so objects may come and go on any thread.
 */
#include "module_state.h"

namespace mq::shellext {
namespace {

HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;

}  // namespace

void recordModule(HMODULE module) {
    g_module = module;
}

std::wstring modulePath() {
    if (g_module == nullptr) {
        return {};
    }
    // Start with 520 units and grow: an install path beyond that must not be cut short.
    std::wstring buffer(520, L'\0');
    // The sizes tried run from 520 by doubling to 33280; the next, 66560, ends the loop with an
    // empty path.
    while (buffer.size() <= 65536) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n =
            GetModuleFileNameW(g_module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {};
        }
        if (n < buffer.size() && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

void objectCreated() {
    InterlockedIncrement(&g_objects);
}

void objectDestroyed() {
    InterlockedDecrement(&g_objects);
}

void lockServer(bool lock) {
    if (lock) {
        InterlockedIncrement(&g_locks);
    } else {
        InterlockedDecrement(&g_locks);
    }
}

bool canUnload() {
    return InterlockedCompareExchange(&g_locks, 0, 0) == 0 &&
           InterlockedCompareExchange(&g_objects, 0, 0) == 0;
}

}  // namespace mq::shellext

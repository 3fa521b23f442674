/*
 * Names, checks and ends processes by id. Each query opens a handle with just the right it needs
 * and closes it before returning; a process that cannot be opened gives nullopt or false.
 */
#include "platform/process_query.h"

#include <windows.h>

#include <filesystem>

#include "platform/utf8_path.h"

namespace mq::platform {

std::optional<std::string> own_process_executable_name(long long pid) {
    if (pid <= 0) return std::nullopt;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return std::nullopt;
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = MAX_PATH * 2;
    std::optional<std::string> name;
    if (::QueryFullProcessImageNameW(h, 0, buffer, &size))
        name = path_to_utf8(std::filesystem::path(std::wstring(buffer, size)).filename());
    ::CloseHandle(h);
    return name;
}

bool terminate_process_by_id(long long pid) {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    // True means the end was set off; the process may still be running down when this returns.
    const bool done = ::TerminateProcess(h, 0) != 0;
    ::CloseHandle(h);
    return done;
}

long long current_process_id() {
    return ::GetCurrentProcessId();
}

bool is_process_alive(long long pid) {
    // A larger id would be cut to 32 bits and hit another process: 4294967300 would become 4.
    if (pid <= 0 || pid > 0xffffffffLL) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    DWORD code = 0;
    // An ended process can still be opened while someone holds a handle to it, so the exit code
    // decides.
    const bool alive = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return alive;
}

}  // namespace mq::platform

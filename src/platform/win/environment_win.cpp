/*
 * Looks up facts about the running program and its user through the Win32 API and the passed
 * environment. executable_mtime builds on executable_path, and wide text from the registry and the
 * locale call goes through to_utf8. A failed lookup comes back as an empty path, string or list,
 * or as nullopt.
 */
#include <sys/stat.h>
#include <windows.h>

#include "platform/environment.h"
#include "platform/utf8_path.h"

namespace mq::platform {

namespace {

std::string to_utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    // With an explicit length no terminator is counted or written, so size is exactly the number
    // of UTF-8 bytes.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

}  // namespace

std::filesystem::path home_dir(const Environment& env) {
    if (auto profile = non_empty(env, "USERPROFILE")) return path_from_utf8(*profile);
    return {};
}

std::filesystem::path executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return {};
        // A length equal to the buffer size means the path was cut, so the buffer doubles (260,
        // 520, ...) and the call is repeated.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::error_code ec;
    auto resolved = std::filesystem::canonical(buffer, ec);
    return ec ? std::filesystem::path(buffer) : resolved;
}

std::optional<std::time_t> executable_mtime() {
    auto path = executable_path();
    if (path.empty()) return std::nullopt;
    struct _stat64 info {};
    if (_wstat64(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::time_t>(info.st_mtime);
}

std::string machine_guid() {
    wchar_t value[256];
    // Counted in bytes, not characters: 256 wide characters are 512. RegGetValueW terminates the
    // string it returns, so to_utf8 may take the plain array.
    DWORD size = sizeof(value);
    LSTATUS status =
        RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                     RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, value, &size);
    if (status != ERROR_SUCCESS) return {};
    return to_utf8(value);
}

std::vector<std::string> locale_names(const Environment& env) {
    (void)env;
    std::vector<std::string> names;
    wchar_t name[LOCALE_NAME_MAX_LENGTH];
    if (GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) > 0) names.push_back(to_utf8(name));
    return names;
}

}  // namespace mq::platform

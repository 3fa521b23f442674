/*
 * Looks up in the registry whether the x64 Visual C++ runtime is marked as installed: false when
 * the key or value is absent, empty when it cannot be read.
 */
#include <windows.h>

#include "platform/vc_runtime.h"

namespace mq::platform {

std::optional<bool> vc_redist_x64_registered() {
    HKEY key = nullptr;
    // The flag selects the 64-bit registry view, even for a 32-bit process.
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\x64", 0,
                            KEY_READ | KEY_WOW64_64KEY, &key);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    if (rc != ERROR_SUCCESS) return std::nullopt;
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    rc =
        RegQueryValueExW(key, L"Installed", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    // Another value type would make `value` meaningless.
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return value == 1;
}

}  // namespace mq::platform

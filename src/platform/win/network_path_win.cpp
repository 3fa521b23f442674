/*
 * Tells by its leading separators or its drive type whether a path is on the network; an exception
 * counts as no.
 */
#include <windows.h>

#include <filesystem>

#include "platform/network_path.h"
#include "platform/utf8_path.h"

namespace mq::platform {

bool is_network_path(const std::string& path) {
    try {
        if (path.empty()) return false;
        if (path.front() == '\\' || path.rfind("//", 0) == 0) return true;
        const std::filesystem::path p = path_from_utf8(path);
        if (!p.has_root_name()) return false;
        // GetDriveTypeW expects a trailing backslash, so "Z:" is asked as "Z:\".
        const std::wstring root = p.root_name().wstring() + L"\\";
        return ::GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
    } catch (...) {
        return false;
    }
}

}  // namespace mq::platform

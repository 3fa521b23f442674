/*
 * Tells whether a path lies on a network file system by looking up its mount in the kernel's mount
 * table; a failure on the way answers false.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/bounded_read.h"
#include "platform/network_path.h"

namespace mq::platform {

bool is_network_path(const std::string& path) {
    try {
        if (path.empty()) return false;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (ec) return false;
        const auto table = read_regular_file("/proc/self/mountinfo", 16u << 20);
        if (!table) return false;
        // Normalised as text only: /mnt/a/../b becomes /mnt/b.
        const auto type = mount_fs_type(*table, absolute.lexically_normal().string());
        return type && is_network_fs_type(*type);
    } catch (...) {
        return false;
    }
}

}  // namespace mq::platform

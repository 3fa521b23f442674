#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/network_path.h"

namespace mq::platform {

bool is_network_path(const std::string& path) {
    try {
        if (path.empty()) return false;
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
        if (ec) return false;
        std::ifstream table("/proc/self/mountinfo");
        if (!table) return false;
        std::ostringstream text;
        text << table.rdbuf();
        const auto type = mount_fs_type(text.str(), absolute.lexically_normal().string());
        return type && is_network_fs_type(*type);
    } catch (...) {
        return false;
    }
}

}  // namespace mq::platform

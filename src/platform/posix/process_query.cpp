#include "platform/process_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

namespace mq::platform {

std::optional<std::string> own_process_executable_name(long long pid) {
    if (pid <= 0) return std::nullopt;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid()) return std::nullopt;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc / "exe", ec);
    if (ec) return std::nullopt;
    return exe.filename().string();
}

bool terminate_process_by_id(long long pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

long long current_process_id() {
    return ::getpid();
}

}  // namespace mq::platform

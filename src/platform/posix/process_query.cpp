/*
 * Answers questions about other processes from kill and /proc, and asks a process to end; a pid of
 * zero or less is refused throughout, because kill would take it as a process group.
 */
#include "platform/process_query.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bounded_read.h"

namespace mq::platform {

std::optional<std::string> own_process_executable_name(long long pid) {
    if (pid <= 0) return std::nullopt;
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    // The folder's owner must be this user, so another user's process gives nullopt, just like a
    // missing one.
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

bool is_process_alive(long long pid) {
    if (pid <= 0 || pid > 0x7fffffff) return false;
    // Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
    // may not be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    // The state is the first letter after the command name in brackets, which may hold blanks.
    const std::string text =
        read_regular_file("/proc/" + std::to_string(pid) + "/stat", 64u << 10).value_or("");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;  // no /proc: kill said it runs
    // A zombie still answers kill, so the state decides: in "42 (my app) Z" the bracket is at 10
    // and the state at 12.
    return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace mq::platform

#include "core/single_instance.h"

#include <cstdlib>

namespace mq::core {
namespace {

constexpr const char* kLockName = "mediqor.lock";
constexpr const char* kMutexName = "Mediqor_SingleInstance";

std::string strip(std::string text, const char* chars) {
    const auto begin = text.find_first_not_of(chars);
    if (begin == std::string::npos) return {};
    const auto end = text.find_last_not_of(chars);
    return text.substr(begin, end - begin + 1);
}

}  // namespace

std::filesystem::path single_instance_lock_folder(const std::filesystem::path& user_data_dir) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::error_code ec;
        if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime);
    }
    return user_data_dir;
}

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path lock_folder) : folder_(std::move(lock_folder)) {}

bool SingleInstanceGuard::acquire_single_instance() {
#ifdef _WIN32
    const std::string name = kMutexName;
#else
    const std::string name = kLockName;
#endif
    return lock_.acquire(name, folder_) != platform::InstanceLock::Outcome::held_elsewhere;
}

void SingleInstanceGuard::release_single_instance() { lock_.release(); }

std::optional<std::string> extract_argv_file_path(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--source-probe") {
            i += 2;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') continue;
        const std::string candidate = strip(strip(arg, " \t\r\n"), "\"");
        if (candidate.empty()) continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(std::filesystem::path(candidate), ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace mq::core

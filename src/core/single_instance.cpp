/*
 * Keeps a second main program of the same user from starting and finds the file to open among the
 * command-line arguments. The guard passes a platform-dependent name and the folder given at
 * construction to the platform's InstanceLock, which holds the lock state itself.
 */
#include "core/single_instance.h"

#include <cstdlib>

#include "core/constants.h"
#include "platform/utf8_path.h"

namespace mq::core {
namespace {

// The guard is per user: the mutex lives in the session namespace under the mutex's own name.
std::string lock_name() {
#ifdef _WIN32
    const std::string_view full = SINGLE_INSTANCE_MUTEX_NAME;
    // Drops the part up to the first backslash, so "Scope\Name" gives "Name". Without a backslash
    // find returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    return std::string(full.substr(full.find('\\') + 1));
#else
    return std::string(SINGLE_INSTANCE_LOCKFILE);
#endif
}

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

SingleInstanceGuard::SingleInstanceGuard(std::filesystem::path lock_folder)
    : folder_(std::move(lock_folder)) {}

bool SingleInstanceGuard::acquire_single_instance() {
    return lock_.acquire(lock_name(), folder_) != platform::InstanceLock::Outcome::held_elsewhere;
}

void SingleInstanceGuard::release_single_instance() {
    lock_.release();
}

std::optional<std::string> extract_argv_file_path(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--source-probe") {
            // Together with the loop's own step this skips three arguments: with the switch at
            // index 0, the next one looked at is index 3.
            i += 2;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') continue;
        // Outer blanks go first, as they would hide the quotes from the second pass; blanks inside
        // the quotes stay.
        const std::string candidate = strip(strip(arg, " \t\r\n"), "\"");
        if (candidate.empty()) continue;
        std::error_code ec;
        if (std::filesystem::is_regular_file(platform::path_from_utf8(candidate), ec))
            return candidate;
    }
    return std::nullopt;
}

}  // namespace mq::core

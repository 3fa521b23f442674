/*
 * Answers questions about the user's and the program's surroundings on POSIX systems: home folder,
 * running executable, machine id and locale. Most answers come from a first source with a
 * fallback, and a failed lookup gives an empty value instead of an error.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <system_error>

#include "platform/environment.h"

namespace mq::platform {

std::filesystem::path home_dir(const Environment& env) {
    if (auto home = non_empty(env, "HOME")) return *home;
    // Asks the user database when HOME gives nothing.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return {};
}

std::filesystem::path executable_path() {
    std::error_code ec;
    // The kernel keeps this link to the running program, so neither argv nor PATH is needed.
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return path;
}

std::optional<std::time_t> executable_mtime() {
    auto path = executable_path();
    if (path.empty()) return std::nullopt;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_mtime;
}

std::string machine_guid() {
    auto guid = machine_guid_from_file("/etc/machine-id");
    if (guid.empty()) guid = machine_guid_from_file("/var/lib/dbus/machine-id");
    return guid;
}

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"
std::string without_encoding(std::string name) {
    auto cut = name.find_first_of(".@");
    if (cut != std::string::npos) name.erase(cut);
    return name;
}

}  // namespace

std::vector<std::string> locale_names(const Environment& env) {
    std::vector<std::string> names;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = non_empty(env, variable)) {
            names.push_back(without_encoding(*value));
            // The order follows the locale rules: LC_ALL beats LC_MESSAGES, which beats LANG.
            break;
        }
    }
    // A null locale only queries the current setting. It may repeat the name found above.
    if (const char* current = std::setlocale(LC_MESSAGES, nullptr); current != nullptr) {
        names.push_back(without_encoding(current));
    }
    return names;
}

}  // namespace mq::platform

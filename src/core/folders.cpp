/*
 * Works out where the program keeps its data, tools and packaged resources, and derives the build
 * date from the executable. Each folder lookup goes through its places in a fixed order and ends
 * in a fallback, so a returned path is no proof that the folder exists. File system queries use
 * the error_code overloads, which report a failure through the code instead of throwing.
 */
#include "core/folders.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "core/constants.h"
#include "core/local_time.h"
#include "platform/utf8_path.h"

namespace mq::core {

namespace fs = std::filesystem;

namespace {

bool is_existing_dir(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A folder named by a variable that is set, not empty and exists.
std::optional<fs::path> existing_dir_from(const platform::Environment& env, const char* variable) {
    auto value = platform::non_empty(env, variable);
    if (!value) return std::nullopt;
    // Variables arrive as UTF-8.
    fs::path dir = platform::path_from_utf8(*value);
    // A variable that points to a missing folder counts as unset, which sends the caller to its
    // next choice.
    if (!is_existing_dir(dir)) return std::nullopt;
    return dir;
}

}  // namespace

fs::path get_runtime_dir() {
    auto exe = platform::executable_path();
    if (exe.empty()) {
        std::error_code ec;
        // Without an executable path the working directory stands in; if that cannot be read
        // either, the result is an empty path.
        return fs::current_path(ec);
    }
    return exe.parent_path();
}

fs::path get_user_data_dir(const platform::Environment& env) {
    if (auto local = existing_dir_from(env, "LOCALAPPDATA")) return *local / APP_NAME;
#ifdef _WIN32
    return platform::home_dir(env) / "AppData" / "Local" / APP_NAME;
#else
    // A relative XDG_DATA_HOME is ignored because it would change meaning with the working
    // directory. Unlike LOCALAPPDATA, the folder need not exist yet.
    if (auto xdg = platform::non_empty(env, "XDG_DATA_HOME");
        xdg && platform::path_from_utf8(*xdg).is_absolute()) {
        return platform::path_from_utf8(*xdg) / APP_NAME;
    }
    return platform::home_dir(env) / ".local" / "share" / APP_NAME;
#endif
}

fs::path get_shared_plugins_dir(const platform::Environment& env) {
    if (auto program_data = existing_dir_from(env, "PROGRAMDATA")) {
        return *program_data / APP_NAME / "tools";
    }
#ifdef _WIN32
    return fs::path("C:/ProgramData/Mediqor/tools");
#else
    return get_user_data_dir(env) / "tools";
#endif
}

fs::path find_resource_dir(const fs::path& runtime_dir, const fs::path& built_from) {
    auto holds_resources = [](const fs::path& dir) {
        return is_existing_dir(dir / LANGUAGE_DIR_NAME) || is_existing_dir(dir / "assets");
    };
    if (holds_resources(runtime_dir)) return runtime_dir;
    // For an executable in /usr/bin this looks below /usr/share.
    fs::path shared = runtime_dir.parent_path() / "share" / "mediqor";
    if (holds_resources(shared)) return shared;
    // Without the empty check, an empty path would make the test look in the working directory.
    if (!built_from.empty() && holds_resources(built_from)) return built_from;
    return runtime_dir;
}

fs::path get_resource_dir() {
#ifdef MQ_BUILT_FROM_DIR
    const fs::path built_from = MQ_BUILT_FROM_DIR;
#else
    const fs::path built_from;
#endif
    return find_resource_dir(get_runtime_dir(), built_from);
}

int build_year_of(std::optional<std::time_t> stamp) {
    // tm_year counts from 1900, so 126 means 2026.
    return local_tm(stamp.value_or(std::time(nullptr))).tm_year + 1900;
}

std::string build_date_of(std::optional<std::time_t> stamp) {
    return fmt::format("{:%d.%m.%Y}", local_tm(stamp.value_or(std::time(nullptr))));
}

int get_build_year() {
    return build_year_of(platform::executable_mtime());
}
std::string get_build_date() {
    return build_date_of(platform::executable_mtime());
}

int app_build_year() {
    // A local static is initialised once, even when several threads call; replacing the executable
    // later does not change the year.
    static const int year = get_build_year();
    return year;
}

const std::string& app_build_date() {
    static const std::string date = get_build_date();
    return date;
}

bool is_same_location(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        // Asks the file system itself; an error here falls through to the comparison by name.
        bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    std::error_code ec_a;
    std::error_code ec_b;
    // weakly_canonical resolves the part that exists and tidies the rest as text, so "data/x/../y"
    // and "data/y" match even when neither x nor y exists.
    auto resolved_a = fs::weakly_canonical(fs::absolute(a, ec_a), ec_a);
    auto resolved_b = fs::weakly_canonical(fs::absolute(b, ec_b), ec_b);
    return !ec_a && !ec_b && resolved_a == resolved_b;
}

std::vector<std::string> asset_candidates(std::string_view name) {
    std::vector<std::string> names{std::string(name)};
    if (name == LOGO_PNG) {
        names.emplace_back(ALT_LOGO_PNG);
        names.emplace_back(ALT_LOGO_PNG_2);
    } else if (name == LOGO_ICO) {
        names.emplace_back(ALT_LOGO_ICO);
    } else if (name == SPLASH_PNG) {
        names.emplace_back(ALT_SPLASH_PNG);
        names.emplace_back(ALT_SPLASH_PNG_2);
    }
    return names;
}

fs::path _resource_path(std::string_view name, const fs::path& resource_dir,
                        const fs::path& base_dir) {
    const fs::path roots[] = {resource_dir / "assets", resource_dir, base_dir / "assets", base_dir};
    // Names form the outer loop, so the requested name in the last root still beats an alternate
    // in the first.
    for (const auto& candidate : asset_candidates(name)) {
        for (const auto& root : roots) {
            fs::path path = root / candidate;
            if (exists_quietly(path)) return path;
        }
    }
    return base_dir / std::string(name);
}

}  // namespace mq::core

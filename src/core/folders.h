#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

// The four folders of the program, build information from the executable, and the asset
// lookup. The folder functions only read the environment and the file system: they never fail
// and never create a folder. The companion program uses the same functions.
namespace mq::core {

// The folder of the running executable, absolute with links resolved.
std::filesystem::path get_runtime_dir();

// Per-user, writable: LOCALAPPDATA/Mediqor when LOCALAPPDATA is set, not empty and an existing
// folder; otherwise AppData/Local/Mediqor in the home folder on Windows and
// XDG_DATA_HOME/Mediqor (default ~/.local/share/Mediqor) elsewhere.
std::filesystem::path get_user_data_dir(
    const platform::Environment& env = platform::process_environment());

// One folder for the tools: PROGRAMDATA/Mediqor/tools when PROGRAMDATA is set, not empty and
// an existing folder; otherwise C:/ProgramData/Mediqor/tools on Windows and the folder "tools"
// in the user data folder elsewhere (a folder that every user writes and runs programs from
// would be unsafe).
std::filesystem::path get_shared_plugins_dir(
    const platform::Environment& env = platform::process_environment());

// The read-only packaged resources ("assets" and "languages"): the runtime folder when it
// holds them, else share/mediqor beside it, else the source tree this was built from.
std::filesystem::path get_resource_dir();
std::filesystem::path find_resource_dir(const std::filesystem::path& runtime_dir,
                                        const std::filesystem::path& built_from);

// Year (local time) and date "%d.%m.%Y" of the executable's time stamp; the current year and
// today when the stamp cannot be read.
int get_build_year();
std::string get_build_date();
int build_year_of(std::optional<std::time_t> stamp);
std::string build_date_of(std::optional<std::time_t> stamp);

// Computed once per process and kept: the {year} placeholder and the splash screen's date.
int app_build_year();
const std::string& app_build_date();

// True when both paths lead to the same file or folder, links and ".." resolved (and case, where
// the file system ignores it); paths that do not exist yet are compared by their resolved names.
bool is_same_location(const std::filesystem::path& a, const std::filesystem::path& b);

// The names tried for an asset: the name itself, then its alternates.
std::vector<std::string> asset_candidates(std::string_view name);

// The first existing asset among assets/ in the resource folder, the resource folder, assets/
// in the user data folder and the user data folder, trying each candidate name in all four
// before the next. Without a hit: `name` in the user data folder (which does not exist).
std::filesystem::path _resource_path(std::string_view name,
                                     const std::filesystem::path& resource_dir,
                                     const std::filesystem::path& base_dir);

}  // namespace mq::core

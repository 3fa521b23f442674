#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"

namespace mq::core {

// Where the per-user lock file lives: $XDG_RUNTIME_DIR when set and existing, else the user
// data folder.
std::filesystem::path single_instance_lock_folder(const std::filesystem::path& user_data_dir);

// Only one main program per user. The lock is held from acquisition to release or process
// end; the operating system drops it with the process, so no stale-lock clean-up exists.
class SingleInstanceGuard {
public:
    explicit SingleInstanceGuard(std::filesystem::path lock_folder);

    // false only when another instance holds the guard; a guard that cannot be set up lets
    // this process run without one.
    bool acquire_single_instance();
    // Safe to call any number of times; never fails.
    void release_single_instance();
    bool held() const { return lock_.held(); }

private:
    std::filesystem::path folder_;
    platform::InstanceLock lock_;
};

// The command-line file: args are the arguments after the program path. Skips
// "--source-probe" with its two values and every other switch; returns the first argument
// (blanks and double quotes removed) that names an existing regular file.
std::optional<std::string> extract_argv_file_path(const std::vector<std::string>& args);

}  // namespace mq::core

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mq::core {

// How the shutdown reaches processes; tests give stand-ins.
struct ProcessControl {
    std::function<std::optional<std::string>(long long pid)>
        executable_name;  // nothing: not ours / gone
    std::function<bool(long long pid)> terminate;
    long long own_pid = 0;
};
ProcessControl system_process_control();

// Ends the companion windows listed in the instances file of the user data folder (only
// processes that still run the companion's executable, never this process) and deletes the file.
// A missing, unreadable or invalid file, or one without instances, is left alone. Never throws.
void kill_peekview_workers(const std::filesystem::path& user_data_dir,
                           const ProcessControl& control = system_process_control());

}  // namespace mq::core

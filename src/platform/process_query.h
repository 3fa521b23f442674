#pragma once

#include <optional>
#include <string>

namespace mq::platform {

// File name of the executable that process `pid` runs, when it belongs to the current user and
// can be queried; nothing otherwise.
std::optional<std::string> own_process_executable_name(long long pid);

// Asks process `pid` to end (SIGTERM; TerminateProcess with exit code 0 on Windows).
bool terminate_process_by_id(long long pid);

long long current_process_id();

}  // namespace mq::platform

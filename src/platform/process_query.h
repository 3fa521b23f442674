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

// True while process `pid` exists and has not ended (a zombie that only waits to be reaped has
// ended). A pid of 0 or less is never alive.
bool is_process_alive(long long pid);

}  // namespace mq::platform

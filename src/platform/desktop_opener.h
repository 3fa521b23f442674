#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "platform/result.h"

namespace mq::platform {

// Hands a folder, a file or an address ("https:", "mailto:", "file:") to the desktop, which
// opens it with the program the user chose for such targets: ShellExecuteW "open" on Windows,
// xdg-open elsewhere. Blocks until the desktop has taken or refused the target, at most `wait`;
// a stop request ends the wait at once. Call it off the GUI thread: a desktop that takes its time
// (a mail program starting up) must not hold up a window.
Status open_on_desktop(const std::string& target, std::chrono::milliseconds wait,
                       std::stop_token stop = {});

}  // namespace mq::platform

#pragma once

#include <string>
#include <string_view>

namespace mq::core {

// Text as the log files hold it: UTF-8, every byte that is not part of a valid UTF-8 sequence
// written as "?" (a Linux file name may hold any bytes). Valid text is returned unchanged.
std::string log_text(std::string_view text);

// A name (file name, path) for the middle of one log line: line feeds, carriage returns, tabs
// and the other control characters are written as the escapes \n, \r, \t and \xNN,
// so a name never splits or forges a log
// line. Backslashes stay as they are (Windows paths); invalid bytes are left for log_text.
std::string log_name(std::string_view name);

}  // namespace mq::core

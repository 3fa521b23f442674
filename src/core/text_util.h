#pragma once

#include <string>
#include <string_view>

namespace mq::core {

// Blanks (space, tab, CR, LF, form feed, vertical tab) removed at both ends.
std::string trimmed(std::string_view text);

// ASCII letters only: tool output, codes and file extensions are ASCII, and a locale-dependent
// mapping would change them on a Turkish system.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

std::string trimmed_lower(std::string_view text);

}  // namespace mq::core

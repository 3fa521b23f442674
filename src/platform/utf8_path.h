#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace mq::platform {

// Paths travel through the program as UTF-8 text (settings, inbox entries, tool paths). A
// `std::filesystem::path` built from plain `std::string` reads it in the process's code page on
// Windows, which mingw's standard library never takes as UTF-8; these two convert through
// `char8_t` and keep every character on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// Where the program writes to a console, the console shows UTF-8 (Windows; elsewhere nothing to
// do). Output into a pipe or file is bytes either way.
void use_utf8_console_output();

}  // namespace mq::platform

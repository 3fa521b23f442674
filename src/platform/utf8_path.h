#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mq::platform {

// Paths travel through the program as UTF-8 text (settings, inbox entries, tool paths). A
// `std::filesystem::path` built from plain `std::string` reads it in the process's code page on
// Windows, which mingw's standard library never takes as UTF-8; these two convert through
// `char8_t` and keep every character on every platform.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

// The program's arguments after its own name, as UTF-8. On Windows `main`'s `argv` holds them in
// the code page, so a file name handed over by the shell with other letters would not name the
// file any more; there they come from the wide command line.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Where the program writes to a console, the console shows UTF-8 (Windows; elsewhere nothing to
// do). Output into a pipe or file is bytes either way.
void use_utf8_console_output();

}  // namespace mq::platform

#pragma once

// The companion's entry: the command line, JSON-only mode and the start of window mode.

#include <functional>
#include <string>
#include <vector>

namespace mq::peekview {

// Exit codes of the companion.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_MEDIAINFO_MISSING = 3;
inline constexpr int EXIT_MEDIAINFO_FAILED = 4;
// Standard output could not be written (a closed pipe): the document did not arrive.
inline constexpr int EXIT_OUTPUT_FAILED = 1;

// What window mode needs from the GUI side; filled by the executable's main.
struct WindowMode {
    // Registers the process; the cascade index, or -1 at the window limit.
    std::function<int()> register_instance;
    std::function<void()> unregister_instance;
    std::function<void()> show_limit_toast;
    // Runs the window until it is gone; the exit code.
    std::function<int(const std::string& path, int cascade_index)> run_window;
};

// `args` holds the arguments after the program name; `program` is the program's own path.
int run_companion(const std::string& program, const std::vector<std::string>& args,
                  const WindowMode& window_mode);

int _run_json_only(const std::string& path);

// True when the argument names an existing regular file (a folder does not count).
bool is_existing_regular_file(const std::string& path);

}  // namespace mq::peekview

#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace mq::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

void use_utf8_console_output() {
#ifdef _WIN32
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // Only a real console: GetConsoleMode fails for pipes and files.
    if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
        SetConsoleOutputCP(CP_UTF8);
    }
#endif
}

}  // namespace mq::platform

/*
 * Converts between UTF-8 text and the system's wide or code-page forms, for paths, program
 * arguments and console output.
 */
#include "platform/utf8_path.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <shellapi.h>
#endif

namespace mq::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        std::vector<std::string> out;
        // Entry 0 is the program's own name.
        for (int i = 1; i < count; ++i) {
            const int length = lstrlenW(wide[i]);
            // The first call only measures. Because the length is passed explicitly, the size has
            // no terminating NUL in it; an empty argument gives 0 and skips the second call but is
            // still added, so later arguments keep their positions.
            std::string text(static_cast<std::size_t>(WideCharToMultiByte(
                                 CP_UTF8, 0, wide[i], length, nullptr, 0, nullptr, nullptr)),
                             '\0');
            if (!text.empty())
                WideCharToMultiByte(CP_UTF8, 0, wide[i], length, text.data(),
                                    static_cast<int>(text.size()), nullptr, nullptr);
            out.push_back(std::move(text));
        }
        // CommandLineToArgvW returns the pointers and the strings in one block, so one LocalFree
        // releases everything.
        LocalFree(wide);
        return out;
    }
#endif
    // Also reached on Windows when the wide command line cannot be split.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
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

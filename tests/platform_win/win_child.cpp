// A child for the Windows process tests. Its arguments are steps, done in order:
//   out N        N lines "line <i>" on standard output
//   err TEXT     TEXT and a line end on standard error
//   burst N      N bytes of 'x' on standard output, then at once the next step
//   sleep MS     sleeps
//   exit CODE    ends with CODE
//   cwd -        the current folder, UTF-8, and a line end on standard output
//   env NAME     the variable's value, UTF-8, and a line end ("<unset>" when not set)
//   write NAME   creates the file NAME (relative to the current folder) holding "written"
//   spawn -      starts a copy of itself that sleeps for a minute, prints "pid <id>" of it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::wstring step = argv[i];
        const std::wstring value = argv[i + 1];
        const int number = std::wcstol(value.c_str(), nullptr, 10);
        if (step == L"out") {
            for (int n = 0; n < number; ++n) std::printf("line %d\n", n);
            std::fflush(stdout);
        } else if (step == L"err") {
            const std::string text = utf8(value) + "\n";
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        } else if (step == L"burst") {
            const std::string chunk(static_cast<std::size_t>(number), 'x');
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
            std::fflush(stdout);
        } else if (step == L"sleep") {
            Sleep(static_cast<DWORD>(number));
        } else if (step == L"exit") {
            std::exit(number);
        } else if (step == L"cwd") {
            wchar_t folder[4096];
            const DWORD n = GetCurrentDirectoryW(4096, folder);
            print_line(utf8(std::wstring(folder, n)));
        } else if (step == L"env") {
            const wchar_t* found = _wgetenv(value.c_str());
            print_line(found != nullptr ? utf8(found) : "<unset>");
        } else if (step == L"write") {
            HANDLE file = CreateFileW(value.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 90;
            DWORD written = 0;
            WriteFile(file, "written", 7, &written, nullptr);
            CloseHandle(file);
        } else if (step == L"spawn") {
            wchar_t self[4096];
            GetModuleFileNameW(nullptr, self, 4096);
            std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60000";
            STARTUPINFOW si{};
            si.cb = sizeof si;
            PROCESS_INFORMATION pi{};
            if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &si, &pi)) {
                return 91;
            }
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            print_line("pid " + std::to_string(pi.dwProcessId));
        }
    }
    return 0;
}

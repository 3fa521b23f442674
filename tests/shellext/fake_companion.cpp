// Stands in for the companion under wine: records the command line it received, as parsed by
// the standard argument parser, in "record_<pid>.txt" beside itself (UTF-16, one argument per
// line, the raw command line first), written under a temporary name and then moved into place.
// windows.h must come first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <string>

int wmain() {
    wchar_t self[4096];
    const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    std::wstring folder(self, n);
    folder.resize(folder.find_last_of(L'\\'));
    std::wstring text = GetCommandLineW();
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        text += L'\n';
        text += argv[i];
    }
    LocalFree(argv);
    const std::wstring name = folder + L"\\record_" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW((name + L".tmp").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
              nullptr);
    CloseHandle(file);
    return MoveFileW((name + L".tmp").c_str(), (name + L".txt").c_str()) ? 0 : 1;
}

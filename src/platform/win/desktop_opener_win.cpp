#include "platform/desktop_opener.h"

// windows.h goes first: the shell headers rely on its types.
#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <fmt/format.h>

namespace mq::platform {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

}  // namespace

// ShellExecuteW returns once the associated program has been started, so neither the wait nor
// the stop has anything left to bound.
Status open_on_desktop(const std::string& target, std::chrono::milliseconds, std::stop_token) {
    const std::wstring wide = widen(target);
    // Shell extensions behind a verb may need COM on the calling thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    HINSTANCE started =
        ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (SUCCEEDED(com)) ::CoUninitialize();
    const auto code = reinterpret_cast<INT_PTR>(started);
    if (code <= 32) {
        return make_error("shell", fmt::format("ShellExecute fehlgeschlagen ({})", code));
    }
    return Ok{};
}

}  // namespace mq::platform

#include "platform/desktop_opener.h"

// windows.h goes first: the shell headers rely on its types.
#include <windows.h>
// clang-format off
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <fmt/format.h>

#include "platform/utf8_path.h"

namespace mq::platform {

// ShellExecuteW returns once the associated program has been started, so neither the wait nor
// the stop has anything left to bound.
Status open_on_desktop(const std::string& target, std::chrono::milliseconds, std::stop_token) {
    // The path conversion is the program's one UTF-8 to UTF-16 step; an address passes it as is.
    const std::wstring wide = path_from_utf8(target).wstring();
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

/*
 * Returns the login name and the computer name as UTF-8, leaving the text empty when Windows does
 * not deliver it.
 */
#include <windows.h>

#include <string>

#include "platform/user_account.h"

namespace mq::platform {

namespace {
// The first call measures, the second converts. `length` excludes the terminator, so none ends up
// in the string.
std::string narrow(const wchar_t* text, int length) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}
}  // namespace

UserAccount current_user_account() {
    UserAccount account;
    wchar_t name[257] = {};
    DWORD length = 257;
    // GetUserNameW counts the terminator in `length`, hence the minus one; GetComputerNameW below
    // does not count it.
    if (GetUserNameW(name, &length) && length > 0)
        account.login = narrow(name, static_cast<int>(length - 1));
    return account;
}

std::string host_name() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &length)) return {};
    return narrow(name, static_cast<int>(length));
}

}  // namespace mq::platform

/*
 * Looks up the current user in the password database, and the machine's host name; a failed lookup
 * gives a default account or an empty string.
 */
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/user_account.h"

namespace mq::platform {

UserAccount current_user_account() {
    UserAccount account;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // `entry` points into this buffer, so its strings must be copied before it goes.
    std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return account;
    if (found->pw_name) account.login = found->pw_name;
    if (found->pw_gecos) {
        // The full name is the first comma-separated field of the comment.
        std::string gecos = found->pw_gecos;
        account.full_name = gecos.substr(0, gecos.find(','));
    }
    return account;
}

std::string host_name() {
    char name[256] = {};
    // The last byte stays zero, so the name is terminated even when cut.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace mq::platform

#pragma once

#include <string>

namespace mq::platform {

// The account the program runs under, as the system's account database names it. Empty texts
// for what cannot be read.
struct UserAccount {
    std::string login;
    std::string full_name;
};
UserAccount current_user_account();

// The computer's network name; empty when it cannot be read.
std::string host_name();

}  // namespace mq::platform

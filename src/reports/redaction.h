#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mq::reports {

// Whose traces a text is cleaned of.
struct RedactionIdentity {
    std::string home;                // the user's home folder
    std::string data_dir;            // the program's user data folder
    std::vector<std::string> names;  // login and user names, the full name
    std::string host;                // the computer's network name
    // The running user's: home folder, data folder, the names from the environment and the
    // account database, the host name.
    static RedactionIdentity current();
};

// The text with personal data (`redact_personal`: home and data folders, user and full names,
// host name, IPv4, IPv6 and MAC addresses) and/or the folder parts of paths (`mask_paths`)
// replaced. With both flags off the text comes back byte for byte. Reads only its arguments.
std::string redact_text(std::string_view text, bool redact_personal, bool mask_paths,
                        const RedactionIdentity& who);
// The same for the running user (identity read at every call).
std::string redact_text(std::string_view text, bool redact_personal, bool mask_paths);

}  // namespace mq::reports

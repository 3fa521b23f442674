#pragma once

#include <filesystem>
#include <string>

#include "platform/result.h"

namespace mq::platform {

// The folder `name` inside `parent` (a shared temporary folder) as this user's own: created
// closed to others (0700); an existing one is taken only when it is a real folder, not a link,
// owned by this user and closed to others. When `name` is taken by something else, `name`, "-"
// and the user id is tried the same way; then an error.
Result<std::filesystem::path> own_private_folder(const std::filesystem::path& parent,
                                                 const std::string& name);

}  // namespace mq::platform

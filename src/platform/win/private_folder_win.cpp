#include "platform/private_folder.h"
#include "platform/utf8_path.h"

namespace mq::platform {

// The temporary folder of a Windows user is the user's own already.
Result<std::filesystem::path> own_private_folder(const std::filesystem::path& parent,
                                                 const std::string& name) {
    std::error_code ec;
    const std::filesystem::path folder = parent / path_from_utf8(name);
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
        return make_error("create_failed", platform::path_to_utf8(folder) + ": " + ec.message());
    return folder;
}

}  // namespace mq::platform

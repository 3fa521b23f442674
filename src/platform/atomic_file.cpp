#include "platform/atomic_file.h"

#include <system_error>

#include "platform/uuid.h"

namespace mq::platform::detail {

namespace fs = std::filesystem;

Result<fs::path> temporary_beside(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return make_error("io", "cannot create folder '" + folder.string() + "': " + ec.message());
    }
    return folder / ("." + target.filename().string() + "." + random_uuid_hex() + ".tmp");
}

}  // namespace mq::platform::detail

#include <windows.h>

#include <fstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/uuid.h"

namespace mq::platform {

namespace fs = std::filesystem;

Status write_file_atomically(const fs::path& target, std::string_view content,
                             const BeforeRenameHook& before_rename) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return make_error("io", "cannot create folder '" + folder.string() + "': " + ec.message());

    const fs::path temporary =
        folder / ("." + target.filename().string() + "." + random_uuid_hex() + ".tmp");
    Status status = Ok{};
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        if (!out) status = make_error("io", "cannot write '" + temporary.string() + "'");
    }
    if (status.ok() && before_rename) status = before_rename(temporary, target);
    if (status.ok() && !MoveFileExW(temporary.c_str(), target.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        status = make_error("io", "cannot replace '" + target.string() + "'");
    }
    if (!status.ok()) fs::remove(temporary, ec);
    return status;
}

}  // namespace mq::platform

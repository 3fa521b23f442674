#include <windows.h>

#include <fstream>
#include <system_error>

#include "platform/atomic_file.h"

namespace mq::platform {

namespace fs = std::filesystem;

Status write_file_atomically(const fs::path& target, std::string_view content,
                             const BeforeRenameHook& before_rename) {
    auto prepared = detail::temporary_beside(target);
    if (!prepared.ok()) return prepared.error();
    const fs::path& temporary = *prepared;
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
    if (!status.ok()) {
        std::error_code ec;
        fs::remove(temporary, ec);
    }
    return status;
}

}  // namespace mq::platform

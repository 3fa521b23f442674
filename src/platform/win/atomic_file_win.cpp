/*
 * Replaces a file by writing the whole content to a temporary file beside it and renaming that
 * over the destination, so a failure before the rename leaves the old content in place. One status
 * runs through all steps, and each step runs only while it is still good.
 */
#include <windows.h>

#include <fstream>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace mq::platform {

namespace fs = std::filesystem;

Status write_file_atomically(const fs::path& target, std::string_view content,
                             const BeforeRenameHook& before_rename) {
    const fs::path destination = detail::write_destination(target);
    auto prepared = detail::temporary_beside(destination);
    if (!prepared.ok()) return prepared.error();
    const fs::path& temporary = *prepared;
    Status status = Ok{};
    {
        // The inner scope closes the stream before the hook and the rename touch the file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Flushing first lets the check below see write errors that buffering would otherwise
        // delay.
        out.flush();
        if (!out)
            status = make_error("io", "cannot write '" + platform::path_to_utf8(temporary) + "'");
    }
    // The replaced file's attributes (read-only, hidden) carry over.
    const DWORD attributes = GetFileAttributesW(destination.c_str());
    if (status.ok() && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        SetFileAttributesW(
            temporary.c_str(),
            attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
    }
    if (status.ok() && before_rename) status = before_rename(temporary, destination);
    if (status.ok() && !MoveFileExW(temporary.c_str(), destination.c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        status = make_error("io", "cannot replace '" + platform::path_to_utf8(destination) + "'");
    }
    if (!status.ok()) {
        // The error code overload keeps a failed removal from throwing and hiding the status that
        // is returned.
        std::error_code ec;
        fs::remove(temporary, ec);
    }
    return status;
}

}  // namespace mq::platform

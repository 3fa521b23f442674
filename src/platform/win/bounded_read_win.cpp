/*
 * Opens regular disk files and reads ranges of them through Win32 handles. open() refuses
 * everything else, records the identity of the file behind the handle and passes the handle to the
 * ReadableFile, whose read_at() takes an explicit offset for each read.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::platform {

namespace fs = std::filesystem;

namespace {

// Closes the handle on the early error returns of open().
struct Handle {
    HANDLE value;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
};

Error windows_error(const char* what, const fs::path& path, DWORD code) {
    // Both codes mean that nothing is there, the second that a folder on the way is absent.
    // Callers can tell this from other failures by the error's kind.
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return make_error(missing ? READ_MISSING : "io", std::string(what) + " '" +
                                                         platform::path_to_utf8(path) +
                                                         "': error " + std::to_string(code));
}

}  // namespace

Result<ReadableFile> ReadableFile::open(const fs::path& path) {
    Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.value == INVALID_HANDLE_VALUE) {
        // Saved first, because the attribute query below may overwrite the thread's last error.
        const DWORD code = GetLastError();
        // A folder cannot be opened as a file at all: say what it is.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return make_error(READ_NOT_REGULAR,
                              "'" + platform::path_to_utf8(path) + "' is not a regular file");
        }
        return windows_error("cannot open", path, code);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // Opening also succeeds for devices and pipes, so the type is asked of the open handle, not of
    // the path, which could name something else by now.
    if (GetFileType(file.value) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.value, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return make_error(READ_NOT_REGULAR,
                          "'" + platform::path_to_utf8(path) + "' is not a regular file");
    }
    FileIdentity identity;
    identity.device = info.dwVolumeSerialNumber;
    // Windows delivers 64-bit values as two 32-bit halves; high 1 and low 5 give 0x100000005.
    identity.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    identity.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
        info.ftLastWriteTime.dwLowDateTime;
    identity.modified_ns = static_cast<std::int64_t>(ticks) * 100;
    // Ownership moves on: the guard now holds the invalid value and closes nothing.
    HANDLE handle = std::exchange(file.value, INVALID_HANDLE_VALUE);
    return ReadableFile(reinterpret_cast<std::intptr_t>(handle), identity, path);
}

void ReadableFile::close() {
    // -1 is INVALID_HANDLE_VALUE as an integer. Setting it afterwards makes a second close() do
    // nothing.
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

Result<std::string> ReadableFile::read_at(std::uint64_t offset, std::size_t count) const {
    std::string content(count, '\0');
    std::size_t filled = 0;
    while (filled < count) {
        OVERLAPPED at{};
        // The position advances with what has arrived, so a short read continues where it stopped.
        const std::uint64_t position = offset + filled;
        at.Offset = static_cast<DWORD>(position & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        // ReadFile takes a 32-bit count; larger requests are read in steps of at most 1 GiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(count - filled, 1u << 30));
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), content.data() + filled, want, &got,
                      &at)) {
            const DWORD error = GetLastError();
            // With an OVERLAPPED offset, reading at or past the end fails with this code. It ends
            // the loop normally.
            if (error == ERROR_HANDLE_EOF) break;
            return windows_error("cannot read", path_, error);
        }
        if (got == 0) break;
        filled += got;
    }
    // A range that reaches past the end returns just the bytes that exist, possibly none.
    content.resize(filled);
    return content;
}

}  // namespace mq::platform

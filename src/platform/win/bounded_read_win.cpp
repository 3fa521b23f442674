#include <windows.h>

#include <algorithm>

#include "platform/bounded_read.h"
#include "platform/utf8_path.h"

namespace mq::platform {

namespace fs = std::filesystem;

namespace {

struct Handle {
    HANDLE value;
    ~Handle() {
        if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
    }
};

Error windows_error(const char* what, const fs::path& path, DWORD code) {
    const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return make_error(missing ? READ_MISSING : "io", std::string(what) + " '" +
                                                         platform::path_to_utf8(path) +
                                                         "': error " + std::to_string(code));
}

}  // namespace

Result<std::string> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    // Sharing everything: a writer renaming a new file into place is never blocked by us.
    Handle file{CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (file.value == INVALID_HANDLE_VALUE) {
        return windows_error("cannot open", path, GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.value) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.value, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return make_error(READ_NOT_REGULAR,
                          "'" + platform::path_to_utf8(path) + "' is not a regular file");
    }
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    auto too_large = [&] {
        return make_error(READ_TOO_LARGE, "'" + platform::path_to_utf8(path) + "' is larger than " +
                                              std::to_string(max_bytes) + " bytes");
    };
    if (size > max_bytes) return too_large();
    std::string content;
    content.resize(static_cast<std::size_t>(size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (filled > max_bytes) return too_large();
            content.resize(std::min(max_bytes + 1, filled * 2 + 4096));
        }
        DWORD got = 0;
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - filled, 1u << 30));
        if (!ReadFile(file.value, content.data() + filled, want, &got, nullptr)) {
            return windows_error("cannot read", path, GetLastError());
        }
        if (got == 0) break;
        filled += got;
    }
    if (filled > max_bytes) return too_large();
    content.resize(filled);
    return content;
}

}  // namespace mq::platform

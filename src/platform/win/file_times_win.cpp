/*
 * Reads a file's creation and last write time in one attribute query and converts both to Unix
 * seconds.
 */
#include <windows.h>

#include "platform/file_times.h"

namespace mq::platform {

namespace {

std::time_t to_unix(const FILETIME& ft) {
    ULARGE_INTEGER value;
    value.LowPart = ft.dwLowDateTime;
    value.HighPart = ft.dwHighDateTime;
    // FILETIME counts 100 ns steps from 1601; the offset moves that to 1970, so 116444736010000000
    // gives 1.
    return static_cast<std::time_t>((value.QuadPart - 116444736000000000ULL) / 10000000ULL);
}

}  // namespace

std::optional<FileTimes> file_times(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    FileTimes times;
    times.created = to_unix(data.ftCreationTime);
    times.modified = to_unix(data.ftLastWriteTime);
    return times;
}

}  // namespace mq::platform

#pragma once

#include <ctime>
#include <filesystem>
#include <optional>

namespace mq::platform {

// Creation (birth) and modification time of a file, seconds since the epoch. The creation time
// is the file system's birth time, never the status-change time; it is nothing where the file
// system keeps none.
struct FileTimes {
    std::optional<std::time_t> created;
    std::time_t modified = 0;
};

// Nothing when the file cannot be read for its times.
std::optional<FileTimes> file_times(const std::filesystem::path& path);

}  // namespace mq::platform

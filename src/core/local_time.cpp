#include "core/local_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace mq::core {

using std::chrono::system_clock;

std::tm local_tm(std::time_t when) {
    std::tm parts{};
#ifdef _WIN32
    localtime_s(&parts, &when);
#else
    localtime_r(&when, &parts);
#endif
    return parts;
}

std::tm local_tm(system_clock::time_point when) {
    return local_tm(system_clock::to_time_t(when));
}

std::string local_datetime(system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S}", local_tm(when));
}

std::string local_datetime() {
    return local_datetime(system_clock::now());
}

std::string local_compact_stamp(system_clock::time_point when) {
    return fmt::format("{:%Y%m%d_%H%M%S}", local_tm(when));
}

std::string local_compact_stamp() {
    return local_compact_stamp(system_clock::now());
}

}  // namespace mq::core

/*
 * Converts time points to local calendar fields and formats them for display, file names and ISO
 * text. The formatters share local_tm, and the overloads without an argument pass in the current
 * time.
 */
#include "core/local_time.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <string_view>

namespace mq::core {

using std::chrono::system_clock;

std::tm local_tm(std::time_t when) {
    std::tm parts{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order. Both fill our own struct, unlike
    // std::localtime, whose result is shared.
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

std::string local_iso_offset(system_clock::time_point when) {
    std::tm parts = local_tm(when);
    // %z gives "+0200"; the colon form is the one the files carry.
    const std::string zone = fmt::format("{:%z}", parts);
    std::string text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", parts);
    // "+0200" is split after three characters into "+02" and "00", giving "+02:00". A zone text of
    // another length is appended unchanged.
    if (zone.size() == 5) return fmt::format("{}{}:{}", text, zone.substr(0, 3), zone.substr(3));
    return text + zone;
}

std::string local_iso_offset() {
    return local_iso_offset(system_clock::now());
}

std::string local_iso_date(system_clock::time_point when) {
    return fmt::format("{:%Y-%m-%d}", local_tm(when));
}

}  // namespace mq::core

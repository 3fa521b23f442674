/*
 * Shortens file names to the limit of a folder's file system without splitting a character.
 * Lengths are counted in the unit the limit uses: UTF-16 units on Windows, bytes elsewhere.
 */
#include "platform/file_name_fit.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace mq::platform {

namespace {

// Bytes of the UTF-8 sequence that `lead` starts (1 for a stray continuation byte).
std::size_t sequence_length(unsigned char lead) {
    // Tested from the highest down, since a lead byte of 0xF0 also passes the lower bounds.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

std::size_t units_of_sequence(std::size_t bytes) {
#ifdef _WIN32
    return bytes == 4 ? 2 : 1;  // outside the basic plane: a surrogate pair
#else
    return bytes;
#endif
}

}  // namespace

std::size_t file_name_limit(const std::filesystem::path& folder) {
    constexpr std::size_t fallback = 255;
#ifdef _WIN32
    (void)folder;
    return fallback;
#else
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    // pathconf gives -1 on an error or when there is no limit; both take the fallback.
    return limit > 0 ? static_cast<std::size_t>(limit) : fallback;
#endif
}

std::size_t file_name_units(std::string_view name) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(name[i]));
        units += units_of_sequence(n);
        // May step past the end when the last sequence is incomplete; its full length is counted.
        i += n;
    }
    return units;
}

// Only the head is cut. In bytes, "résumé" (8) with ".json" (5) and limit 10 leaves room for 5 and
// gives "résu.json". A tail that alone reaches the limit is returned with the whole head, so that
// result can exceed the limit.
std::string fit_file_name(std::string_view head, std::string_view tail, std::size_t limit) {
    const std::size_t tail_units = file_name_units(tail);
    if (file_name_units(head) + tail_units <= limit || tail_units >= limit)
        return std::string(head) + std::string(tail);
    const std::size_t room = limit - tail_units;
    std::size_t units = 0;
    std::size_t end = 0;
    while (end < head.size()) {
        const std::size_t n = sequence_length(static_cast<unsigned char>(head[end]));
        // Also drops an incomplete sequence at the end of the head.
        if (end + n > head.size() || units + units_of_sequence(n) > room) break;
        units += units_of_sequence(n);
        end += n;
    }
    return std::string(head.substr(0, end)) + std::string(tail);
}

}  // namespace mq::platform

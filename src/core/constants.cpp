/*
 * Lower-cases a copy of the name and compares it whole with the raw video list, so "YUY2" matches
 * but "yuv420p" does not.
 */
#include "core/constants.h"

#include <algorithm>
#include <string>

namespace mq::core {

bool is_raw_video_format(std::string_view format_name) {
    std::string lower(format_name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(_MI_RAW_VIDEO_FORMATS.begin(), _MI_RAW_VIDEO_FORMATS.end(), lower) !=
           _MI_RAW_VIDEO_FORMATS.end();
}

}  // namespace mq::core

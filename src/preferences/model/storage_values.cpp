/*
 * Holds the number rules of the storage tab and the size rule of the settings window as plain
 * functions without Qt or shared state.
 */
#include "preferences/model/storage_values.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace mq::preferences {

std::int64_t closest_option(std::int64_t value, std::span<const std::int64_t> options) {
    if (value <= 0 || options.empty()) return 0;
    std::int64_t best = options.front();
    // Strictly smaller, so a tie keeps the earlier option: 75 lies 25 from both 50 and 100 and
    // gives 50.
    for (const std::int64_t option : options)
        if (std::llabs(option - value) < std::llabs(best - value)) best = option;
    return best;
}

std::string format_bytes(std::int64_t n) {
    n = std::max<std::int64_t>(n, 0);
    const double d = static_cast<double>(n);
    // The unit is chosen before rounding, so 1,048,575 bytes still show as "1024.0 KB".
    if (n < 1024) return fmt::format("{} B", n);
    if (n < 1'048'576) return fmt::format("{:.1f} KB", d / 1024);
    if (n < 1'073'741'824) return fmt::format("{:.1f} MB", d / 1'048'576);
    return fmt::format("{:.2f} GB", d / 1'073'741'824);
}

DialogSize settings_dialog_size(int requested_width, int requested_height, int screen_width,
                                int screen_height) {
    DialogSize size;
    const int width = std::max(requested_width, 760);
    // A request of 700 x 900 on an 800 x 600 screen gives 720 x 520, and the cut height makes the
    // window resizable vertically.
    size.width = std::min(width, std::max(680, screen_width - 80));
    size.height = std::min(requested_height, std::max(400, screen_height - 80));
    size.min_width = std::min(size.width, 680);
    size.min_height = 400;
    size.height_resizable = size.height < requested_height;
    return size;
}

}  // namespace mq::preferences

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace mq::preferences {

// The choices the storage tab offers for each area; the extra last entry (keep all, unlimited)
// is stored as -1.
inline constexpr std::array<std::int64_t, 4> FFMPEG_KEEP_OPTIONS = {1, 2, 5, 10};
inline constexpr std::array<std::int64_t, 5> PREVIEW_MB_OPTIONS = {50, 100, 200, 500, 1000};
inline constexpr std::array<std::int64_t, 4> HANGS_KEEP_OPTIONS = {5, 10, 20, 50};

// 0 for a value of 0 or less (the keep-all or unlimited entry); otherwise the option nearest to
// `value`, the earlier (smaller) one on a tie.
std::int64_t closest_option(std::int64_t value, std::span<const std::int64_t> options);

// "512 B", "1.5 KB", "200.0 MB", "1.25 GB": a point as decimal separator in every language;
// negatives count as 0.
std::string format_bytes(std::int64_t n);

// The settings dialog's size on a screen: at least 760 px wide but within the screen less
// 80 px (never below 680 px), at most the screen height less 80 px (never below 400 px) high.
struct DialogSize {
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 400;
    bool height_resizable = false;  // only when the content is cut
};
DialogSize settings_dialog_size(int requested_width, int requested_height, int screen_width,
                                int screen_height);

}  // namespace mq::preferences

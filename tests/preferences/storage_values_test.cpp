/*
 * Pins down the value rules behind the storage tab and the dialog size with fixed inputs and
 * results. The functions are called directly, without a window or stored settings, and the tests
 * share no state.
 */
#include "preferences/model/storage_values.h"

#include <gtest/gtest.h>

using namespace mq::preferences;

TEST(StorageValues, ClosestOptionAndTies) {
    struct Case {
        std::int64_t value;
        std::span<const std::int64_t> options;
        std::int64_t want;
    };
    // A tie goes to the smaller option: 15 is 5 away from both 10 and 20 and gives 10. A negative
    // value ends at 0.
    const std::vector<Case> cases = {
        {7, FFMPEG_KEEP_OPTIONS, 5},      {150, PREVIEW_MB_OPTIONS, 100},
        {3000, PREVIEW_MB_OPTIONS, 1000}, {0, HANGS_KEEP_OPTIONS, 0},
        {-1, FFMPEG_KEEP_OPTIONS, 0},     {15, HANGS_KEEP_OPTIONS, 10},
        {1, FFMPEG_KEEP_OPTIONS, 1},      {35, HANGS_KEEP_OPTIONS, 20},
    };
    for (const auto& c : cases) EXPECT_EQ(closest_option(c.value, c.options), c.want) << c.value;
}

// Units step by 1024, so 1536 gives 1.5 KB. Gigabytes get two decimals, and negative sizes read as
// zero.
TEST(StorageValues, ByteTexts) {
    EXPECT_EQ(format_bytes(-5), "0 B");
    EXPECT_EQ(format_bytes(1023), "1023 B");
    EXPECT_EQ(format_bytes(1536), "1.5 KB");
    EXPECT_EQ(format_bytes(1'572'864), "1.5 MB");
    EXPECT_EQ(format_bytes(1'073'741'824), "1.00 GB");
}

TEST(StorageValues, DialogSizeRules) {
    // 1366 x 768: a tall dialog is cut to 688 px and only then resizable in height.
    auto s = settings_dialog_size(700, 900, 1366, 768);
    EXPECT_EQ(s.width, 760);
    EXPECT_EQ(s.height, 688);
    EXPECT_TRUE(s.height_resizable);
    EXPECT_EQ(s.min_width, 680);
    s = settings_dialog_size(900, 600, 1366, 768);
    EXPECT_EQ(s.width, 900);
    EXPECT_EQ(s.height, 600);
    EXPECT_FALSE(s.height_resizable);
    // A small screen: never narrower than 680 px or lower than 400 px.
    s = settings_dialog_size(700, 900, 640, 420);
    EXPECT_EQ(s.width, 680);
    EXPECT_EQ(s.height, 400);
    EXPECT_EQ(s.min_width, 680);
}

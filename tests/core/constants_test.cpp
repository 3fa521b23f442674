/*
 * Pins the application title, the file filter texts and the check for raw video format names, so
 * that an accidental edit shows up as a failing test.
 */
#include "core/constants.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace mq::core {
namespace {

TEST(Constants, TitleIsNameAndVersion) {
    EXPECT_EQ(APP_TITLE, std::string(APP_NAME) + " " + std::string(APP_VERSION));
}

TEST(Constants, VideoFilterHasThirtySingleBlankSeparatedPatterns) {
    ASSERT_EQ(VIDEO_EXTENSIONS[0].label, "Videodateien");
    ASSERT_EQ(VIDEO_EXTENSIONS[1].label, "Alle Dateien");
#ifdef _WIN32
    EXPECT_EQ(VIDEO_EXTENSIONS[1].patterns, "*.*");
#else
    EXPECT_EQ(VIDEO_EXTENSIONS[1].patterns, "*") << "files without a dot are files too";
#endif
    const std::string patterns(VIDEO_EXTENSIONS[0].patterns);
    EXPECT_EQ(patterns.find("  "), std::string::npos);
    std::istringstream words(patterns);
    int count = 0;
    // rfind from position 0 can match at the start alone, so this asks whether the word begins
    // with "*.". Two patterns run together without a blank would lower the count.
    for (std::string word; words >> word; ++count) EXPECT_EQ(word.rfind("*.", 0), 0u) << word;
    EXPECT_EQ(count, 30);
}

TEST(Constants, RawVideoFormatsMatchWholeNamesInAnyCase) {
    struct Case {
        const char* name;
        bool raw;
    };
    // "yuv4" is rejected although it begins with the raw name "yuv", and "rgb " fails with its
    // trailing blank.
    const Case cases[] = {{"yuv", true}, {"YUY2", true},  {"v210", true}, {"yuv4", false},
                          {"nv", false}, {"rgb ", false}, {"", false},    {"AVC", false}};
    for (const auto& c : cases) EXPECT_EQ(is_raw_video_format(c.name), c.raw) << c.name;
}

}  // namespace
}  // namespace mq::core

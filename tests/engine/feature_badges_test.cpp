/*
 * Checks which badges are derived from video size, HDR type, sound format and stream tags, and in
 * which order they appear. Most tests are tables of inputs with the expected result, and labels()
 * folds a badge list into one string so that order, text and the premium star are compared at
 * once. The single-label helpers are tested apart from the full list, which narrows down where a
 * failure comes from.
 */
#include "engine/feature_badges.h"

#include <gtest/gtest.h>

namespace mq::engine {
namespace {

std::string labels(const std::vector<BadgeSpec>& badges) {
    std::string out;
    for (const auto& b : badges) out += (out.empty() ? "" : ",") + b.label + (b.premium ? "*" : "");
    return out;
}

TEST(FeatureBadges, BadgeListInFixedOrder) {
    struct Case {
        // Height comes before width, matching the argument order of the call below.
        std::optional<long long> h, w;
        std::optional<std::string> hdr;
        std::string immersive, layout;
        std::optional<long long> channels;
        bool ad;
        std::string expected;
    };
    // An immersive format takes the place of the channel badge: the first row has 8 channels and
    // "7.1" but expects only ATMOS. SDR adds no badge, and the last row shows that unknown input
    // gives an empty list.
    const std::vector<Case> cases = {
        {2160, 3840, "HDR10", " (Atmos)", "7.1", 8, false, "4K UHD,HDR10*,ATMOS*"},
        {1080, 1920, "SDR", "", "5.1(side)", 6, false, "FULL HD,5.1"},
        {1080, 1920, "Dolby Vision dvhe.08.06", " (DTS:X)", "", 2, true,
         "FULL HD,DOLBY VISION*,DTS:X*,AD*"},
        {1080, 1920, "HDR10+", "", "", std::nullopt, false, "FULL HD,HDR10+*"},
        {std::nullopt, std::nullopt, std::nullopt, "", "stereo", 2, false, "STEREO"},
        {576, 720, "HLG", "", "2.1", 3, false, "SD,HLG*,3.0"},
        {std::nullopt, std::nullopt, std::nullopt, "", "", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labels(_compute_feature_badges(c.h, c.w, c.hdr, c.immersive, c.layout, c.channels,
                                                 c.ad)),
                  c.expected);
    }
}

TEST(FeatureBadges, Labels) {
    EXPECT_EQ(_badge_hdr_label(std::nullopt), std::nullopt);
    // SDR is known but still has no label, just like an absent value.
    EXPECT_EQ(_badge_hdr_label("SDR"), std::nullopt);
    EXPECT_EQ(_badge_immersive_label("dtsx"), "DTS:X");
    EXPECT_EQ(_badge_immersive_label(""), std::nullopt);
    // Neither input wins outright. A count of 2 gives STEREO even against "5.1(side)", while "7.1"
    // holds against a count of 6. Three channels read "3.0" although the layout says "2.1", and a
    // count of 0 is treated as unknown.
    const std::vector<std::tuple<std::string, std::optional<long long>, std::optional<std::string>>>
        channels = {{"5.1(side)", 2, "STEREO"},
                    {"", 6, "5.1"},
                    {"5.1(side)", std::nullopt, "5.1"},
                    {"mono", std::nullopt, "MONO"},
                    {"7.1", 6, "7.1"},
                    {"2.1", 3, "3.0"},
                    {"", 0, std::nullopt},
                    {"", std::nullopt, std::nullopt}};
    for (const auto& [layout, count, label] : channels) {
        EXPECT_EQ(_badge_channel_label(layout, count), label) << layout;
    }
}

TEST(FeatureBadges, AudioDescription) {
    const auto titled = [](const std::string& title) {
        return json::array({{{"codec_type", "audio"}, {"tags", {{"title", title}}}}});
    };
    for (const char* yes :
         {"Deutsch (AD)", "Englisch - AD", "Audiodeskription", "Audio Description", "ad.eng"}) {
        EXPECT_TRUE(_streams_have_audio_description(titled(yes))) << yes;
    }
    // "Adventure" and "Made" contain the letters "ad" inside a word, which must not count;
    // "ad.eng" above shows that a dot ends the word.
    for (const char* no : {"Adventure", "Deutsch", "Made", ""}) {
        EXPECT_FALSE(_streams_have_audio_description(titled(no))) << no;
    }
    // The visual_impaired flag is enough by itself: the stream carrying it has neither a title nor
    // a codec type.
    EXPECT_TRUE(_streams_have_audio_description(
        json::array({{{"codec_type", "audio"}}, {{"disposition", {{"visual_impaired", 1}}}}})));
    EXPECT_FALSE(_streams_have_audio_description(nullptr));
}

TEST(FeatureBadges, MetaBadges) {
    // The second badge follows from width divided by height: 1920/800 = 2.4 is Cinemascope,
    // 2520/1200 = 2.1 is 21:9, and a square picture gets none. Null, text or zero sizes give no
    // badges at all, not even the size.
    const std::vector<std::tuple<json, json, std::string>> cases = {
        {1920, 1080, "1920×1080,16:9"},
        {1920, 800, "1920×800,Cinemascope"},
        {2520, 1200, "2520×1200,21:9"},
        {640, 480, "640×480,4:3"},
        {1080, 1920, "1080×1920,Vertikal"},
        {1000, 1000, "1000×1000"},
        {nullptr, 1080, ""},
        {"abc", 1080, ""},
        {0, 0, ""},
    };
    for (const auto& [w, h, expected] : cases) {
        EXPECT_EQ(labels(_compute_meta_badges(w, h)), expected) << w << "x" << h;
    }
    // Compares the dumped text, so the key order within each badge is fixed too.
    EXPECT_EQ(to_json(_compute_meta_badges(1920, 1080)).dump(),
              R"([{"label":"1920×1080","premium":false},{"label":"16:9","premium":false}])");
}

}  // namespace
}  // namespace mq::engine

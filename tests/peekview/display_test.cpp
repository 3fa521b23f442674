// What the window shows of a record: badges, row texts, the badge strip and the orb.

#include <gtest/gtest.h>

#include "peekview/display_format.h"
#include "peekview/peekview_images.h"

namespace mq::peekview {
namespace {

TEST(PeekviewBadges, ResolutionAndChannelLabels) {
    // A zero height gives no class even beside a width of 1920. The names keep mixed case here,
    // while the badge made from "Full HD" reads "FULL HD".
    const std::tuple<long long, long long, std::optional<std::string>> sizes[] = {
        {7680, 4320, "8K"}, {3840, 2160, "4K UHD"},  {2704, 1520, "2.7K"},
        {2560, 1440, "2K"}, {1920, 1080, "Full HD"}, {1280, 720, "HD"},
        {640, 360, "SD"},   {1920, 0, std::nullopt},
    };
    for (const auto& [w, h, cls] : sizes)
        EXPECT_EQ(_pv_resolution_class(w, h), cls) << w << "x" << h;
    EXPECT_EQ(_pv_resolution_class(1920, std::nullopt), std::nullopt);

    // Ten channels share the "7.1" of eight, and zero channels give no label at all.
    const std::pair<long long, std::optional<std::string>> channels[] = {
        {1, "MONO"}, {2, "STEREO"}, {3, "3.0"},       {6, "5.1"},
        {8, "7.1"},  {10, "7.1"},   {0, std::nullopt}};
    for (const auto& [n, label] : channels) EXPECT_EQ(_pv_channel_label(n), label) << n;
}

TEST(PeekviewBadges, ImmersiveAudioReplacesTheChannelBadge) {
    // Badges come in the order resolution, HDR, audio. Eight channels alone would read "7.1", but
    // the immersive name takes that place, so the count stays at three.
    const Json atmos = {{"video", {{"width", 3840}, {"height", 2160}, {"hdr", "HDR10"}}},
                        {"audio", {{"channels", 8}, {"immersive", "ATMOS"}}}};
    const auto badges = _pv_compute_badges(atmos);
    ASSERT_EQ(badges.size(), 3u);
    EXPECT_EQ(badges[0].label, "4K UHD");
    EXPECT_FALSE(badges[0].premium);
    EXPECT_EQ(badges[1].label, "HDR10");
    EXPECT_TRUE(badges[1].premium);
    EXPECT_EQ(badges[2].label, "ATMOS");
    EXPECT_TRUE(badges[2].premium);

    // Null for hdr and immersive means absent: no HDR badge appears, and the audio badge falls
    // back to the channel count.
    const Json plain = {{"video", {{"width", 1920}, {"height", 1080}, {"hdr", nullptr}}},
                        {"audio", {{"channels", 6}, {"immersive", nullptr}}}};
    const auto two = _pv_compute_badges(plain);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].label, "FULL HD");
    EXPECT_EQ(two[1].label, "5.1");
    EXPECT_TRUE(_pv_compute_badges({{"video", nullptr}, {"audio", nullptr}}).empty());
}

TEST(PeekviewRows, DurationsSizesAndLines) {
    // Seconds are rounded before they are split, so 59.5 becomes 60 and reads "01:00". The dash
    // for zero depends on the unrounded value: 0.4 rounds to 0 yet gives "00:00".
    EXPECT_EQ(_format_duration(59.5), "01:00");
    EXPECT_EQ(_format_duration(0.4), "00:00");
    EXPECT_EQ(_format_duration(3725), "01:02:05");
    EXPECT_EQ(_format_duration(2.5), "00:02");  // half to even
    EXPECT_EQ(_format_duration(0), "—");
    EXPECT_EQ(_format_duration(std::nullopt), "—");

    // The unit is picked before rounding: 1048575 is one byte short of 1 MB, so it stays in KB,
    // and 1023.999 rounds to "1024 KB".
    EXPECT_EQ(_format_size(1048575), "1024 KB");
    EXPECT_EQ(_format_size(1024), "1 KB");
    EXPECT_EQ(_format_size(1023), "1023 B");
    EXPECT_EQ(_format_size(1572864), "1.5 MB");
    EXPECT_EQ(_format_size(2147483648LL), "2 GB");
    EXPECT_EQ(_format_size(0), "");

    // An unknown duration keeps its place as a dash, while an unknown size goes away together with
    // the separator.
    EXPECT_EQ(_format_duration_line({{"duration_seconds", nullptr}}, {{"size_bytes", 2048}}),
              "— · 2 KB");
    EXPECT_EQ(_format_duration_line({{"duration_seconds", 61.0}}, {{"size_bytes", nullptr}}),
              "01:01");
    EXPECT_EQ(_format_container_line({{"format", nullptr}}), "—");

    // A rate very near a whole number is shown as that number: 23.976 is 0.024 off 24 and is
    // rounded, 59.94 is 0.06 off 60 and keeps two decimals.
    const std::pair<double, std::string> rates[] = {
        {23.976, "24 fps"}, {59.94, "59,94 fps"}, {25.0, "25 fps"}, {12.5, "12,50 fps"}};
    for (const auto& [rate, text] : rates)
        EXPECT_EQ(_format_video_line({{"framerate", rate}}), text) << rate;
    EXPECT_EQ(_format_video_line({{"codec", "AVC"},
                                  {"width", 1920},
                                  {"height", 1080},
                                  {"framerate", 25.0},
                                  {"bitrate_kbps", 4500}}),
              "AVC · 1920×1080 · 25 fps · 4500 Kbit/s");
    EXPECT_EQ(_format_video_line({{"width", 1920}, {"height", 0}}), "—");
    EXPECT_EQ(_format_video_line(nullptr), "—");

    EXPECT_EQ(_format_audio_line(
                  {{"codec", "AAC"}, {"channels", 2}, {"bitrate_kbps", 128}, {"language", "de"}},
                  "{n} channels"),
              "AAC · Stereo · 128 Kbit/s · de");
    // The template serves counts without a name of their own: 6 replaces {n}, while 1 and 2 become
    // "Mono" and "Stereo" whatever it says.
    EXPECT_EQ(_format_audio_line({{"channels", 6}}, "{n} Kanäle"), "6 Kanäle");
    EXPECT_EQ(_format_audio_line({{"channels", 1}}, "x"), "Mono");
    EXPECT_EQ(_format_audio_line(Json::object(), "x"), "—");
}

TEST(PeekviewImages, StripIsNineteenPixelsHighAndSurvivesAMissingFont) {
    const std::vector<BadgeSpec> specs{{"FULL HD", false}, {"HDR10", true}};
    const QImage strip =
        _pv_render_badge_strip(specs, "plex", QColor("#282828"), "/no/such/font.otf");
    ASSERT_FALSE(strip.isNull());
    EXPECT_EQ(strip.height(), 19);
    // Text width depends on the font in use, so the width has just a lower bound while the height
    // is exact.
    EXPECT_GT(strip.width(), 60);
    // The premium badge is filled with the accent colour somewhere in its middle.
    bool accent_seen = false;
    // The premium badge is the second one, so the scan covers the right half, along the middle row
    // of the 19. One matching pixel is enough, since the label's text may cover others.
    for (int x = strip.width() / 2; x < strip.width(); ++x) {
        const QColor c = strip.pixelColor(x, 9);
        if (std::abs(c.red() - 0xcc) < 8 && std::abs(c.green() - 0x7b) < 8) accent_seen = true;
    }
    EXPECT_TRUE(accent_seen);
    EXPECT_TRUE(_pv_render_badge_strip({}, "plex", QColor("#282828"), {}).isNull());
}

TEST(PeekviewImages, OrbIsOpaqueOnTheBackground) {
    const OrbColors ok = ORB_COLORS("ok");
    EXPECT_EQ(ok.fill, QColor("#25b15f"));
    // An unknown state gets the grey fill instead of failing.
    EXPECT_EQ(ORB_COLORS("something").fill, QColor("#d8d8d8"));
    const QImage orb = _render_orb_image(ok.fill, ok.outline, 28, QColor("#0c1f38"));
    ASSERT_EQ(orb.size(), QSize(28, 28));
    EXPECT_FALSE(orb.hasAlphaChannel());
    // The corner lies outside the circle, so it must already hold the background colour; the image
    // has no alpha to blend later.
    EXPECT_EQ(orb.pixelColor(0, 0), QColor("#0c1f38"));
    const QColor centre = orb.pixelColor(14, 16);
    EXPECT_GT(centre.green(), centre.red());
}

}  // namespace
}  // namespace mq::peekview

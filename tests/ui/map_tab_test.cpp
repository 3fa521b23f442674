// The map tab: defaults, the format ID around its dot, quality rows and shortened lists.

#include "ui/map/map_tab.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace mq::ui {
namespace {

std::string key_text(std::string_view key) {
    return "[" + std::string(key) + "]";
}

struct Tab {
    QWidget page;
    MapTab tab{key_text, {}};
    Tab() { tab._build_map_tab(&page); }
    QLabel* label(const char* name) { return page.findChild<QLabel*>(QString::fromLatin1(name)); }
    std::string text(const char* name) { return label(name)->text().toStdString(); }
};

TEST(MapTab, EmptyRecordShowsTheDefaultsWithoutDots) {
    Tab t;
    EXPECT_EQ(t.text("map_class_label"), "[no_data]");
    EXPECT_TRUE(t.tab.current_map_data().empty());
    t.tab._set_map_data(nlohmann::ordered_json::object());
    EXPECT_EQ(t.tab.current_map_data().size(), 14u);
    EXPECT_EQ(t.text("map_audio_subtitles_label"), "[subtitles_none]");
    EXPECT_EQ(t.text("map_format_id_pre_label"), "[no_data]");
    EXPECT_EQ(t.text("map_format_id_post_label"), "");
    EXPECT_TRUE(t.label("map_format_id_canvas")->pixmap().isNull());
    EXPECT_TRUE(t.label("map_video_quality_dot")->pixmap().isNull());
}

TEST(MapTab, FormatIdSplitsAroundTheDotAndQualityRowsLoseTheirEmoji) {
    Tab t;
    t.tab._set_map_data({{"format_id_no_ampel", "1080p ▭ AVC | AAC"},
                         {"format_id_ampel", "🟢"},
                         {"video_quality", "🟢 gut"},
                         {"audio_quality", "kein Emoji"}});
    EXPECT_EQ(t.text("map_format_id_pre_label"), "1080p ▭ AVC");
    EXPECT_EQ(t.text("map_format_id_post_label"), " | AAC");
    EXPECT_FALSE(t.label("map_format_id_canvas")->pixmap().isNull());
    EXPECT_EQ(t.text("map_video_quality_text"), "gut");
    EXPECT_FALSE(t.label("map_video_quality_dot")->pixmap().isNull());
    EXPECT_EQ(t.text("map_audio_quality_text"), "kein Emoji");
    EXPECT_TRUE(t.label("map_audio_quality_dot")->pixmap().isNull());
}

TEST(MapTab, LongListsAreShortenedWithTheFullListAsTooltip) {
    const QString fits = "2 — DEU, ENG";
    EXPECT_EQ(MapTab::_truncate_comma_list(fits), std::make_pair(fits, false));
    QStringList many{"9 — DEU"};
    for (int i = 0; i < 30; ++i) many << "ENG";
    const QString list = many.join(", ");
    const auto [shown, cut] = MapTab::_truncate_comma_list(list);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(shown.endsWith(", …"));
    EXPECT_TRUE(list.startsWith(shown.left(shown.size() - 3)));
    const QString lone(120, QChar('W'));
    EXPECT_EQ(MapTab::_truncate_comma_list(lone), std::make_pair(lone, true));

    Tab t;
    t.tab._set_map_data({{"tracks_audio", list.toStdString()}});
    EXPECT_EQ(t.label("map_audio_tracks_label")->text(), shown);
}

}  // namespace
}  // namespace mq::ui

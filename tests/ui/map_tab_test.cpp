// The map tab: defaults, the format ID around its dot, quality rows, shortened lists, and the
// rows' look: every value starts at one x, the stripes alternate in the design's colours.

#include "ui/map/map_tab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "support/controller_fakes.h"
#include "ui/kit/zebra_palette.h"

namespace mq::ui {
namespace {

// Logs one word per action, so a test can compare which actions ran and in what order.
class RecordingActions : public MapTabActions {
public:
    void map_anzeigen() override { calls.push_back("show"); }
    void map_speichern() override { calls.push_back("save"); }
    void show_legend_window() override { calls.push_back("legend"); }
    std::vector<std::string> calls;
};

// The tab gets the texts and actions when it is constructed, so they are declared before it. The
// page comes first and is destroyed last, which keeps the built widgets in place until the tab is
// gone. Tests reach those widgets through the page by object name.
struct Tab {
    QWidget page;
    test::BracketedKeyTexts texts;
    RecordingActions actions;
    MapTab tab{texts, actions};
    Tab() { tab._build_map_tab(&page); }
    QLabel* label(const char* name) { return page.findChild<QLabel*>(QString::fromLatin1(name)); }
    // Only for names that exist: label gives null for an unknown one, and it is dereferenced here.
    std::string text(const char* name) { return label(name)->text().toStdString(); }
};

TEST(MapTab, ButtonsRunTheirActionsInTitledBoxes) {
    Tab t;
    for (const char* name : {"map_save_pdf_button", "map_legend_button", "map_show_pdf_button"}) {
        auto* button = t.page.findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // The log follows the order of the clicks, so it also shows that no two buttons have swapped
    // their actions.
    EXPECT_EQ(t.actions.calls, (std::vector<std::string>{"save", "legend", "show"}));
    EXPECT_EQ(t.page.findChild<QPushButton*>("map_show_pdf_button")->text(), "[map_show_pdf]");
    auto* video = t.page.findChild<QGroupBox*>("map_video_box");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->title(), "[box_video]");
    EXPECT_EQ(t.page.findChild<QGroupBox*>("map_audio_box")->title(), "[box_audio]");
}

TEST(MapTab, EmptyRecordShowsTheDefaultsWithoutDots) {
    Tab t;
    EXPECT_EQ(t.text("map_class_label"), "[no_data]");
    // Before the first record the labels already show defaults, but the stored data is empty.
    // Setting an empty object is different: it fills in the 14 default entries.
    EXPECT_TRUE(t.tab.current_map_data().empty());
    t.tab._set_map_data(nlohmann::ordered_json::object());
    EXPECT_EQ(t.tab.current_map_data().size(), 14u);
    EXPECT_EQ(t.text("map_audio_subtitles_label"), "[subtitles_none]");
    // The default text has no separator to split at, so it stands whole before the dot and the
    // part after it is empty.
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
    // The split falls before the " | ", which stays with the second part, so the dot stands
    // between the two. Its colour comes from a key of its own, while the quality values carry
    // theirs as a leading emoji.
    EXPECT_EQ(t.text("map_format_id_pre_label"), "1080p ▭ AVC");
    EXPECT_EQ(t.text("map_format_id_post_label"), " | AAC");
    EXPECT_FALSE(t.label("map_format_id_canvas")->pixmap().isNull());
    EXPECT_EQ(t.text("map_video_quality_text"), "gut");
    EXPECT_FALSE(t.label("map_video_quality_dot")->pixmap().isNull());
    // Without a leading emoji the text is kept whole and the row gets no dot.
    EXPECT_EQ(t.text("map_audio_quality_text"), "kein Emoji");
    EXPECT_TRUE(t.label("map_audio_quality_dot")->pixmap().isNull());
}

TEST(MapTab, LongListsAreShortenedWithTheFullListAsTooltip) {
    const QString fits = "2 — DEU, ENG";
    EXPECT_EQ(MapTab::_truncate_comma_list(fits), std::make_pair(fits, false));
    QStringList many{"9 — DEU"};
    for (int i = 0; i < 30; ++i) many << "ENG";
    const QString list = many.join(", ");
    // The list is 7 + 30 * 5 = 157 characters long. The cut must fall between items: the result
    // ends in a comma, a space and the ellipsis, and without these three characters it is an exact
    // beginning of the list.
    const auto [shown, cut] = MapTab::_truncate_comma_list(list);
    EXPECT_TRUE(cut);
    EXPECT_TRUE(shown.endsWith(", …"));
    EXPECT_TRUE(list.startsWith(shown.left(shown.size() - 3)));
    const QString lone(120, QChar('W'));
    // A single long item has no place to cut, so it comes back whole, yet the flag is true: a
    // caller cannot take true to mean that the text was changed.
    EXPECT_EQ(MapTab::_truncate_comma_list(lone), std::make_pair(lone, true));

    Tab t;
    t.tab._set_map_data({{"tracks_audio", list.toStdString()}});
    EXPECT_EQ(t.label("map_audio_tracks_label")->text(), shown);
}

TEST(MapTab, LongUnwrappedValuesLeaveBothBoxesTheSameWidth) {
    const QString lone = QString(60, QChar('W')) + ".ac3";  // one item, no ", " to cut at
    const struct {
        const char* key;
        const char* label;
    } cases[] = {{"tracks_audio", "map_audio_tracks_label"},
                 {"subtitles", "map_audio_subtitles_label"},
                 {"format_id_no_ampel", "map_format_id_pre_label"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Each key gets a new tab, so a long value from one case cannot influence the layout of
        // the next.
        Tab t;
        t.page.resize(1000, 420);
        t.tab._set_map_data({{c.key, lone.toStdString()}});
        t.page.show();
        // The layout settles while events are processed; widths read before that could be out of
        // date.
        QApplication::processEvents();
        EXPECT_EQ(t.label(c.label)->text(), lone);  // the whole item, cut only where drawn
        const int video = t.page.findChild<QGroupBox*>("map_video_box")->width();
        const int audio = t.page.findChild<QGroupBox*>("map_audio_box")->width();
        // A label that demanded room for its 64 characters would widen its own box at the cost of
        // the other. One pixel is allowed because an odd width cannot be halved evenly.
        EXPECT_LE(std::abs(video - audio), 1) << video << " vs " << audio;
        EXPECT_LE(t.page.width(), 1000);  // the page does not grow for it either
    }
}

TEST(MapTab, ValuesStartAtOneXAndRowsAlternateInTheDesignsColours) {
    Tab t;
    t.page.resize(1240, 420);
    // A wrapping video text, short values elsewhere, and a quality text beside its dot.
    t.tab._set_map_data({{"video",
                          "AVC | 1920x800 | 9839 Kbit/s | High 4:4:4 Predictive | "
                          "Level 5.1 | 10 Bit | BT.2020 | HDR10+ | Dolby Vision"},
                         {"class", "HD"},
                         {"video_quality", "🟢 gut"},
                         {"audio_quality", "🟠 niedrig"},
                         {"format_id_no_ampel", "800p ▭ AVC | AAC"},
                         {"format_id_ampel", "🟢"}});
    t.page.show();
    QApplication::processEvents();
    // The short class label serves as the measure of one line, with 8 pixels of allowance. If the
    // text did not wrap, the alignment checks below would not cover a tall row, so the test stops
    // here.
    ASSERT_GT(t.label("map_video_label")->height(), 2 * t.label("map_class_label")->height() - 8)
        << "the video text wraps";

    // Positions are taken relative to the group box, because the widgets may sit in nested
    // containers with origins of their own. mapTo needs the box to be an ancestor of the widget.
    const auto x_in = [&](const char* name, const char* box) {
        QWidget* w = t.page.findChild<QWidget*>(QString::fromLatin1(name));
        return w->mapTo(t.page.findChild<QWidget*>(QString::fromLatin1(box)), QPoint(0, 0)).x();
    };
    const int video_x = x_in("map_class_label", "map_video_box");
    for (const char* name : {"map_video_label", "map_format_label", "map_aspect_label",
                             "map_codec_label", "map_format_id_pre_label", "map_video_quality_dot"})
        EXPECT_EQ(x_in(name, "map_video_box"), video_x) << name;
    const int audio_x = x_in("map_audio_format_label", "map_audio_box");
    for (const char* name :
         {"map_audio_tracks_label", "map_audio_channels_label", "map_audio_bitrate_label",
          "map_audio_samplerate_label", "map_audio_subtitles_label", "map_audio_quality_dot"})
        EXPECT_EQ(x_in(name, "map_audio_box"), audio_x) << name;
    // The quality text follows its dot.
    EXPECT_LT(x_in("map_video_quality_text", "map_video_box"), video_x + 30);

    for (const char* design : {"design_dark", "plex", "windows_classic"}) {
        SCOPED_TRACE(design);
        const ZebraPalette palette = zebra_palette(design);
        // The same tab is recoloured for each design, so a stripe that kept its previous colour
        // would show up wherever the palettes differ.
        t.tab.apply_zebra(palette);
        QApplication::processEvents();
        int row = 0;
        for (const char* key :
             {"format_id", "class", "video", "format", "aspect_ratio", "codec", "quality"}) {
            QWidget* frame = t.page.findChild<QWidget*>(QString("map_row_%1").arg(key));
            ASSERT_TRUE(frame) << key;
            const QImage image = frame->grab().toImage();
            // Counting starts at 0 for each design, so format_id, the first row, takes the alt
            // colour, class the base colour, and so on. The keys above must therefore stay in the
            // order of the rows on screen.
            const QColor want(row++ % 2 == 0 ? palette.alt : palette.base);
            // Caption side, between caption and value, and the far right of the row.
            for (const int x : {2, video_x - 6, image.width() - 3})
                EXPECT_EQ(image.pixelColor(x, 1).name(), want.name()) << key << " at " << x;
        }
    }
}

}  // namespace
}  // namespace mq::ui

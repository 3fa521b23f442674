#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

namespace mq::ui {
namespace {

TEST(Theme, AccessorsPerDesign) {
    struct Row {
        const char* mode;
        const char *bg, *fg, *input;
    };
    const Row rows[] = {
        {"windows_classic", "#f0f0f0", "#000000", "#ffffff"},
        {" plex ", "#1a1a1a", "#ffffff", "#282828"},
        {"design_dark", "#0c1f38", "#ffffff", "#08152a"},
        {"Plex", "#0c1f38", "#ffffff", "#08152a"},
        {"", "#0c1f38", "#ffffff", "#08152a"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(theme_bg(r.mode), r.bg) << r.mode;
        EXPECT_EQ(theme_fg(r.mode), r.fg) << r.mode;
        EXPECT_EQ(theme_input_bg(r.mode), r.input) << r.mode;
    }
}

// The named styles must reach real widgets: a Start button takes its design's colours.
TEST(Theme, NamedStyleColoursAButton) {
    struct Row {
        const char* mode;
        const char* start_bg;
    };
    for (const Row& r : {Row{"design_dark", "#14496e"}, Row{"plex", "#cc7b19"},
                         Row{"windows_classic", "#f0f0f0"}}) {
        apply_design(*qApp, r.mode);
        QPushButton button("Start");
        set_named_style(&button, "Start");
        button.ensurePolished();
        QImage image(button.sizeHint(), QImage::Format_ARGB32);
        button.resize(button.sizeHint());
        button.render(&image);
        EXPECT_EQ(image.pixelColor(image.width() / 2, 3).name(), r.start_bg) << r.mode;
    }
    qApp->setStyleSheet({});
}

}  // namespace
}  // namespace mq::ui

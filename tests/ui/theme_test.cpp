/*
 * Checks the design colours on two levels: the accessors that turn a mode string into colour
 * strings, and the pixels of widgets rendered after apply_design has styled the application. Each
 * table row names its mode in the failure message. The rendering tests change the style sheet of
 * the one shared QApplication, so they apply a design anew for each row and clear the sheet when
 * their loop is done.
 */
#include "ui/kit/theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

namespace mq::ui {
namespace {

TEST(Theme, AccessorsPerDesign) {
    struct Row {
        const char* mode;
        const char *bg, *fg, *input;
    };
    // Blanks around a mode are ignored, as " plex " shows, but case counts: "Plex" is no match and
    // gets the same three colours as design_dark.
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
        // The style name is set before ensurePolished, so that the rules for it are in force when
        // the button is measured and painted.
        set_named_style(&button, "Start");
        button.ensurePolished();
        QImage image(button.sizeHint(), QImage::Format_ARGB32);
        button.resize(button.sizeHint());
        button.render(&image);
        // Row 3 at half the width lies in the button's fill near the top edge, away from the label
        // in the middle.
        EXPECT_EQ(image.pixelColor(image.width() / 2, 3).name(), r.start_bg) << r.mode;
    }
    qApp->setStyleSheet({});
}

// Colours that the window's own widgets take from each design, read from rendered pixels.
TEST(Theme, DesignColoursReachTheWindowWidgets) {
    struct Row {
        const char* mode;
        const char* what;
        // Called once per row, after the design is applied, so no widget carries over the look of
        // an earlier row.
        std::function<std::unique_ptr<QWidget>()> make;
        QPoint pixel;
        const char* colour;
    };
    const auto page = [] {
        auto w = std::make_unique<QWidget>();
        w->setProperty(STYLE_PROPERTY, "Page");
        // Makes a bare QWidget paint its background from the style sheet, which is what the pixel
        // is read from.
        w->setAttribute(Qt::WA_StyledBackground, true);
        w->resize(40, 40);
        return w;
    };
    const auto warning_box = [] {
        auto w = std::make_unique<QWidget>();
        w->setObjectName("source_warning_frame");
        w->setAttribute(Qt::WA_StyledBackground, true);
        w->resize(40, 40);
        return w;
    };
    // Returns a factory for the table. The captured pointer must outlive the table, which holds
    // because the callers pass string literals.
    const auto hovered_button = [](const char* style) {
        return [style] {
            auto b = std::make_unique<QPushButton>("Start");
            if (*style) set_named_style(b.get(), style);
            b->resize(120, 40);
            b->show();
            QTest::mouseMove(b.get(), QPoint(300, 300));  // outside first, so the pointer enters
            QTest::mouseMove(b.get(), QPoint(60, 20));
            // Lets pending events run, so that the hover state is in effect before the caller
            // renders the button.
            QCoreApplication::processEvents();
            return std::unique_ptr<QWidget>(std::move(b));
        };
    };
    // On the 40 x 40 boxes {20, 20} is the middle and {0, 20} the left border. On the 120 x 40
    // button {60, 3} is fill above the label.
    const Row rows[] = {
        {"design_dark", "page", page, {20, 20}, "#0c1f38"},
        {"plex", "page", page, {20, 20}, "#1a1a1a"},
        {"windows_classic", "page", page, {20, 20}, "#f0f0f0"},
        {"windows_classic", "warning box", warning_box, {20, 20}, "#fff6e5"},
        {"windows_classic", "warning border", warning_box, {0, 20}, "#d89b2b"},
        {"design_dark", "warning box", warning_box, {20, 20}, "#0c1f38"},
        {"plex", "hovered start border", hovered_button("Start"), {0, 20}, "#a8621a"},
        {"plex", "hovered button border", hovered_button(""), {0, 20}, "#3d3d3d"},
        {"design_dark", "hovered start border", hovered_button("Start"), {0, 20}, "#1e6080"},
        {"design_dark", "hovered start", hovered_button("Start"), {60, 3}, "#185580"},
    };
    for (const Row& r : rows) {
        apply_design(*qApp, r.mode);
        const auto widget = r.make();
        widget->ensurePolished();
        QImage image(widget->size(), QImage::Format_ARGB32);
        widget->render(&image);
        EXPECT_EQ(image.pixelColor(r.pixel).name().toStdString(), r.colour)
            << r.mode << " " << r.what;
    }
    qApp->setStyleSheet({});
}

}  // namespace
}  // namespace mq::ui

/*
 * Checks three display helpers: the coloured dot made from an emoji at the start of a text, the
 * heading shortened to a pixel width, and the window that shows a report. The heading tests
 * measure with the heading's font instead of expecting fixed cuts, so they hold whatever font is
 * installed. The viewer test reads the finished document back, both its characters and their
 * formats, and then uses the buttons.
 */
#include "ui/cards/status_dots.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "ui/cards/text_viewer.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

TEST(QualityDots, ColoursEmojiFreeTextAndThePicture) {
    EXPECT_EQ(quality_dot_colors(0x1F7E1)->fill.name(), "#c8a400");
    EXPECT_EQ(quality_dot_colors(0x26AB)->outline.name(), "#1a1a1a");
    EXPECT_FALSE(quality_dot_colors('x'));
    // The variation selector after the emoji and the blanks behind it go as well.
    EXPECT_EQ(_quality_text_without_emoji(QString::fromUtf8("\u26AA\uFE0F  Keine Regel")),
              "Keine Regel");
    EXPECT_EQ(_quality_text_without_emoji(QString::fromUtf8("\U0001F7E2Gut")), "Gut");
    // Only an emoji at the very start counts, so this text stays whole.
    EXPECT_EQ(_quality_text_without_emoji(QString::fromUtf8("x \U0001F7E2")),
              QString::fromUtf8("x \U0001F7E2"));
    EXPECT_EQ(_quality_text_without_emoji(""), "");

    QWidget parent;
    QPalette palette = parent.palette();
    // The corners around the round dot are painted in the parent's background colour, so an
    // unusual one shows that it is really taken from there.
    palette.setColor(parent.backgroundRole(), QColor("#123456"));
    parent.setPalette(palette);
    auto* label = new QLabel(&parent);
    _draw_quality_dot(label, QString::fromUtf8("\U0001F534 kritisch"));
    const QImage dot = label->pixmap().toImage();
    ASSERT_EQ(dot.size(), QSize(14, 14));
    EXPECT_EQ(QColor(dot.pixel(0, 0)).name(), "#123456");
    EXPECT_EQ(QColor(dot.pixel(7, 7)).name(), "#c03030");
    // A text without a dot must also clear the picture left from the call before.
    _draw_quality_dot(label, "ohne Punkt");
    EXPECT_TRUE(label->pixmap().isNull());
}

TEST(FileHeading, TextAndPixelShortening) {
    EXPECT_EQ(file_heading_text("Film", "1999"), "Film (1999)");
    EXPECT_EQ(file_heading_text("Film", ""), "Film");
    EXPECT_EQ(_truncate_heading_to_fit("Kurz"), "Kurz");
    EXPECT_EQ(_truncate_heading_to_fit(""), "");

    const QFontMetrics metrics(ui_font(12, "bold"));
    const QString ellipsis = QString::fromUtf8(" \u2026");
    const QString longer = "Ein sehr langer Titel mit vielen Wörtern (2021)";
    const QString cut = _truncate_heading_to_fit(longer, 200);
    EXPECT_TRUE(cut.endsWith(ellipsis));
    EXPECT_LE(metrics.horizontalAdvance(cut), 200);
    // The ellipsis brings its own blank, so one left at the cut would show up double. Chopping 2
    // removes that blank and the ellipsis.
    EXPECT_FALSE(cut.chopped(2).endsWith(' '));  // blanks at the cut go first
    // The next longer start would not fit.
    const QString base = cut.chopped(2);
    const QString next = longer.left(base.size() + 1).trimmed() + ellipsis;
    // If the next character is a blank, trimming removes it and gives the same text as before,
    // which does fit. The check therefore applies only to a start that really is longer.
    if (next.size() > cut.size()) {
        EXPECT_GT(metrics.horizontalAdvance(next), 200);
    }
    // Not even one letter fits, so the ellipsis stands alone, without its blank.
    EXPECT_EQ(_truncate_heading_to_fit("Wwwwwwwwww", 5), QString::fromUtf8("\u2026"));
    // A character outside the basic plane is never cut in half.
    QString emoji;
    for (int i = 0; i < 10; ++i) emoji += QString::fromUtf8("\U0001F3AC");
    const QString kept = _truncate_heading_to_fit(emoji, 60).chopped(2);
    ASSERT_FALSE(kept.isEmpty());
    // Each of these characters takes two UTF-16 units. One cut in half would leave an odd length
    // with a high surrogate at the end.
    EXPECT_EQ(kept.size() % 2, 0);
    EXPECT_TRUE(kept.back().isLowSurrogate());
}

TEST(TextViewer, ColouredSymbolsStripesAndClose) {
    QWidget owner;
    owner.resize(1200, 800);
    bool pressed = false;
    QPointer<QDialog> viewer = _open_text_viewer_window(
        &owner, "Bericht",
        QString::fromUtf8(
            "\u2705 ok \U0001F7E1 m\u00e4\u00dfig\uFE0F \U0001F3AC\nZeile 2\nZeile 3"),
        {{"Kopieren", [&] { pressed = true; }}, {"Schließen", {}}},
        {.size = {640, 520},
         .minimum = {520, 360},
         .show_scrollbar = false,
         .zebra = true,
         .design_mode = "windows_classic"});
    ASSERT_TRUE(viewer);
    EXPECT_TRUE(viewer->isModal());
    EXPECT_EQ(viewer->minimumSize(), QSize(520, 360));
    auto* area = viewer->findChild<QTextEdit*>("text_viewer_text");
    ASSERT_TRUE(area);
    EXPECT_TRUE(area->isReadOnly());
    // The check mark and the yellow circle are replaced by plain symbols that can be coloured, and
    // the variation selector is dropped. The film emoji stays.
    EXPECT_EQ(area->toPlainText(),
              QString::fromUtf8("\u2714 ok \u25CF m\u00e4\u00dfig \U0001F3AC\nZeile 2\nZeile 3"));

    QTextCursor cursor(area->document());
    cursor.setPosition(1);  // the format of the character before
    EXPECT_EQ(cursor.charFormat().foreground().color().name(), "#25b15f");
    EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
    // Positions count in the replaced text, where the circle is a single unit at index 5, so the
    // cursor stands at 6. Position 3 below reads the "o" of the plain word.
    cursor.setPosition(6);
    EXPECT_EQ(cursor.charFormat().foreground().color().name(), "#c8a400");
    cursor.setPosition(3);
    EXPECT_NE(cursor.charFormat().fontWeight(), QFont::Bold);

    QStringList stripes;
    for (QTextBlock b = area->document()->begin(); b.isValid(); b = b.next())
        stripes << b.blockFormat().background().color().name();
    EXPECT_EQ(stripes, (QStringList{"#ffffff", "#e8e8e8", "#ffffff"}));

    const auto buttons = viewer->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    buttons[0]->click();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(viewer->isVisible());
    buttons[1]->click();
    // Closing also deletes the viewer, but only once the event loop runs, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(!viewer, 1000);
}

}  // namespace
}  // namespace mq::ui

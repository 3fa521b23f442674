/*
 * Checks the five-star rating widget: how it stores values, previews on hover and reacts to
 * clicks. The rating lives in a variable that can be shared with the caller, is clamped to 0 to 5
 * when read, and is changed by set() or a left click. Only clicks run the command callback. The
 * tests compare the stored value with the glyphs and colours on screen, because during a hover the
 * two differ.
 */
#include "campaign/ui/star_rating.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <stdexcept>

namespace mq::campaign::ui {
namespace {

// Lit and unlit stars get clearly different colours, the same ones that expect_lit() compares
// against.
StarRating::Options colours() {
    StarRating::Options options;
    options.bg = QColor("#101820");
    options.fg_on = QColor("#e3b341");
    options.fg_off = QColor("#5a6472");
    return options;
}

// Glyph and colour of each star, as the user sees them.
void expect_lit(const StarRating& stars, int lit) {
    for (int n = 1; n <= 5; ++n) {
        // Stars count from 1, so lit = 3 means stars 1 to 3 are filled, 4 and 5 are outlined, and
        // 0 fills none.
        const bool on = n <= lit;
        EXPECT_EQ(stars.star(n)->text(),
                  QString(QChar(on ? StarRating::STAR : StarRating::STAR_OUTLINE)))
            << "star " << n;
        EXPECT_EQ(stars.star(n)->palette().color(QPalette::WindowText),
                  on ? QColor("#e3b341") : QColor("#5a6472"))
            << "star " << n;
    }
}

// Sends the enter event directly, so the test does not depend on where the real mouse pointer is.
void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(widget, &enter);
}

void leave(QWidget* widget) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(widget, &event);
}

TEST(StarRating, FreshWidgetShowsFiveOutlinedStarsAndHoldsZero) {
    StarRating stars(nullptr, colours());
    EXPECT_EQ(stars.get(), 0);
    expect_lit(stars, 0);
    EXPECT_EQ(stars.star(1)->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(stars.star(1)->font().family(), QString::fromLatin1(StarRating::STAR_FAMILY));
}

// Numbers out of range go to the nearest limit (7 to 5, -2 to 0), text is trimmed and cut to a
// whole number ("2.9" to 2), and anything unreadable becomes 0.
TEST(StarRating, SetClampsAndRepaintsWithoutCallback) {
    int calls = 0;
    auto options = colours();
    options.command = [&] { ++calls; };
    StarRating stars(nullptr, options);
    const struct {
        QVariant in;
        int stored;
    } cases[] = {{7, 5},
                 {-2, 0},
                 {QString(), 0},
                 {QVariant(), 0},
                 {3, 3},
                 {QString(" 4 "), 4},
                 {QString("2.9"), 2},
                 {QString("abc"), 0}};
    for (const auto& c : cases) {
        // Starts each case from a lit star; otherwise a set() that did nothing would pass the
        // cases that expect 0.
        stars.set(QVariant(1));
        stars.set(c.in);
        EXPECT_EQ(stars.get(), c.stored) << c.in.toString().toStdString();
        EXPECT_EQ(stars.variable()->value.toInt(), c.stored);
        expect_lit(stars, c.stored);
    }
    EXPECT_EQ(calls, 0);
}

TEST(StarRating, VariableThatHoldsNoNumberReadsAsZero) {
    auto options = colours();
    options.variable = std::make_shared<RatingVariable>();
    options.variable->value = QString("viele");
    StarRating stars(nullptr, options);
    EXPECT_EQ(stars.get(), 0);
    expect_lit(stars, 0);
    // The widget shares this variable with the options, so it sees the write without a call to
    // set().
    options.variable->value = 9;  // the owner's own write, read clamped
    EXPECT_EQ(stars.get(), 5);
}

TEST(StarRating, HoverPreviewsAndLeaveRestoresWithoutChangingTheValue) {
    int calls = 0;
    auto options = colours();
    options.command = [&] { ++calls; };
    StarRating stars(nullptr, options);
    stars.set(2);
    hover(stars.star(4));
    // lit() follows the pointer, while get() keeps returning the stored 2.
    EXPECT_EQ(stars.lit(), 4);
    expect_lit(stars, 4);
    EXPECT_EQ(stars.get(), 2);
    leave(stars.star(4));
    expect_lit(stars, 2);
    EXPECT_EQ(stars.get(), 2);
    EXPECT_EQ(calls, 0);
}

TEST(StarRating, ClickSetsThatStarEveryTimeAndCallsBack) {
    int calls = 0;
    auto options = colours();
    options.command = [&] { ++calls; };
    StarRating stars(nullptr, options);
    stars.show();
    QTest::mouseClick(stars.star(3), Qt::LeftButton);
    // Clicking the current rating again changes nothing in the value but still counts as a click,
    // so the callback runs a second time.
    QTest::mouseClick(stars.star(3), Qt::LeftButton);
    EXPECT_EQ(stars.get(), 3);
    EXPECT_EQ(calls, 2);
    expect_lit(stars, 3);
    QTest::mouseClick(stars.star(1), Qt::RightButton);
    EXPECT_EQ(stars.get(), 3);
    EXPECT_EQ(calls, 2);
    // No click clears a rating: the first star sets 1.
    QTest::mouseClick(stars.star(1), Qt::LeftButton);
    EXPECT_EQ(stars.get(), 1);
}

// An exception from the callback must not escape the click, and the new rating must stay stored
// and painted.
TEST(StarRating, FailingCallbackDoesNotStopTheClick) {
    auto options = colours();
    options.command = [] { throw std::runtime_error("listener broke"); };
    StarRating stars(nullptr, options);
    stars.show();
    QTest::mouseClick(stars.star(5), Qt::LeftButton);
    EXPECT_EQ(stars.get(), 5);
    expect_lit(stars, 5);
}

// The owner reads the result from its own variable, without a callback or a call to get().
TEST(StarRating, SharedVariableCarriesTheClickToItsOwner) {
    auto options = colours();
    auto variable = std::make_shared<RatingVariable>();
    options.variable = variable;
    StarRating stars(nullptr, options);
    stars.show();
    QTest::mouseClick(stars.star(4), Qt::LeftButton);
    EXPECT_EQ(variable->value.toInt(), 4);
}

}  // namespace
}  // namespace mq::campaign::ui

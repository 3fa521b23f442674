/*
 * Checks three parts of the campaign windows' toolkit: cutting text to a number of code points,
 * the colours picked by design name, and font sizes that hold out against the application-wide
 * style sheet. The first two call plain functions. The font test uses a fixture that applies the
 * dark design to the running application before the test and empties the style sheet afterwards,
 * as that sheet belongs to the whole process.
 */
#include "campaign/ui/window_kit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include "campaign/ui/registration_dialog.h"
#include "campaign/ui/star_rating.h"
#include "campaign_ui_fixture.h"
#include "ui/kit/theme.h"

namespace mq::campaign::ui {
namespace {

TEST(WindowKit, CodePointLimitNeverCutsAnEmojiInHalf) {
    const QString smile = QString::fromUtf8("😀");  // two UTF-16 units, one character
    // With limit 2, "a😀b" keeps three UTF-16 units, because the surrogate pair counts once; with
    // limit 1 the cut falls before the pair and leaves "a".
    const struct {
        QString text;
        int limit;
        QString kept;
    } cases[] = {{"abc", 2, "ab"},
                 {"abc", 5, "abc"},
                 {"abc", 0, ""},
                 {"a" + smile + "b", 2, "a" + smile},
                 {"a" + smile + "b", 1, "a"},
                 {smile + smile, 1, smile},
                 {QString(1000, QLatin1Char('x')) + smile, 1000, QString(1000, QLatin1Char('x'))}};
    for (const auto& c : cases) {
        EXPECT_EQ(first_code_points(c.text, c.limit), c.kept) << c.text.toStdString();
    }
    // A lone surrogate counts as one character.
    const QString lone = QString(QChar(0xD83D)) + "x";
    EXPECT_EQ(first_code_points(lone, 1), QString(QChar(0xD83D)));
}

TEST(WindowKit, ClassicDesignTakesItsOwnDimAndLinkColours) {
    EXPECT_EQ(window_colours("windows_classic").dim, QColor("#555555"));
    EXPECT_EQ(window_colours("windows_classic").link, QColor("#0a66c2"));
    EXPECT_EQ(window_colours("design_dark").dim, QColor("#9aa6b8"));
    EXPECT_EQ(window_colours("plex").link, QColor("#6aa9e0"));
}

class WindowFontsTest : public test::CampaignFixture {
protected:
    void SetUp() override {
        CampaignFixture::SetUp();
        mq::ui::apply_design(*qApp, "design_dark");
    }
    void TearDown() override {
        qApp->setStyleSheet(QString());
        CampaignFixture::TearDown();
    }
};

// The program's style sheet sets a 9 pt font on every widget: the windows' own sizes win.
TEST_F(WindowFontsTest, OwnFontSizesHoldUnderTheProgramStyleSheet) {
    TesterRegistrationDialog dialog(services(), {});
    // The dialog lives on the stack, so deletion on close must be off, or Qt would delete an
    // object it does not own.
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    show_centred(&dialog);
    QLabel* heading = nullptr;
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text() == services().text("tester_reg_heading")) heading = label;
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->font().pointSize(), 15);
    EXPECT_TRUE(heading->font().bold());
    EXPECT_EQ(dialog.first_field()->font().pointSize(), 11);
    StarRating::Options options;
    options.size = 18;
    StarRating stars(nullptr, options);
    stars.show();
    // Lets Qt handle the pending events of show(), so the style sheet has had its effect before
    // the fonts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(stars.star(1)->font().pointSize(), 18);
    EXPECT_EQ(stars.star(1)->font().family(), QString::fromLatin1(StarRating::STAR_FAMILY));
}

}  // namespace
}  // namespace mq::campaign::ui

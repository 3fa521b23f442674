/*
 * Checks the rich-text markup and the registration form that shows it. The markup tests follow a
 * string through the parser, the widget built from it and the row estimate. The form tests fill in
 * the fields, submit, and then go back, cancel or confirm in the overlay; entries reach the
 * completion callback only after that confirmation. The last test uses the real entry point
 * instead of the callback and follows a confirmed form into the store and on to the success
 * window.
 */
#include "campaign/ui/registration_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>

#include "campaign/ui/rich_text.h"
#include "campaign_ui_fixture.h"
#include "ui/kit/theme.h"

namespace mq::campaign::ui {
namespace {

using Kind = RichSpan::Kind;
using Entry = TesterRegistrationDialog::Entry;

// The mark that opens first wins, and other marks inside it stay literal text. A pair needs at
// least one character between its marks and must close on the same line. So "****" stays plain,
// while "*****" opens at the first two stars, keeps the third as bold text and closes on the last
// two. A mark without a partner is plain text and joins the text around it in one span.
TEST(RichText, MarksResolveEarliestFirstShortestAndWithinOneLine) {
    const struct {
        const char* markup;
        std::vector<RichSpan> spans;
    } cases[] = {
        {"a **b** c [[d]] e",
         {{Kind::Plain, "a "},
          {Kind::Bold, "b"},
          {Kind::Plain, " c "},
          {Kind::Link, "d"},
          {Kind::Plain, " e"}}},
        {"**x** and **y**", {{Kind::Bold, "x"}, {Kind::Plain, " and "}, {Kind::Bold, "y"}}},
        {"lone ** stays", {{Kind::Plain, "lone ** stays"}}},
        {"****", {{Kind::Plain, "****"}}},
        {"*****", {{Kind::Bold, "*"}}},
        {"**a\nb**", {{Kind::Plain, "**a\nb**"}}},
        {"[[open\nclose]] [[ok]]", {{Kind::Plain, "[[open\nclose]] "}, {Kind::Link, "ok"}}},
        {"**bold [[not link]] part**", {{Kind::Bold, "bold [[not link]] part"}}},
        {"[[**x**]]", {{Kind::Link, "**x**"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_markup(QString::fromUtf8(c.markup)), c.spans) << c.markup;
    }
    // Only the double brackets go; the round ones and the full stop belong to the sentence and
    // stay.
    EXPECT_EQ(markup_plain_text("I agree ([[privacy policy]])."), "I agree (privacy policy).");
}

// Builds the widget from markup with one bold word and two links, then reads the formats back from
// the document, because the plain text alone would not show lost styling.
TEST(RichText, WidgetShowsBoldAndLinkAndEveryLinkOpensThePrivacyPage) {
    int opened = 0;
    RichTextStyle style{mq::ui::ui_font(9), QColor("#9aa6b8"), QColor("#ffffff"),
                        QColor("#1b1f24"),  QColor("#6aa9e0"), 52};
    // The parent is null, so the unique_ptr is the sole owner of the widget.
    std::unique_ptr<QTextBrowser> view(build_richtext(
        nullptr, "I agree **now** ([[privacy policy]]) and [[again]].", style, [&] { ++opened; }));
    EXPECT_EQ(view->toPlainText(), "I agree now (privacy policy) and again.");
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(view->isReadOnly());
    // These flags prove that the loop met both words. Without them a document lacking the
    // fragments would skip the format checks and still pass.
    bool saw_bold = false, saw_link = false;
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        // A fragment is a run of text with one format, so a word styled differently from its
        // neighbours comes up as a fragment of its own and can be matched by its whole text.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (fragment.text() == "now") {
                saw_bold = true;
                EXPECT_EQ(format.fontWeight(), QFont::Bold);
                EXPECT_EQ(format.foreground().color(), QColor("#ffffff"));
            }
            if (fragment.text() == "privacy policy") {
                saw_link = true;
                EXPECT_TRUE(format.isAnchor());
                EXPECT_TRUE(format.fontUnderline());
                EXPECT_EQ(format.foreground().color(), QColor("#6aa9e0"));
            }
        }
    }
    EXPECT_TRUE(saw_bold);
    EXPECT_TRUE(saw_link);
    // Emitting the signal directly avoids having to find the link's position on screen; one
    // emission must raise the counter from 0 to exactly 1.
    emit view->anchorClicked(QUrl("privacy:"));
    EXPECT_EQ(opened, 1);
}

// An empty text still takes one row, and a blank line counts too, so "a\n\nb" gives 3. Longer
// lines are split at the given width.
TEST(RichText, RowsFollowTheWrapWidthAndLineBreaks) {
    const QFont font = mq::ui::ui_font(10);
    EXPECT_EQ(richtext_rows("", font, 58), 1);
    EXPECT_EQ(richtext_rows("short", font, 58), 1);
    EXPECT_EQ(richtext_rows("a\n\nb", font, 58), 3);
    const QString long_line(200, QLatin1Char('0'));
    // 200 zeros at width 50 fill exactly 200 / 50 = 4 rows, with no extra row from rounding.
    EXPECT_EQ(richtext_rows(long_line, font, 50), 4);
    // The marks must not count: 100 visible zeros make 2 rows, but the raw 104 characters would
    // need a third.
    EXPECT_EQ(richtext_rows("**" + QString(100, QLatin1Char('0')) + "**", font, 50), 2);
}

// Holds one dialog and records what it completes with. Tests call open() first, since the other
// helpers dereference the dialog.
class RegistrationDialogTest : public test::CampaignFixture {
protected:
    // Gets one entry for each callback, so an empty vector means the form never completed.
    std::vector<Entry> completed;
    std::unique_ptr<TesterRegistrationDialog> dialog;

    void open() {
        dialog = std::make_unique<TesterRegistrationDialog>(
            services(), [this](const Entry& e) { completed.push_back(e); });
        // The unique_ptr owns the dialog. If closing deleted it as well, it would be freed twice,
        // and the tests could not look at it after it closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        show_centred(dialog.get());
    }
    void fill(const QString& first, const QString& last, const QString& email, bool consent) {
        dialog->first_field()->setText(first);
        dialog->last_field()->setText(last);
        dialog->email_field()->setText(email);
        dialog->consent()->setChecked(consent);
    }
    QString error() const { return dialog->error_line()->text(); }
    // Expected messages come from the same services the dialog is given, so the tests compare keys
    // and do not depend on the wording.
    QString tr(const char* key) { return services().text(key); }
};

// The order is names, then e-mail, then consent. The first case breaks all three rules and must
// report only the names; the last has valid names and address and so gets as far as the consent
// check.
TEST_F(RegistrationDialogTest, ChecksRunInOrderAndTheFirstFailureIsShown) {
    open();
    const struct {
        const char* first;
        const char* last;
        const char* email;
        bool consent;
        const char* message;
    } cases[] = {
        {"", "", "kaputt", false, "tester_reg_err_names"},
        {"   ", "Muster", "a@b.de", true, "tester_reg_err_names"},
        {"Anna", "", "a@b.de", true, "tester_reg_err_names"},
        {"Anna", "Muster", "anna@example", true, "tester_reg_err_email"},
        {"Anna", "Muster", "an na@example.org", true, "tester_reg_err_email"},
        {"Anna", "Muster", "a@b@example.org", true, "tester_reg_err_email"},
        {"Anna", "Muster", "", false, "tester_reg_err_email"},
        {"Anna", "Muster", "a@b.c", false, "tester_reg_err_privacy"},
    };
    // One dialog serves all cases, so each submission must also replace the message left by the
    // one before.
    for (const auto& c : cases) {
        fill(c.first, c.last, c.email, c.consent);
        dialog->_submit();
        EXPECT_EQ(error(), tr(c.message)) << c.first << "|" << c.last << "|" << c.email;
        EXPECT_FALSE(dialog->overlay()->isVisible());
        EXPECT_FALSE(dialog->pending());
    }
    EXPECT_TRUE(completed.empty());
}

TEST_F(RegistrationDialogTest, EnterInTheEmailFieldSubmitsTrimmedValuesIntoTheOverlay) {
    open();
    fill("  Anna ", " Muster", "  anna@example.org  ", true);
    // Return in another field must do nothing, even though the form is already complete and valid
    // here.
    QTest::keyClick(dialog->first_field(), Qt::Key_Return);
    EXPECT_FALSE(dialog->overlay()->isVisible()) << "Enter submits only from the e-mail field";
    QTest::keyClick(dialog->email_field(), Qt::Key_Return);
    ASSERT_TRUE(dialog->overlay()->isVisible());
    EXPECT_TRUE(error().isEmpty());
    // The pending entry holds the trimmed values, while the fields were filled with surrounding
    // spaces.
    EXPECT_EQ(dialog->pending(), (Entry{"Anna", "Muster", "anna@example.org"}));
    EXPECT_EQ(dialog->findChild<QLabel*>("confirm_name")->text(), "Anna Muster");
    EXPECT_EQ(dialog->findChild<QLabel*>("confirm_email")->text(), "anna@example.org");
    // The overlay covers the lower part of the form, full width, above it.
    const QRect area = dialog->overlay()->geometry();
    EXPECT_EQ(area.left(), 0);
    EXPECT_EQ(area.width(), dialog->overlay()->parentWidget()->width());
    // QRect::bottom() is top + height - 1, so an overlay that ends at the edge of a parent 600
    // high reports 599.
    EXPECT_EQ(area.bottom(), dialog->overlay()->parentWidget()->height() - 1);
    // Showing the overlay only asks for confirmation; the callback waits for the yes button.
    EXPECT_TRUE(completed.empty());
}

// Going back hides the overlay, and the next valid submission overwrites the pending entry
// together with the labels that show it.
TEST_F(RegistrationDialogTest, BackThenChangedEntriesReplaceThePendingOne) {
    open();
    fill("Anna", "Muster", "anna@example.org", true);
    dialog->_submit();
    dialog->_confirm_back();
    EXPECT_FALSE(dialog->overlay()->isVisible());
    dialog->last_field()->setText("Beispiel");
    dialog->_submit();
    EXPECT_EQ(dialog->findChild<QLabel*>("confirm_name")->text(), "Anna Beispiel");
    // A failing submission while confirming keeps the pending entry and the overlay.
    dialog->email_field()->setText("kaputt");
    // The key event goes straight to the field, so it arrives although the overlay is showing.
    QTest::keyClick(dialog->email_field(), Qt::Key_Return);
    EXPECT_EQ(error(), tr("tester_reg_err_email"));
    EXPECT_TRUE(dialog->overlay()->isVisible());
    EXPECT_EQ(dialog->pending(), (Entry{"Anna", "Beispiel", "anna@example.org"}));
    // Confirming hands over the pending entry, not the current field contents: the e-mail field
    // holds "kaputt" by now, yet the completed entry carries the earlier address.
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirm_yes"), Qt::LeftButton);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0], (Entry{"Anna", "Beispiel", "anna@example.org"}));
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(RegistrationDialogTest, CancelAndYesWithoutPendingNeverComplete) {
    open();
    // Nothing has been submitted, so yes must neither call back nor close the dialog.
    dialog->_confirm_yes();
    EXPECT_TRUE(dialog->isVisible());
    fill("Anna", "Muster", "anna@example.org", true);
    // The form is valid at this point, so only the cancel button keeps it from completing.
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(completed.empty());
    EXPECT_FALSE(store->is_enrolled());
}

TEST_F(RegistrationDialogTest, FormShowsTheMachineIdCrestAndOpensThePrivacyPage) {
    open();
    EXPECT_EQ(dialog->findChild<QLabel*>("machine_id")->text(), "MQ-7F3A9C");
    // An ASSERT stops the test here; the next line would otherwise dereference a null label.
    ASSERT_NE(dialog->findChild<QLabel*>("crest"), nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>("crest")->pixmap().width(), 140);
    EXPECT_TRUE(dialog->windowModality() == Qt::WindowModal);
    auto* privacy = dialog->findChild<QTextBrowser*>("privacy");
    ASSERT_NE(privacy, nullptr);
    emit privacy->anchorClicked(QUrl("privacy:"));
    ASSERT_EQ(urls.size(), 1u);
    // The expected page address is built from the port of the fixture's server.
    EXPECT_EQ(urls[0], "https://127.0.0.1:" + std::to_string(server.port()) + "/datenschutz");
}

TEST_F(RegistrationDialogTest, ConfirmedFormEnrolsAndOpensTheSuccessWindow) {
    auto* form = show_registration_dialog(services());
    // QPointer turns null once the dialog is destroyed. This dialog keeps its own closing
    // behaviour, so the pointer shows whether it really goes away.
    QPointer<TesterRegistrationDialog> guard(form);
    form->first_field()->setText("王");
    form->last_field()->setText("小明");
    form->email_field()->setText("wang@example.cn");
    form->consent()->setChecked(true);
    QTest::keyClick(form->email_field(), Qt::Key_Return);
    QTest::mouseClick(form->findChild<QPushButton*>("confirm_yes"), Qt::LeftButton);
    // Qt deletes a closed dialog later, from the event loop, so the test has to wait for it.
    EXPECT_TRUE(wait_for([&] { return guard.isNull(); }));
    EXPECT_TRUE(store->is_enrolled());
    EXPECT_EQ(store->data()["first_name"], "王");
    auto* success = main_window->findChild<QDialog*>("tester_success");
    ASSERT_NE(success, nullptr);
    EXPECT_TRUE(success->isVisible());
    EXPECT_TRUE(success->findChild<QLabel*>("body")->text().contains("王"));
    success->close();
}

}  // namespace
}  // namespace mq::campaign::ui

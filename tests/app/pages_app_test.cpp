/*
 * Checks that worker messages and log entries reach the pages of the running window. Log lines go
 * both to a store with a limit and to the visible pane, which is filled from the store again after
 * a rebuild. Both pages change in the event loop, so the tests wait for the text.
 */
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/app_fixture.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/protocol_page.h"

namespace mq::test {
namespace {

TEST(PagesApp, RunningLogGrowsPastTheLimitUntilARebuildShowsTheStoredEntries) {
    AppFixture f("protocol_limit");
    f.app->app_log().set_log_limit(3);
    for (int i = 1; i <= 5; ++i) f.app->log("Eintrag " + std::to_string(i));
    ASSERT_TRUE(f.run_until(
        [&] { return f.app->protocol().log_text()->toPlainText().endsWith("Eintrag 5"); }));
    EXPECT_TRUE(f.app->protocol().log_text()->toPlainText().contains("Eintrag 1"))
        << "appending never drops lines from the pane";
    // A lower bound, since the pane may also hold lines logged at start.
    EXPECT_GE(f.app->protocol().log_text()->line_count(), 5);

    f.app->rebuild_window();
    ui::ProtocolView* pane = f.app->protocol().log_text();
    ASSERT_NE(pane, nullptr);
    const auto stored = f.app->app_log().log_lines();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(pane->line_count(), 3);
    EXPECT_EQ(pane->toPlainText().toStdString(), stored[0] + "\n" + stored[1] + "\n" + stored[2]);

    // The page's button clears the running log only; the next entry is line 1 again.
    auto* clear = f.app->window().findChild<QPushButton*>("clear_log_button");
    ASSERT_NE(clear, nullptr);
    clear->click();
    // Looks for the old entries instead of an empty store, so other lines may be present.
    for (const std::string& line : f.app->app_log().log_lines())
        EXPECT_EQ(line.find("Eintrag"), std::string::npos) << line;
    f.app->log("danach");
    ASSERT_TRUE(f.run_until([&] { return pane->toPlainText().endsWith("danach"); }));
    EXPECT_FALSE(pane->toPlainText().contains("Eintrag 5"));
}

TEST(PagesApp, HeadingAndInfoMapMessagesFillTheOverview) {
    AppFixture f("overview_messages");
    f.app->window_facts().set_selected_file("  /media/Film.2001.mkv ");
    f.post(core::msg::VideoHeading{"Film", "2001"});
    f.post(core::msg::VideoInfoMap{{{"Container", "Matroska"}}});
    ui::OverviewPage& page = f.app->overview();
    // The map was posted after the heading, so once its value shows, the heading has been handled
    // too.
    ASSERT_TRUE(f.run_until([&] { return page.rows()[0].value->text() == "Matroska"; }));
    EXPECT_EQ(page.heading_label()->text(), "Film (2001)");
    // No cached pre-check of this file: the payload is shown as it came.
    EXPECT_EQ(page.info_map().dump(), R"({"Container":"Matroska"})");
}

}  // namespace
}  // namespace mq::test

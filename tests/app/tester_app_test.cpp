// The tester campaign as the user meets it in the program: a check of a real file in the
// journal of an enrolled tester, the menu entry leading to the window the campaign's phase and
// the enrolment choose, and a clip judgement ended by the program's close.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_fixture.h"
#include "app/diagnostic_controller.h"
#include "app/tester_feature.h"
#include "campaign/tester_journal.h"
#include "campaign/tester_module.h"
#include "campaign/ui/tester_dashboard.h"
#include "campaign/ui/welcome_dialog.h"
#include "core/active_process.h"
#include "core/constants.h"
#include "core/machine_identity.h"
#include "core/settings.h"
#include "engine/diagnostic_tests.h"
#include "support/sample_video.h"
#include "ui/cards/result_cards.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

void run_check(test::AppFixture& a, const std::string& file) {
    a.dialogs.file_answers = {QString::fromStdString(file)};
    QTest::mouseClick(a.app->window().choose_file_button(), Qt::LeftButton);
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 30000));
    QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 60000));
}

void enrol(test::AppFixture& a) {
    json block = a.app->tester().module().store().data();
    block["enrolled"] = true;
    block["machine_id"] = "MQ-TEST";
    block["email"] = "t@example.org";
    a.app->tester().module().store().store(block);
}

TEST(TesterApp, FinishedChecksOfAnEnrolledTesterLandInTheJournal) {
    if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe"))
        FAIL() << "ffmpeg missing";
    test::AppFixture a("tester_journal");
    const std::string clip = (a.home.root / "clip.mp4").string();
    ASSERT_TRUE(test::make_sample_video(clip));
    const auto journal = a.app->tester().module().journal();

    run_check(a, clip);
    EXPECT_EQ(a.app->result_cards().stage_status("integrity"), core::STATUS_OK);
    EXPECT_TRUE(journal.read().empty());  // not enrolled yet

    enrol(a);
    run_check(a, clip);
    const auto entries = journal.read();
    ASSERT_EQ(entries.size(), 1u);
    const json& entry = entries[0];
    EXPECT_EQ(entry["stage"], "integrity");
    EXPECT_EQ(entry["container"], "mp4");
    // The normalized codec name, lower-cased ("avc" from the reader, "h264" from the prober).
    ASSERT_TRUE(entry["vcodec"].is_string());
    EXPECT_TRUE(entry["vcodec"] == "avc" || entry["vcodec"] == "h264") << entry["vcodec"];
    EXPECT_EQ(entry["acodec"], "aac");
    EXPECT_EQ(entry["ampel"], "gruen");
    EXPECT_EQ(entry["source"], "own");
    EXPECT_TRUE(entry["cpu_mode"].is_string());
    EXPECT_TRUE(entry["dauer_s"].is_number());
    // Never a file name or a path.
    EXPECT_EQ(entry.dump().find("clip"), std::string::npos);
}

// The program's close ends a clip judgement of the test set in progress instead of waiting for
// its tools.
TEST(TesterApp, ClosingTheFeatureEndsARunningClipJudgement) {
    test::AppFixture a("tester_judge_stop");
    const fs::path hang = a.write_script("ffmpeg-hang", "exec sleep 600");
    const std::string file = (a.home.root / "clip.mp4").string();
    std::ofstream(file) << "x";
    engine::DiagnosticAmpel& ampel = a.app->diagnostics().ampel();
    auto level = std::async(std::launch::async, [&] {
        return a.app->diagnostics()._diagnose_ampel(file, hang.string(), std::nullopt);
    });
    ASSERT_TRUE(a.run_until([&] { return ampel.slot().active_alive(); }));
    a.app->tester().shutdown();
    const bool ended = level.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) ampel.stop();
    EXPECT_TRUE(ended) << "the judgement ran on after the close";
    EXPECT_EQ(level.get(), "rot");
}

// A package made in the program is named and filled with this machine's MQ-ID, whatever the
// enrolment stored, and leaves its line in the protocol.
TEST(TesterApp, FeedbackPackageCarriesTheMachinesIdAndIsLogged) {
    test::AppFixture a("tester_package");
    enrol(a);  // stores "MQ-TEST"
    campaign::TesterModule& module = a.app->tester().module();
    std::optional<campaign::TesterModule::PackageOutcome> built;
    module.start_create_result(json{{"workflow", 3}}, json::object(), std::nullopt, std::nullopt,
                               [&](const campaign::TesterModule::PackageOutcome& o) { built = o; });
    ASSERT_TRUE(a.run_until([&] { return built.has_value(); }, 30000));
    ASSERT_TRUE(built->ok) << built->error;
    const std::string name = built->path.filename().string();
    EXPECT_EQ(name.rfind("Mediqor_Tester_" + core::get_mq_machine_id() + "_", 0), 0u) << name;
    EXPECT_EQ(name.find("MQ-TEST"), std::string::npos);
    const std::string line = a.app->tr("tester_fb_log_created", {{"path", built->path.string()}});
    ASSERT_TRUE(a.run_until([&] {
        for (const std::string& entry : a.app->app_log().log_lines())
            if (entry.ends_with(line)) return true;
        return false;
    }));
}

template <typename W>
W* shown_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<W*>(widget); window && window->isVisible()) return window;
    }
    return nullptr;
}

TEST(TesterApp, MenuEntryLeadsWhereTheCampaignPhaseSays) {
    ::setenv("MQ_TESTER_FORCE_ACTIVE", "1", 1);
    test::AppFixture a("tester_menu");
    // The forced phase is live from the cached view at once: badge and entry are there.
    ui::MainWindow& window = a.app->window();
    EXPECT_TRUE(window.tester_visible());
    QAction* entry = window.menu().tester_action;
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(window.menu().menubar->actions().last(), entry);

    // Not enrolled: the welcome window.
    entry->trigger();
    ASSERT_TRUE(a.run_until([] { return shown_window<campaign::ui::TesterWelcomeDialog>(); }));
    auto* welcome = shown_window<campaign::ui::TesterWelcomeDialog>();
    EXPECT_EQ(welcome->parentWidget(), &window);
    welcome->close();

    // Enrolled: the dashboard, modal to the main window.
    enrol(a);
    entry->trigger();
    ASSERT_TRUE(a.run_until([] { return shown_window<campaign::ui::TesterDashboardDialog>(); }));
    auto* dashboard = shown_window<campaign::ui::TesterDashboardDialog>();
    EXPECT_EQ(dashboard->parentWidget(), &window);
    EXPECT_EQ(dashboard->windowModality(), Qt::WindowModal);
    // The program ends with the dashboard open: the window goes before the module it listens to.
    auto* second = campaign::ui::open_tester_dashboard(a.app->tester().dashboard_services());
    ASSERT_TRUE(second->isVisible());
    dashboard->close_window();

    // Without the override and with no flags cached the campaign is dark: the coming-soon note.
    ::unsetenv("MQ_TESTER_FORCE_ACTIVE");
    json block = a.app->tester().module().store().data();
    for (const char* key : {"action_active", "action_start_at", "action_ended", "action_end_at"})
        block.erase(key);
    a.app->tester().module().store().store(block);
    const std::size_t shown = a.dialogs.shown.size();
    entry->trigger();
    ASSERT_TRUE(a.run_until([&] { return a.dialogs.shown.size() > shown; }));
    EXPECT_EQ(a.dialogs.shown.back().text.toStdString(), a.app->tr("tester_coming_soon"));
}

}  // namespace
}  // namespace mq::app

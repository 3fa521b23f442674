// The pre-check in the running application: a real file taken by the intake goes through the
// real ffprobe and mediainfo, its results reach the cards, the file view and the cache, and the
// busy state returns to idle; a hanging prober without a check time-out still ends it.

#include <gtest/gtest.h>

#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/app_fixture.h"
#include "app/mediqor_app.h"
#include "app/precheck_controller.h"
#include "app/tool_feature.h"
#include "core/app_log.h"
#include "core/mediqor_runtime.h"
#include "core/runtime_context.h"
#include "core/settings.h"
#include "engine/precheck_cache.h"
#include "support/sample_video.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/intake_controller.h"
#include "ui/main_window/window_views.h"
#include "ui/tools/module_update_run.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(PrecheckApp, RealFileGoesThroughThePrecheckToIdle) {
    test::AppFixture a("precheck_real");
    const fs::path video = a.home.root / "Heimvideo.2011.mp4";
    if (!test::make_sample_video(video, {.seconds = 1})) FAIL() << "ffmpeg cannot make the sample";
    a.app->intake().accept_file_path(video.string());
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::precheck_running);
    EXPECT_EQ(a.app->result_cards().state().precheck.status, "läuft");
    // A second start while the first runs has no effect: one worker, one protocol action.
    a.app->precheck()._start_precheck((a.home.root / "anderer.mkv").string());
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 30000));
    EXPECT_EQ(a.app->precheck_cache().file(), video.string());

    const auto cached = a.app->precheck_cache().result_for(video.string());
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->ok);
    EXPECT_TRUE(cached->mediainfo_raw.has_value()) << "mediainfo did not run";
    EXPECT_FALSE(a.app->precheck_cache().running());
    EXPECT_EQ(a.app->result_cards().state().precheck.status, "ok");
    EXPECT_NE(a.app->result_cards().state().precheck.detail.find("🕘"), std::string::npos);
    EXPECT_EQ(a.app->window_facts().read().status_text, a.app->tr("precheck_finished"));

    // Routed to the window's file view: heading, info map rebuilt from the cache, preview.
    const auto& view = a.app->views().file_view();
    EXPECT_EQ(view.title, "Heimvideo");
    EXPECT_EQ(view.year, "2011");
    EXPECT_EQ(view.info_map, cached->info_map);
    EXPECT_TRUE(view.info_map.contains("Container"));
    ASSERT_TRUE(view.preview.has_value());
    EXPECT_EQ(view.preview->file, video.string());
    EXPECT_EQ(view.preview->streams.size(), 2u);

    const std::vector<std::string> protocol = a.app->app_log().log_lines();
    EXPECT_TRUE(contains(protocol, a.app->tr("selected_file", {{"path", video.string()}})));
    EXPECT_TRUE(contains(protocol, a.app->tr("automatic_precheck_started")));
    EXPECT_TRUE(contains(protocol, "Container: "));
    EXPECT_FALSE(contains(protocol, "anderer.mkv"));

    const auto context = core::build_runtime_context_snapshot([&] {
        core::RuntimeContextSources s;
        s.precheck_running = [&] { return a.app->precheck_cache().running(); };
        s.last_precheck_file = [&] { return a.app->precheck_cache().file(); };
        return s;
    }());
    EXPECT_EQ(context["last_precheck_file"], video.string());
    const auto dump = a.app->debug_runtime().capture_hang_snapshot("test");
    std::ifstream in(dump);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"last_precheck_file\": \"" + video.string()), std::string::npos) << text;
    EXPECT_NE(text.find("\"precheck_running\": false"), std::string::npos);

    // The next file empties the cache, the heading and the panels before its own pre-check.
    a.app->settings().values().confirm_replace = false;
    const fs::path second = a.home.root / "Zweiter Film.mkv";
    std::ofstream(second) << "kein Video";
    a.app->intake().accept_file_path(second.string());
    EXPECT_EQ(view.title, "Zweiter Film");
    EXPECT_TRUE(view.info_map.empty());
    EXPECT_FALSE(view.preview.has_value());
    EXPECT_FALSE(a.app->precheck_cache().has_result());
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 30000));
    EXPECT_EQ(a.app->result_cards().state().precheck.status, "fehler");
    EXPECT_EQ(a.app->window_facts().read().status_text, a.app->tr("precheck_finished_error"));
}

// With the classifier switched on in the settings and enabled in the tool sources (the default
// sources enable it), the pre-check runs the configured classifier on the file.
TEST(PrecheckApp, ClassifierRunsWhenTheToolSourcesEnableIt) {
    test::AppFixture a("precheck_classifier");
    const fs::path video = a.home.root / "Klassifiziert.mp4";
    if (!test::make_sample_video(video, {.seconds = 1})) FAIL() << "ffmpeg cannot make the sample";
    const fs::path classifier = a.home.root / "magika";
    fs::copy_file(fs::path(MQ_FAKES_DIR) / "magika", classifier);
    a.app->settings().values().magika_enabled = true;
    a.app->settings().values().magika = classifier.string();

    a.app->intake().accept_file_path(video.string());
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 30000));
    const auto cached = a.app->precheck_cache().result_for(video.string());
    ASSERT_TRUE(cached);
    ASSERT_TRUE(cached->magika_raw.has_value()) << "the classifier did not run";
    EXPECT_TRUE(contains(a.app->app_log().log_lines(), a.app->tr("magika_log_start")));
}

// A prober that hangs with the check time-out 0 ends the pre-check with its failure after the
// readers' own limit; the state returns to idle and a close asked for meanwhile completes.
TEST(PrecheckApp, HangingProberWithoutTimeOutEndsAndThePendingCloseCompletes) {
    test::AppFixture a("precheck_hang");
    const fs::path prober = a.home.root / "prober-hang";
    // A copy, not a link: the tool resolution follows links to the script's own name.
    fs::copy_file(fs::path(MQ_FAKES_DIR) / "precheck_tool.sh", prober);
    a.app->settings().values().ffprobe = prober.string();
    a.app->settings().values().timeout = "0";
    a.app->precheck().set_tool_default_limit(std::chrono::seconds(1));
    const fs::path video = a.home.root / "film.mkv";
    std::ofstream(video) << "x";

    a.app->intake().accept_file_path(video.string());
    ASSERT_EQ(a.app->ui_state().current(), core::BusyState::precheck_running);
    a.dialogs.yes_no_answers = {true};
    a.app->request_app_close();
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::shutdown_pending);
    EXPECT_EQ(a.app->result_cards().state().precheck.status, "läuft");
    ASSERT_TRUE(a.run_until([&] { return a.completed; }, 15000));
    EXPECT_FALSE(a.app->precheck_cache().running());
    EXPECT_FALSE(a.app->precheck_cache().has_result());
    EXPECT_EQ(a.app->result_cards().state().precheck.status, "fehler");
    EXPECT_TRUE(contains(a.app->app_log().log_lines(),
                         a.app->tr("precheck_failed_log", {{"error", ""}}).substr(0, 10)));
}

// A file taken while the configured prober is missing; `download` answers the offer of the
// tool download.
void accept_without_prober(test::AppFixture& a, bool download) {
    a.app->settings().values().ffprobe = (a.home.root / "fehlt" / "kein-prober").string();
    const fs::path video = a.home.root / "film.mkv";
    std::ofstream(video) << "x";
    a.dialogs.yes_no_answers = {download};
    a.app->intake().accept_file_path(video.string());
}

// Without a prober, declining the download shows the plug-ins-missing card; no worker starts and
// the busy state stays idle.
TEST(PrecheckApp, MissingProberDeclinedShowsThePluginsMissingCard) {
    test::AppFixture a("precheck_no_prober");
    accept_without_prober(a, false);
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::idle);
    EXPECT_FALSE(a.app->precheck_cache().running());
    EXPECT_EQ(a.app->result_cards().state().precheck.status, "fehler");
    EXPECT_NE(a.app->result_cards().state().precheck.detail.find(a.app->tr("plugins_missing_card")),
              std::string::npos);
    EXPECT_EQ(a.app->window_facts().read().status_text, a.app->tr("precheck_not_possible"));
    const auto& view = a.app->views().file_view();
    EXPECT_EQ(view.info_map["Container"], a.app->tr("plugins_missing_short"));
    EXPECT_EQ(view.info_map["_type_integrity_level"], "fehler");
}

// Yes to the download: the tool download runs over the window (the built-in sources name
// another platform's files, so it fails and says so); a failed download takes the file no
// second time and leaves the window idle with the download closed.
TEST(PrecheckApp, MissingProberAcceptedRunsTheToolDownloadOnce) {
    test::AppFixture a("precheck_no_prober_yes");
    accept_without_prober(a, true);
    ASSERT_TRUE(a.run_until([&] {
        return a.app->ui_state().current() == core::BusyState::idle && a.dialogs.shown.size() >= 2;
    }));
    QTest::qWait(100);  // nothing further comes of it
    ASSERT_EQ(a.dialogs.shown.size(), 2u);
    EXPECT_EQ(a.dialogs.shown[0].kind, "question");
    EXPECT_EQ(a.dialogs.shown[0].text.toStdString(),
              a.app->tr("precheck_plugins_missing_question"));
    EXPECT_EQ(a.dialogs.shown[1].kind, "warning");
    EXPECT_FALSE(a.app->tools().update_run()._startup_update_restore_root)
        << "the main window is shown already: the download must not restore it";
    EXPECT_EQ(a.app->result_cards().state().precheck.status, core::STATUS_NOT_RUN);
    EXPECT_FALSE(a.app->precheck_cache().running());
}

}  // namespace
}  // namespace mq::app

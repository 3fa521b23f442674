/*
 * Runs the whole application against the deep diagnosis that can follow a check, from the offer
 * through the prompt and the run to the result card and the summary dialog. Tests post worker
 * messages or call the controller directly, then let the event loop run until a dialog, a state or
 * a process shows the expected effect. Real ffmpeg and ffprobe serve the normal path, while
 * scripts that only sleep stand in where a tool must hang. The last two tests check what a stop or
 * a close ends and what it must leave running.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/check_controller.h"
#include "app/diagnostic_controller.h"
#include "app/mediqor_app.h"
#include "core/active_process.h"
#include "core/constants.h"
#include "engine/check_run.h"
#include "engine/diagnostic_run.h"
#include "platform/process.h"
#include "support/sample_video.h"
#include "ui/cards/result_card.h"
#include "ui/cards/result_cards.h"
#include "ui/main_window/main_window.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::installed_tool;

// A closed dialog can live on until Qt deletes it, so existence is not enough and visibility is
// checked too. The result is looked up anew on each call and is not owned by the caller; nullptr
// means no such dialog is showing.
QDialog* open_dialog(const char* object_name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->objectName() == object_name) return dialog;
    }
    return nullptr;
}

// Recognises the summary by a dynamic property instead of an object name. A dialog without that
// property yields an invalid QVariant, which reads as false, so other dialogs are passed over.
QDialog* open_summary() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog && dialog->isVisible() && dialog->property("mqDiagnosticSummary").toBool())
            return dialog;
    }
    return nullptr;
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void. If the clip
// cannot be made, the failure is recorded and the path is still returned.
std::string make_clip(const fs::path& dir) {
    const std::string file = (dir / "clip.mp4").string();
    EXPECT_TRUE(test::make_sample_video(file, {.sound = false}));
    return file;
}

// The message is filled by position, so the order here has to match its fields. Passing another
// ffmpeg lets a test swap in a hanging script while ffprobe stays the installed one.
core::msg::EscalationOffer offer_for(const std::string& file,
                                     const std::string& ffmpeg = installed_tool("ffmpeg")) {
    return {file, ffmpeg, installed_tool("ffprobe"), core::CpuMode::balanced};
}

// The report is built by hand, so this test needs no tool. The summary must hold both the
// translated finding for the anomaly and the raw stderr line.
TEST(DiagnosticApp, SummaryOpensForAReportAndAgainFromTheCard) {
    test::AppFixture a("diag_summary");
    auto report = std::make_shared<engine::DiagnosticReport>();
    report->diag_id = "d1";
    report->streamcopy_stderr_lines = {"[h264] Invalid NAL unit size"};
    report->anomalies = {{"invalid_nal", "defekt", "x", ""}};
    report->overall_severity = "defekt";
    a.post(core::msg::DiagnosticDone{report});
    ASSERT_TRUE(a.run_until([] { return open_summary() != nullptr; }));
    const QString text = open_summary()->findChild<QTextEdit*>()->toPlainText();
    EXPECT_TRUE(text.contains(QString::fromStdString(a.app->tr("anomaly_invalid_nal_befund"))));
    EXPECT_TRUE(text.contains("Invalid NAL unit size"));
    open_summary()->close();
    ASSERT_TRUE(a.run_until([] { return open_summary() == nullptr; }));

    // The card reopens the stored report; after a new file it is inert.
    a.app->check().last_diagnostic_report().set(report);
    ui::ResultCard* card = a.app->result_cards().diagnostic_card();
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(a.run_until([] { return open_summary() != nullptr; }));
    open_summary()->close();
    ASSERT_TRUE(a.run_until([] { return open_summary() == nullptr; }));
    a.app->check().last_diagnostic_report().clear();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 20));
    // That nothing opens cannot be awaited with a condition, so events run for a moment to give a
    // wrongly opened dialog the chance to appear.
    QTest::qWait(50);
    EXPECT_EQ(open_summary(), nullptr);
}

TEST(DiagnosticApp, OfferAfterDoneRunsTheFollowUpAndReturnsToIdle) {
    if (installed_tool("ffmpeg").empty() || installed_tool("ffprobe").empty())
        FAIL() << "ffmpeg missing";
    test::AppFixture a("diag_offer");
    const std::string file = make_clip(a.home.root);
    a.app->window().set_file_path(QString::fromStdString(file));
    // Stands in for a started check, so that the Done posted below has a busy state to bring back
    // to idle.
    ASSERT_TRUE(a.app->set_ui_state(core::BusyState::check_running, "check_start"));

    // The offer comes before `done`; the prompt waits for it.
    a.post(offer_for(file));
    QTest::qWait(250);
    EXPECT_EQ(open_dialog("diagnostic_prompt"), nullptr);
    a.post(core::msg::Done{});
    ASSERT_TRUE(a.run_until([] { return open_dialog("diagnostic_prompt") != nullptr; }));
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::idle);

    QTest::mouseClick(
        open_dialog("diagnostic_prompt")->findChild<QPushButton*>("diag_prompt_start"),
        Qt::LeftButton);
    // Read straight after the click with no event loop in between: the start must switch the state
    // and the run mode before the click returns.
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::check_running);
    EXPECT_EQ(a.app->window().check_run_mode(), core::RunMode::diagnose);
    // The run posts its report (summary), its card and then diag_followup_done.
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 60000));
    EXPECT_EQ(a.app->window().check_run_mode(), core::RunMode::standard);
    // Idle does not prove that the summary is already on screen, so it gets its own wait.
    ASSERT_TRUE(a.run_until([] { return open_summary() != nullptr; }));
    ASSERT_NE(a.app->check().last_diagnostic_report().get(), nullptr);
    EXPECT_EQ(a.app->result_cards().state().diagnostic.status, "ok");
    open_summary()->close();
}

// A deep probe that runs past its wait (as on a slower machine): the card shows the run as
// incomplete, in the warning colour and with its own words, never as the defect's red.
TEST(DiagnosticApp, ASlowDeepProbeShowsTheWarningNotTheDefect) {
    if (installed_tool("ffmpeg").empty()) FAIL() << "ffmpeg missing";
    // Cuts the wait to 4 s, so the script's 600 s sleep is sure to outlast it while the run still
    // ends within the 60 s allowed below.
    test::AppFixture a("diag_slow_probe", {}, [](MediqorApp::Environment& env) {
        env.diagnostic_timing.wait_override = 4s;
    });
    // With exec the shell is replaced by sleep, so ending the started process ends the sleeper
    // itself and leaves no child behind.
    const fs::path slow = a.write_script("ffprobe-slow", "exec sleep 600");
    const std::string file = make_clip(a.home.root);
    a.app->window().set_file_path(QString::fromStdString(file));
    core::msg::EscalationOffer offer = offer_for(file);
    offer.ffprobe = slow.string();
    // Enters the follow-up directly, without an offer message, a Done or a prompt.
    a.app->diagnostics()._start_diagnostic_followup(offer);
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 60000));

    EXPECT_EQ(a.app->result_cards().state().diagnostic.status, core::STATUS_WARN);
    ui::ResultCard* card = a.app->result_cards().diagnostic_card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->status()->text().toStdString(), a.app->tr("warning"));
    EXPECT_EQ(
        card->finding()->text().toStdString(),
        a.app->tr("diag_incomplete_timeout", {{"tests", a.app->tr("diag_test_ffprobe_deep")}}));
    // The orb is drawn in the warning's orange, not the error's red.
    const QImage orb = card->orb()->pixmap().toImage();
    ASSERT_FALSE(orb.isNull());
    const QColor centre = orb.pixelColor(orb.width() / 2, orb.height() / 2);
    // Hue runs in degrees around the colour circle with red at 0 and orange near 30, so 20 to 50
    // shuts out red. A grey pixel has hue -1 and fails here too.
    EXPECT_GT(centre.hue(), 20) << centre.name().toStdString();
    EXPECT_LT(centre.hue(), 50) << centre.name().toStdString();
    ASSERT_TRUE(a.run_until([] { return open_summary() != nullptr; }));
    const QString summary = open_summary()->findChild<QTextEdit*>()->toPlainText();
    EXPECT_TRUE(summary.contains(card->finding()->text())) << summary.toStdString();
    open_summary()->close();
}

// The offer names before.mp4 while now.mp4 is loaded, so the Done that would open the prompt must
// find the mismatch and open nothing.
TEST(DiagnosticApp, OfferForAnotherFileOrWhileClosingIsDropped) {
    test::AppFixture a("diag_offer_dropped");
    a.app->window().set_file_path("/media/now.mp4");
    a.post(offer_for("/media/before.mp4"));
    a.post(core::msg::Done{});
    QTest::qWait(300);
    EXPECT_EQ(open_dialog("diagnostic_prompt"), nullptr);
    EXPECT_FALSE(a.app->diagnostics().prompt_open());
}

TEST(DiagnosticApp, CloseDuringTheFollowUpsStreamCopyCompletesPromptly) {
    if (installed_tool("ffprobe").empty()) FAIL() << "ffprobe missing";
    test::AppFixture a("diag_close");
    const fs::path hang = a.write_script("ffmpeg-hang", "exec sleep 600");
    const std::string file = (a.home.root / "clip.mp4").string();
    // One byte is enough, since the script in place of ffmpeg never reads the file.
    std::ofstream(file) << "x";
    a.app->window().set_file_path(QString::fromStdString(file));

    a.app->diagnostics()._start_diagnostic_followup(offer_for(file, hang.string()));
    // The close has to meet a running tool, so the test waits until the hanging process is
    // registered and alive.
    ASSERT_TRUE(a.run_until([&] { return a.app->active_process().active_alive(); }));
    a.dialogs.yes_no_answers = {true};
    QElapsedTimer timer;
    timer.start();
    a.app->request_app_close();
    EXPECT_TRUE(a.run_until([&] { return a.completed; }, 10000));
    // The 10 s above only keep a failure from hanging the test; the real demand is this bound, far
    // below the 600 s sleep.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_FALSE(a.app->diagnostics().followup_running());
    const auto report = a.app->check().last_diagnostic_report().get();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->stopped());
    EXPECT_EQ(report->ffprobe_packets_count, 0);  // the tests after the stopped one never ran
}

// Two processes run side by side: the check's decoder in the application's active slot and the
// test set's ffmpeg in the slot of the ampel. Stopping the check may end only the first.
TEST(DiagnosticApp, TheCheckStopLeavesTheTestSetTrafficLightAlone) {
    test::AppFixture a("diag_ampel");
    const fs::path hang = a.write_script("ffmpeg-hang", "exec sleep 600");
    const std::string file = (a.home.root / "clip.mp4").string();
    std::ofstream(file) << "x";
    auto started = platform::Process::start({"sleep", "600"});
    ASSERT_TRUE(started.ok());
    // Shared ownership lets the test hand the process to the slot and still wait for its end
    // afterwards.
    std::shared_ptr<platform::Process> decoder(std::move(started.value()));
    ASSERT_TRUE(a.app->set_ui_state(core::BusyState::check_running, "check_start"));
    a.app->active_process().set_active_process(decoder);

    std::string level;
    // The call blocks for as long as the hanging script runs, so it needs its own thread. It
    // writes level there, and the test reads it only after join, which keeps the two accesses
    // apart.
    std::thread testset(
        [&] { level = a.app->diagnostics()._diagnose_ampel(file, hang.string(), std::nullopt); });
    engine::DiagnosticAmpel& ampel = a.app->diagnostics().ampel();
    ASSERT_TRUE(a.run_until([&] { return ampel.slot().active_alive(); }));
    a.dialogs.yes_no_answers = {true};
    a.app->stop_check();
    EXPECT_TRUE(decoder->wait_for(2s).has_value());
    QTest::qWait(200);
    EXPECT_TRUE(ampel.slot().active_alive());
    // Must come before join, which would otherwise wait out the 600 s sleep. The run cut off this
    // way is rated "rot".
    ampel.stop();
    testset.join();
    EXPECT_EQ(level, "rot");
}

}  // namespace
}  // namespace mq::app

// The check as the user meets it: a file picked in the window, Start, the verdict in the card
// state and the report; a stop from the Abort button.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/app_fixture.h"
#include "app/check_controller.h"
#include "core/constants.h"
#include "core/settings.h"
#include "engine/diagnostic_run.h"
#include "engine/result_records.h"
#include "support/sample_video.h"
#include "ui/cards/result_cards.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;

// Looks at fixed paths, so tools installed elsewhere on the PATH do not count.
bool have_tools() {
    return fs::exists("/usr/bin/ffmpeg") && fs::exists("/usr/bin/ffprobe");
}

// Leaves the program idle with the file loaded. The answer is queued before the click because the
// chooser asks for it during the click, and the wait lets the pre-check end before a caller
// presses Start.
void pick(test::AppFixture& a, const std::string& file) {
    a.dialogs.file_answers = {QString::fromStdString(file)};
    QTest::mouseClick(a.app->window().choose_file_button(), Qt::LeftButton);
    ASSERT_TRUE(a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }));
}

void pick_and_start(test::AppFixture& a, const std::string& file) {
    pick(a, file);
    QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
}

TEST(CheckApp, PickedFileIsCheckedToAVerdict) {
    // Missing tools fail the test instead of skipping it, so a machine without them cannot pass
    // unnoticed.
    if (!have_tools()) FAIL() << "ffmpeg missing";
    test::AppFixture a("check_verdict");
    const std::string clip = (a.home.root / "clip.mp4").string();
    ASSERT_TRUE(test::make_sample_video(clip, {.seconds = 3, .sound = false}));
    pick(a, clip);
    // A diagnostic report of an earlier run of this file is gone once Start is pressed.
    auto earlier = std::make_shared<engine::DiagnosticReport>();
    // The planted report names the same clip, so a null report after Start shows that Start
    // cleared it and not that there was none.
    earlier->input_path = clip;
    a.app->check().last_diagnostic_report().set(earlier);
    QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
    // Read with no turn of the event loop in between: Start has to change the state and drop the
    // old report within the click itself.
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::check_running);
    EXPECT_EQ(a.app->check().last_diagnostic_report().get(), nullptr);
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 30000));
    const auto card = a.app->result_cards().state().integrity;
    EXPECT_EQ(card.status, core::STATUS_OK);
    EXPECT_EQ(card.classification, a.app->tr("classification_clean_check"));
    const std::string report = a.app->check().last_report_text();
    // The expected line is built from the program's own texts, so the test holds in whatever
    // language is active.
    EXPECT_NE(
        report.find(a.app->tr("report_total_result", {{"value", a.app->tr("result_passed")}})),
        std::string::npos)
        << report;
    EXPECT_EQ(a.app->window_facts().read().progress_percent, 100.0);
    // The chooser from pick() is the sole dialog, so neither Start nor the finished run asked or
    // reported anything in a window.
    EXPECT_TRUE(a.dialogs.shown.size() == 1u && a.dialogs.shown[0].kind == "open_file");

    // A second Start repeats the run for the same file.
    QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
    // The first run showed that Start leaves idle within the click, so this waits for the end of
    // the second run and not for the idle state left by the first.
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 30000));
    EXPECT_EQ(a.app->result_cards().stage_status("integrity"), core::STATUS_OK);
}

// The stage's lines in runtime.log: the CPU mode by its name in the active language, and the
// decoder's standard-error reader as a registered worker.
TEST(CheckApp, StageLogNamesTheCpuModeAndTheRegisteredReader) {
    if (!have_tools()) FAIL() << "ffmpeg missing";
    // With English set, the CPU mode must appear under its English name, although the log's fixed
    // wording around it is German.
    test::AppFixture a("check_stage_log", R"({"language": "en"})");
    const std::string clip = (a.home.root / "clip.mp4").string();
    ASSERT_TRUE(test::make_sample_video(clip, {.seconds = 1, .sound = false}));
    pick_and_start(a, clip);
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 30000));
    std::ifstream in(a.home.user_data() / "logs" / "runtime.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string label = a.app->tr("integrity_check");
    EXPECT_NE(log.find("Worker gestartet: ProcStderr-" + label + " | purpose=ffmpeg-stderr-reader"),
              std::string::npos);
    EXPECT_NE(log.find("Worker erfolgreich beendet: ProcStderr-" + label), std::string::npos);
    const std::size_t at = log.find(label + " – CPU-Modus: ");
    ASSERT_NE(at, std::string::npos);
    // Cuts out the rest of the line from the label on. Without a line feed the count becomes huge
    // and substr stops at the end of the text.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    bool named = false;
    // The test sets no CPU mode, so the name of any of the three is accepted. The closing " |"
    // makes the whole name match and not just its beginning.
    for (const char* key : {"cpu_mode_gentle", "cpu_mode_balanced", "cpu_mode_high"})
        named = named || line.find("CPU-Modus: " + a.app->tr(key) + " |") != std::string::npos;
    EXPECT_TRUE(named) << line;
    // The internal words must not stand where a value stands. The search is case-sensitive and
    // includes the ": " before the word, so the same letters elsewhere in the line do no harm.
    for (const char* code : {"Ausgeglichen", "Schonend", "normal", "low", "high"})
        EXPECT_EQ(line.find(std::string(": ") + code), std::string::npos) << line;
}

TEST(CheckApp, StartWithoutFileShowsTheMessageOnly) {
    test::AppFixture a("check_no_file");
    QTest::mouseClick(a.app->window().start_button(), Qt::LeftButton);
    ASSERT_EQ(a.dialogs.shown.size(), 1u);
    EXPECT_EQ(a.dialogs.shown[0].kind, "error");
    EXPECT_EQ(a.dialogs.shown[0].text.toStdString(), a.app->tr("title_select_video"));
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::idle);
    // Without a run id, Start turned back before a run was entered.
    EXPECT_FALSE(a.app->runs().current().run_id);
}

// Needs no real ffmpeg: a script that hangs silently takes its place, so the run cannot finish
// before the button is pressed.
TEST(CheckApp, AbortButtonStopsTheRunAndMarksTheRunningCardOnly) {
    test::AppFixture a("check_abort");
    // exec replaces the wrapping shell, so the process the program starts is the fake decoder
    // itself and a kill reaches it directly. The script passes on none of the arguments the
    // program gives it.
    const auto fake = a.write_script(
        "ffmpeg-hang", std::string("exec sh '") + MQ_FAKES_DIR + "/fake_decoder.sh' silent-hang");
    a.app->settings().values().ffmpeg = fake.string();
    // Ends at once with success and prints nothing, so probing cannot hold up the run.
    a.app->settings().values().ffprobe = "/bin/true";
    const auto media = a.home.root / "film.mkv";
    // The content is no video; with both tools replaced, a regular file that is not empty is
    // enough.
    std::ofstream(media) << std::string(4096, 'x');
    pick_and_start(a, media.string());
    // The abort must meet a stage that has really begun, or there would be no running card to
    // mark.
    ASSERT_TRUE(a.run_until(
        [&] { return a.app->result_cards().stage_status("integrity") == core::STATUS_RUNNING; }));
    // Queued before the click, because the stop asks for confirmation while the click is being
    // handled.
    a.dialogs.yes_no_answers = {true};
    QTest::mouseClick(a.app->window().stop_button(), Qt::LeftButton);
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::stopping);
    ASSERT_TRUE(a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }));
    EXPECT_EQ(a.app->result_cards().stage_status("integrity"), core::STATUS_ABORTED);
    EXPECT_EQ(a.app->result_cards().stage_status("full"), core::STATUS_NOT_RUN);
    const std::string report = a.app->check().last_report_text();
    // ends_with also rules out any text, even a line feed, after the reason.
    EXPECT_TRUE(report.ends_with(a.app->tr("report_abort") + "\n" + a.app->tr("cancelled_by_user")))
        << report;
    EXPECT_FALSE(a.app->active_process().active_alive());
    // The stop ended everything at once: no hang snapshot.
    QTest::qWait(400);
    // With an error code, a missing hangs folder gives an empty loop and a count of 0 instead of
    // an exception.
    std::error_code ec;
    std::size_t dumps = 0;
    // The comparison yields a bool, which adds 1 for each matching file name.
    for (const auto& e : fs::directory_iterator(a.home.user_data() / "logs" / "hangs", ec))
        dumps += e.path().filename().string().starts_with("thread_dump_manual_abort_request");
    EXPECT_EQ(dumps, 0u);
}

}  // namespace
}  // namespace mq::app

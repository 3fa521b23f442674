/*
 * Plays stops, closes and file hand-overs against the application object and checks the state, the
 * dialogs and the logs that follow. The stop tests set the busy state by hand and let a worker
 * thread with a sleeping process take the place of a real check, so they need no media tool. That
 * worker's last message goes through the program's queue, and the waits turn the Qt event loop so
 * that it can be handled. One test instead starts the real program twice as child processes and
 * follows them through runtime.log.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/app_fixture.h"
#include "app/app_test_env.h"
#include "app/mediqor_app.h"
#include "core/active_process.h"
#include "core/single_instance.h"
#include "fakes/scripted_dialogs.h"
#include "platform/process.h"
#include "support/wait.h"
#include "ui/controllers/intake_controller.h"
#include "ui/main_window/main_window.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Serves the test that has no AppFixture as well. The condition is asked once more after the last
// wait, so one that comes true just then still counts. The limit adds up the requested 10 ms
// steps, so the real time can be somewhat longer.
template <typename Fn>
bool run_until(Fn done, int limit_ms = 10000) {
    for (int waited = 0; !done() && waited < limit_ms; waited += 10) QTest::qWait(10);
    return done();
}

// A file that does not exist yet reads as an empty string, so a wait can poll a log before the
// program has created it.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts 0 while the hangs folder does not exist, since the error code keeps the iterator from
// throwing.
std::size_t abort_dumps(const fs::path& user_data) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(user_data / "logs" / "hangs", ec))
        if (e.path().filename().string().starts_with("thread_dump_manual_abort_request")) ++n;
    return n;
}

// A running check as the stage runner holds it: a worker thread makes a silent decoder process
// active and waits for its end; when it ends, the worker posts the check's last message. A
// worker that `hangs` stays put after the end of its tool until released.
class FakeCheck {
public:
    // Returns once the worker has made its process active, so a stop that follows finds something
    // to end.
    FakeCheck(MediqorApp& app, bool hangs) : app_(app) {
        // The process outlasts a normal test but ends by itself after 30 s, should nothing stop
        // it.
        auto started = platform::Process::start({"sleep", "30"});
        EXPECT_TRUE(started.ok());
        process_ = core::ActiveProcess::ProcessPtr(std::move(started.value()));
        worker_ = std::thread([this, hangs] {
            app_.active_process().set_active_process(process_);
            // Set after the registration: the constructor waits for this flag and takes it as
            // proof that the process is active.
            ready_ = true;
            // Without `hangs` the loop ends with the process or with the release; with it, the
            // release alone counts. The short wait lets a release be noticed within about 10 ms,
            // and the extra sleep keeps a hanging worker from spinning once its process has gone.
            while (!release_ && (hangs || process_->running())) {
                process_->wait_for(10ms);
                if (!process_->running()) std::this_thread::sleep_for(10ms);
            }
            // A release can come while the process still runs, so it is ended here, before Done
            // tells the program that the check is over.
            app_.active_process().terminate_process(0.2);
            app_.msg_queue().push(core::msg::Done{});
        });
        EXPECT_TRUE(test::wait_until([this] { return ready_.load(); }, std::chrono::seconds(10)));
    }
    // The release must come before the join, or a hanging worker would never return. The worker
    // uses the application until then, so a FakeCheck has to be declared after its AppFixture,
    // which makes it go first.
    ~FakeCheck() {
        release_ = true;
        worker_.join();
    }
    bool tool_running() { return process_->running(); }
    void release() { release_ = true; }

private:
    MediqorApp& app_;
    core::ActiveProcess::ProcessPtr process_;
    // Atomic because the test's thread and the worker both use them.
    std::atomic<bool> ready_{false}, release_{false};
    std::thread worker_;
};

TEST(CheckStop, StopButtonEndsTheToolAndTheCheck) {
    test::AppFixture a("stop_in_time");
    // Puts the program into the state a real Start would bring, so that the stop is accepted.
    ASSERT_TRUE(a.app->set_ui_state(core::BusyState::check_running, "check_start"));
    FakeCheck check(*a.app, false);
    a.dialogs.yes_no_answers = {true};
    QTest::mouseClick(a.app->window().stop_button(), Qt::LeftButton);
    // One confirmation was asked; the checks after it hold before the event loop has turned again.
    ASSERT_EQ(a.dialogs.shown.size(), 1u);
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::stopping);
    EXPECT_TRUE(a.app->active_process().stop_requested);
    // Idle is reached through the Done message that the worker posts after its process has ended.
    EXPECT_TRUE(run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }));
    EXPECT_FALSE(check.tool_running());
}

TEST(CheckStop, HangingStopLeavesAHangSnapshot) {
    test::AppFixture a("stop_hangs");
    ASSERT_TRUE(a.app->set_ui_state(core::BusyState::check_running, "check_start"));
    FakeCheck check(*a.app, true);  // the tool ends, but the check does not come to its end
    a.dialogs.yes_no_answers = {true};
    a.app->stop_check();
    EXPECT_FALSE(check.tool_running());  // ended by the stop itself, from the GUI thread
    // The worker is still held back here, so the program waits for an end that does not come and
    // writes its snapshot. Releasing it earlier would let the check end in time.
    EXPECT_TRUE(run_until([&] { return abort_dumps(a.home.user_data()) > 0; }));
    check.release();
    EXPECT_TRUE(run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }));
}

TEST(CheckStop, ClosingDuringCheckAbortsItWithoutSecondQuestion) {
    test::AppFixture a("close_aborts");
    ASSERT_TRUE(a.app->set_ui_state(core::BusyState::check_running, "check_start"));
    FakeCheck check(*a.app, false);
    a.dialogs.yes_no_answers = {true};
    a.app->request_app_close();
    // Unlike the Stop button, a close leads to shutdown_pending, not to stopping.
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::shutdown_pending);
    EXPECT_TRUE(a.app->active_process().stop_requested);
    // Set by the fixture's shutdown callback, so the close ran through to its end once the check
    // had stopped.
    EXPECT_TRUE(run_until([&] { return a.completed; }));
    EXPECT_FALSE(check.tool_running());
    // The single dialog is the close question; its yes covers the abort too.
    EXPECT_EQ(a.dialogs.shown.size(), 1u);
}

TEST(CheckStop, ReaderThreadOutlivingItsJoinIsNamedInTheRuntimeLog) {
    test::AppFixture a("aux_join");
    // Shared, since the reader is left running when the join gives up on it.
    auto release = std::make_shared<std::atomic<bool>>(false);
    a.app->active_process().register_proc_aux_thread(
        core::start_aux_thread("DecoderStderrReader", [release] {
            // The deadline ends the thread by itself if the test leaves before setting `release`.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!*release && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
        }));
    // The reader loops until it is released, so a join of 0.05 s is bound to give up and has to
    // name it.
    a.app->active_process().join_proc_aux_threads(0.05);
    *release = true;
    const fs::path runtime_log = a.home.user_data() / "logs" / "runtime.log";
    EXPECT_TRUE(run_until([&] {
        return read_file(runtime_log)
                   .find("Prozess-Hilfsthread noch aktiv nach Join-Timeout: DecoderStderrReader") !=
               std::string::npos;
    }));
}

TEST(WindowFacts, SelectedCheckModeIsPublishedForOtherThreads) {
    test::AppFixture a("selections");
    // The home has no settings file, so this is the mode the program starts with.
    EXPECT_EQ(a.app->window_facts().read().check_mode, "integrity");
    EXPECT_EQ(a.app->window_facts().read().status_text, a.app->tr("ready"));
    QTest::mouseClick(a.app->window().findChild<QRadioButton*>("check_mode_full_radio"),
                      Qt::LeftButton);
    EXPECT_EQ(a.app->window_facts().read().check_mode, "full");
    a.app->window().file_entry()->clear();
    // The path is typed key by key, so this covers publishing by hand input and not by the intake.
    QTest::keyClicks(a.app->window().file_entry(), "/von Hand/film.mkv");
    EXPECT_EQ(a.app->window_facts().read().selected_file, "/von Hand/film.mkv");

    // A dump taken while the close waits for a pre-check shows the status line the user sees.
    ASSERT_TRUE(a.app->set_ui_state(core::BusyState::precheck_running, "precheck_start"));
    a.dialogs.yes_no_answers = {true};
    a.app->request_app_close();
    EXPECT_EQ(a.app->window_facts().read().status_text, a.app->tr("app_close_pending_status"));
    // No pre-check really runs; its end is posted by hand, and the waiting close can then
    // complete.
    a.post(core::msg::PrecheckDone{true});
    EXPECT_TRUE(a.run_until([&] { return a.completed; }));
}

TEST(Intake, WindowDropAndChooserReachTheIntake) {
    test::AppFixture a("window_intake");
    const fs::path first = a.home.root / "erste datei.mkv";
    const fs::path second = a.home.root / "zweite.mkv";
    std::ofstream(first) << "x";
    std::ofstream(second) << "x";

    a.app->window().enable_file_drops();  // as the reveal does
    QMimeData mime;
    // Two files are dropped at once; the checks below expect the first to be taken.
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(first.string())),
                  QUrl::fromLocalFile(QString::fromStdString(second.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&a.app->window(), &enter);  // Qt delivers a drop only after this
    // Shift proposes a move; the drop is still answered as a copy.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton,
                    Qt::ShiftModifier);
    QApplication::sendEvent(&a.app->window(), &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    EXPECT_EQ(a.app->window().file_entry()->text().toStdString(), first.string());
    EXPECT_EQ(a.app->window_facts().read().selected_file, first.string());
    EXPECT_TRUE(a.dialogs.shown.empty()) << "nothing was loaded before";
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::precheck_running);

    // A file chosen while a check runs asks first; "no" leaves everything as it was.
    ASSERT_TRUE(
        a.run_until([&] { return a.app->ui_state().current() == core::BusyState::idle; }, 20000));
    a.dialogs.shown.clear();
    ASSERT_TRUE(a.app->set_ui_state(core::BusyState::check_running, "check_start"));
    a.dialogs.file_answers = {QString::fromStdString(second.string())};
    a.app->intake().choose_file();
    // The chooser comes first and the question after it, so the user has already picked a file
    // when asked about the running check.
    ASSERT_EQ(a.dialogs.shown.size(), 2u);
    EXPECT_EQ(a.dialogs.shown[0].kind, "open_file");
    EXPECT_EQ(a.dialogs.shown[1].kind, "question");
    EXPECT_EQ(a.app->window().file_entry()->text().toStdString(), first.string());
    EXPECT_EQ(a.app->ui_state().current(), core::BusyState::check_running);
}

TEST(Intake, SecondStartsFileIsTakenByTheRunningInstance) {
    test::TestHome home("second_start");
    const fs::path video = home.root / "film mit blank.mkv";
    std::ofstream(video) << "x";
    const fs::path runtime_log = home.user_data() / "logs" / "runtime.log";

    QProcess first;
    // Both processes get the same home, and with it the same runtime folder, which is how the
    // second start can find the first.
    first.setProcessEnvironment(home.process_env());
    first.start(MQ_MEDIQOR_EXE, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The inbox watcher starts when the event loop is entered.
    ASSERT_TRUE(run_until(
        [&] { return read_file(runtime_log).find("entering root.mainloop") != std::string::npos; },
        30000));

    QProcess second;
    second.setProcessEnvironment(home.process_env());
    second.start(MQ_MEDIQOR_EXE, {QString::fromStdString(video.string())});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);

    // The trailing " |" closes the path, so a log line about a longer path does not match.
    const std::string taken = "Precheck vorbereitet | Datei=" + video.string() + " |";
    EXPECT_TRUE(run_until([&] { return read_file(runtime_log).find(taken) != std::string::npos; }));
    // The hand-over must be used up and not just read, or the request would still lie in the
    // inbox.
    EXPECT_TRUE(fs::is_empty(home.user_data() / "inbox"));

    // The first instance would run on by itself; it has to end before the home folder is removed.
    first.kill();
    first.waitForFinished(5000);
}

}  // namespace
}  // namespace mq::app

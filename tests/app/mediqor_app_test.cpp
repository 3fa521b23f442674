/*
 * Takes a whole application object through construction, closing, rebuilding, logging and its web
 * links. The closing tests start no real work: set_ui_state puts the application into a busy
 * state, and the end of the work is played by a posted message or a change back to idle. A
 * scripted answer has to be in place before request_app_close, because the question is asked
 * inside that call. Messages are handled in the event loop, so their results are awaited with
 * run_until. Tests that need their own environment build MediqorApp directly, with the home,
 * dialogs and guard declared first so that they outlive it.
 */
#include "app/mediqor_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fstream>

#include "app/app_fixture.h"
#include "app/app_test_env.h"
#include "app/mediqor_application.h"
#include "core/single_instance.h"
#include "fakes/scripted_dialogs.h"
#include "ui/main_window/main_window.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;
using test::AppFixture;

TEST(MediqorApp, ConstructionWritesLanguageAndStartsIdle) {
    AppFixture f("construct");
    EXPECT_TRUE(fs::exists(f.home.user_data() / "mediqor_settings.json"))
        << "the detected language is stored at once";
    EXPECT_TRUE(fs::exists(f.home.user_data() / "logs"));
    EXPECT_EQ(f.app->ui_state().current(), core::BusyState::idle);
    EXPECT_TRUE(f.app->window().start_button()->isEnabled());
    EXPECT_FALSE(f.app->window().stop_button()->isEnabled());
    EXPECT_EQ(f.app->window().windowTitle().toStdString(), f.app->tr("app_title"));
    // The end of the window build asks for idle under the reason the transition table names.
    std::ifstream runtime_log(f.home.user_data() / "logs" / "runtime.log");
    const std::string text{std::istreambuf_iterator<char>(runtime_log), {}};
    // The state stays the same, from idle to idle, yet the transition must still be logged with
    // its reason.
    EXPECT_NE(text.find("event=ui_state_transition from_state=idle to_state=idle "
                        "reason=ff_update_prepare_failed"),
              std::string::npos)
        << text;
}

// The live threads of this process by the names the kernel keeps.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    // Each entry is one thread of this process. The kernel cuts these names to 15 characters, so a
    // name searched for must fit; "GuiWatchdog" has 11.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // A thread may end between the listing and this read; its name then stays empty and
        // matches nothing.
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    return names;
}

// A build failing after the runtime started (watchdog, workers, timers) throws and leaves no
// thread of it running: nothing outlives the services it reads.
TEST(MediqorApp, ConstructionFailingAfterTheRuntimeStartedLeavesNoThread) {
    test::TestHome home("construct_fails");
    test::ScriptedDialogs dialogs;
    core::SingleInstanceGuard guard(home.runtime);
    ASSERT_TRUE(guard.acquire_single_instance());
    // Lists the threads anew at each call, so the same lambda gives the count before, during and
    // after the build.
    const auto watchdogs = [] {
        const auto names = thread_names();
        return std::count(names.begin(), names.end(), "GuiWatchdog");
    };
    // Starting from zero makes the later count of one belong to the application built here.
    ASSERT_EQ(watchdogs(), 0);
    bool reached = false;
    MediqorApp::Environment env{home.user_data(), &guard, &dialogs, 1080, {}};
    // Runs inside the constructor, on this thread, and captures by reference; the locals it uses
    // outlive the constructor call below.
    env.after_build = [&] {
        reached = true;
        EXPECT_EQ(watchdogs(), 1) << "the runtime runs when the build fails";
        throw std::runtime_error("late failure");
    };
    EXPECT_THROW(MediqorApp app(std::move(env)), std::runtime_error);
    // Shows that the exception came from the hook; an earlier std::runtime_error would satisfy
    // EXPECT_THROW as well.
    EXPECT_TRUE(reached);
    // Nothing waits between the throw and this count, so the thread must already be gone when the
    // exception leaves the constructor.
    EXPECT_EQ(watchdogs(), 0);
    QTest::qWait(50);  // no timer of the failed build fires into it
}

TEST(MediqorApp, CloseInIdleEndsAtOnce) {
    AppFixture f("close_idle");
    fs::create_directories(f.home.user_data());
    // Written after the application was built, so that its absence at the end shows the close
    // removed it.
    std::ofstream(f.home.user_data() / "peekview_instances.json") << R"({"instances":[{"pid":0}]})";
    f.app->window().close();  // the window's close button
    // Checked without turning the event loop, so an idle close has to finish within the close()
    // call itself.
    EXPECT_TRUE(f.completed);
    EXPECT_TRUE(f.dialogs.shown.empty());
    EXPECT_FALSE(f.app->window().isVisible());
    EXPECT_FALSE(f.guard.held()) << "the guard is released";
    EXPECT_FALSE(fs::exists(f.home.user_data() / "peekview_instances.json"));
}

TEST(MediqorApp, CloseDuringPrecheckWaitsForItsLastMessage) {
    AppFixture f("close_precheck");
    ASSERT_TRUE(f.app->set_ui_state(core::BusyState::precheck_running, "precheck_start"));
    f.dialogs.yes_no_answers = {true};
    f.app->request_app_close();
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.app->ui_state().current(), core::BusyState::shutdown_pending);
    EXPECT_FALSE(f.app->window().file_entry()->isEnabled());
    QTest::qWait(400);  // the pending poll keeps waiting while the stand-in pre-check runs
    EXPECT_FALSE(f.completed);

    // Answers the wait: the pending close may complete only after this message, and the state must
    // end as idle, not as shutdown_pending.
    f.post(core::msg::PrecheckDone{true});  // the pre-check worker ends
    EXPECT_TRUE(f.run_until([&] { return f.completed; }));
    EXPECT_EQ(f.app->ui_state().current(), core::BusyState::idle);
}

TEST(MediqorApp, CloseDuringCheckAbortsAndEndsOnDone) {
    AppFixture f("close_check");
    ASSERT_TRUE(f.app->set_ui_state(core::BusyState::check_running, "check_start"));
    f.dialogs.yes_no_answers = {true};
    f.app->request_app_close();
    // Read right after the request, before any message is handled, so the stop must be requested
    // within the close call.
    EXPECT_TRUE(f.app->active_process().stop_requested) << "the close stops the check";
    EXPECT_EQ(f.dialogs.shown.size(), 1u) << "without the stop's own question";
    EXPECT_EQ(f.app->ui_state().current(), core::BusyState::shutdown_pending);
    f.post(core::msg::Done{});
    EXPECT_TRUE(f.run_until([&] { return f.completed; }));
}

TEST(MediqorApp, CloseDuringUpdateAndSecondCloseWhilePending) {
    AppFixture f("close_update");
    ASSERT_TRUE(f.app->set_ui_state(core::BusyState::update_running, "ff_update_start"));
    f.dialogs.yes_no_answers = {true};
    f.app->request_app_close();
    EXPECT_EQ(f.app->ui_state().current(), core::BusyState::shutdown_pending);
    EXPECT_FALSE(f.completed);
    // A second close waits for the install: cut short in its folder swap it would leave no tool.
    f.app->request_app_close();
    EXPECT_FALSE(f.completed);
    EXPECT_EQ(f.dialogs.shown.size(), 1u);
    // The end of the update is played by the state change alone, without a worker message; the
    // pending close has to notice it in the event loop.
    f.app->set_ui_state(core::BusyState::idle, "ff_update_finished");
    EXPECT_TRUE(f.run_until([&] { return f.completed; }));
}

// The close question runs its own event loop, so the work it asks about can end while it is
// open; the "yes" then closes at once instead of waiting for a final message already handled.
TEST(MediqorApp, WorkEndingWhileTheCloseQuestionIsOpenClosesAfterYes) {
    // The name labels the trace and the fixture, state and reason start the pretended work, and
    // last is the message that ends it.
    struct Case {
        const char* name;
        core::BusyState state;
        const char* reason;
        core::WorkerMessage last;
    };
    for (const Case& c : std::vector<Case>{
             Case{"check", core::BusyState::check_running, "check_start", core::msg::Done{}},
             Case{"precheck", core::BusyState::precheck_running, "precheck_start",
                  core::msg::PrecheckDone{true}}}) {
        SCOPED_TRACE(c.name);
        AppFixture f(std::string("close_race_") + c.name);
        ASSERT_TRUE(f.app->set_ui_state(c.state, c.reason));
        f.dialogs.yes_no_answers = {true};
        // Called while the question is open. The order is thus: question shown, last message
        // handled, state idle, and only then the "yes" returned to the close.
        f.dialogs.while_asking = [&] {
            f.post(c.last);
            EXPECT_TRUE(
                f.run_until([&] { return f.app->ui_state().current() == core::BusyState::idle; }));
        };
        f.app->request_app_close();
        ASSERT_EQ(f.dialogs.shown.size(), 1u);
        // A close still waiting for the message that was handled during the question would never
        // complete and would run into this limit of 1000 ms.
        EXPECT_TRUE(f.run_until([&] { return f.completed; }, 1000))
            << "still " << core::word_of(f.app->ui_state().current());
        EXPECT_FALSE(f.app->active_process().stop_requested) << "nothing is left to abort";
        EXPECT_EQ(f.dialogs.shown.size(), 1u) << "no second question";
    }
}

TEST(MediqorApp, RebuildKeepsTheBusyState) {
    AppFixture f("rebuild");
    ASSERT_TRUE(f.app->set_ui_state(core::BusyState::precheck_running, "precheck_start"));
    f.app->rebuild_window();
    // The state must survive the rebuild, and the new window's controls must follow it: the
    // widgets are fetched after the rebuild to look at the current ones.
    EXPECT_EQ(f.app->ui_state().current(), core::BusyState::precheck_running);
    EXPECT_FALSE(f.app->window().start_button()->isEnabled());
    EXPECT_FALSE(f.app->window().menu().settings_action()->isEnabled());
}

TEST(MediqorApp, LogReachesTheQueueAndTheDispatcherRunsOnTheGuiThread) {
    AppFixture f("dispatch");
    // The worker only hands over the closure. It is joined before the event loop turns, so the log
    // entry does not depend on the worker still living.
    std::thread worker([&] { f.app->post_to_gui([&] { f.app->log("vom Worker"); }); });
    worker.join();
    EXPECT_TRUE(f.run_until([&] { return !f.app->app_log().log_lines().empty(); }));
    // Only the end is compared, because a prefix closed by "]" stands before the text.
    EXPECT_TRUE(f.app->app_log().log_lines().back().ends_with("] vom Worker"));
}

// The web entries of the help menu and the header logo open the maker's pages; the handbook
// is German only for German users.
TEST(MediqorApp, HelpMenuWebEntriesAndHeaderLogoOpenTheMakersPages) {
    struct Case {
        const char* language;
        const char* handbook;
    };
    // "zh" stands for the languages other than German, which get the English handbook.
    for (const Case c : {Case{"de", "/handbuch_de.pdf"}, Case{"zh", "/handbuch_en.pdf"}}) {
        test::TestHome home(std::string("web_") + c.language);
        // The settings must exist before the application is built, as it reads its language from
        // them.
        fs::create_directories(home.user_data());
        std::ofstream(home.user_data() / "mediqor_settings.json")
            << R"({"language": ")" << c.language << R"("})";
        test::ScriptedDialogs dialogs;
        core::SingleInstanceGuard guard(home.runtime);
        std::vector<std::string> opened;
        // The last member receives each address to open, so the test records it and no browser
        // starts.
        MediqorApp app({home.user_data(), &guard, &dialogs, 1080,
                        [&](const std::string& address) { opened.push_back(address); }});
        app.window().show();

        // Finds an entry by its translated label, trimmed because the menu text may carry padding,
        // and triggers the first match; false means no entry has that label.
        const auto trigger = [&](const char* key) {
            const QString label = QString::fromStdString(app.tr(key));
            for (QAction* action : app.window().menu().help_menu->actions())
                if (action->text().trimmed() == label) return action->trigger(), true;
            return false;
        };
        ASSERT_TRUE(trigger("menu_handbook")) << c.language;
        ASSERT_TRUE(trigger("menu_website"));
        ASSERT_TRUE(trigger("menu_eula"));
        auto* logo = app.window().findChild<QWidget*>("header_logo_label");
        ASSERT_NE(logo, nullptr);
        QTest::mouseClick(logo, Qt::LeftButton);

        const std::string host(MAKER_WEB_HOST);
        // In the order of the clicks above. The website entry and the logo share one address, so
        // host + "/" appears twice.
        const std::vector<std::string> expected = {host + c.handbook, host + "/", host + "/eula",
                                                   host + "/"};
        EXPECT_EQ(opened, expected) << c.language;
    }
}

// An exception thrown while an event is handled is recorded and the loop goes on.
TEST(MediqorApplication, ExceptionInAnEventHandlerIsLoggedAndTheLoopGoesOn) {
    // The cast gives null if the test program runs on a plain QApplication, which has no error
    // handler to set.
    auto* app = dynamic_cast<MediqorApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    std::vector<std::string> recorded;
    app->set_error_handler([&](const std::string& context, std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            recorded.push_back(context + " | " + e.what());
        }
    });
    QObject target;
    // The throwing timer is due first and the second 5 ms later, so the second can only set its
    // flag if the loop survived the exception. Both are bound to target and are dropped with it.
    QTimer::singleShot(0, &target, [] { throw std::runtime_error("Handler kaputt"); });
    bool later = false;
    QTimer::singleShot(5, &target, [&] { later = true; });
    for (int waited = 0; !later && waited < 2000; waited += 10) QTest::qWait(10);
    ASSERT_TRUE(later);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_NE(recorded[0].find("Handler kaputt"), std::string::npos);
    // The handler refers to the local list, while the application object outlives this test, so it
    // has to be taken out again.
    app->set_error_handler({});
}

}  // namespace
}  // namespace mq::app

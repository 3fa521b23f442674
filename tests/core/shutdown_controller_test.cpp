/*
 * Runs a ShutdownController against a fake application and checks which steps a close request
 * leads to, and in which order. App implements the interfaces the controller calls and records the
 * calls in shared vectors; a test sets a busy state, queues answers, calls request_app_close and
 * compares the vectors. Work then ends either through finalize_busy_completion or by a change to
 * idle followed by a timer round. The last test runs kill_peekview_workers on a real temporary
 * folder, with process access replaced by lambdas.
 */
#include "core/shutdown_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "core/peekview_instances.h"
#include "support/controller_fakes.h"

namespace mq::core {
namespace {

// The application around the controller, with stand-in busy work: a scheduler whose calls the
// test runs, a scripted question and a record of everything the shutdown did.
struct App : UserDialogs, StatusSink, CheckAbort, ShutdownSteps, ShutdownEvents, RuntimeLog {
    // Must stay above states, as must log: states is given this mutex and a callback that appends
    // to log, and members are built in declaration order.
    std::mutex lock;
    std::vector<std::string> log;
    UiStateMachine states{lock, [this](std::string_view level, const std::string& line) {
                              log.push_back(std::string(level) + " " + line);
                          }};
    // Used up from the front, one per question. An empty deque answers "no", so a test that queues
    // nothing tests the refusal.
    std::deque<bool> answers;
    std::function<void()> while_asking;  // the question's own event loop
    std::vector<std::string> questions, steps;
    std::string status;
    test::ManualScheduler timers;
    test::EchoTexts texts;
    ShutdownController controller{{.ui_state = states,
                                   .dialogs = *this,
                                   .texts = texts,
                                   .status = *this,
                                   .scheduler = timers,
                                   .check = *this,
                                   .steps = *this,
                                   .events = *this,
                                   .log = *this}};

    // Runs while_asking before it picks the answer, so a test can let work end while
    // request_app_close is still waiting for the reply. Only the title is recorded.
    bool ask_yes_no(const std::string& title, const std::string&) override {
        questions.push_back(title);
        if (while_asking) while_asking();
        bool a = !answers.empty() && answers.front();
        if (!answers.empty()) answers.pop_front();
        return a;
    }
    std::string choose_open_file(const std::string&, const std::string&) override { return {}; }
    void set_status_text(const std::string& text) override { status = text; }
    void set_progress(double) override {}
    void abort_running_check() override { steps.push_back("abort_check"); }
    void cancel_abort_snapshot() override {}
    void kill_peekview_workers() override { steps.push_back("kill_peekview"); }
    // Records the step before throwing, so release_guard still appears in steps although the
    // release fails.
    void release_single_instance() override {
        steps.push_back("release_guard");
        throw std::runtime_error("release failed");  // must not stop the last step
    }
    void destroy_window() override { steps.push_back("destroy_window"); }
    void log_event(std::string_view action, const EventFields&) override {
        steps.push_back("event " + std::string(action));
    }
    std::string current_run_id() override { return "RUN_1"; }
    // Drops the level, while the callback given to states puts it in front; an exact search in log
    // therefore depends on which of the two wrote the line.
    void log_line(std::string_view, const std::string& line) noexcept override {
        log.push_back(line);
    }
    void log_error(std::string_view context, std::exception_ptr) noexcept override {
        errors.push_back(std::string(context));
    }
    std::vector<std::string> errors;

    // Plays one poll round. The count is taken before the loop, so a callback that schedules
    // itself again is left for the next call; looping until nothing is pending would not end while
    // the simulated work is still running.
    void run_timers() {
        for (int delay : timers.pending_delays()) EXPECT_EQ(delay, 150);
        const auto due = timers.pending.size();
        for (std::size_t i = 0; i < due; ++i) timers.run_next();
    }
    // Asks for destroy_window as the last step, not just somewhere in the list, so a step recorded
    // after it makes this false.
    bool closed() const { return !steps.empty() && steps.back() == "destroy_window"; }
};

const std::vector<std::string> kFinalSteps = {"event SHUTDOWN_EXECUTE", "kill_peekview",
                                              "release_guard", "destroy_window"};

TEST(ShutdownController, IdleClosesAtOnceWithoutQuestion) {
    App app;
    app.controller.request_app_close();
    EXPECT_TRUE(app.questions.empty());
    EXPECT_EQ(app.steps, kFinalSteps);
    // The one error is the exception thrown by release_single_instance, reported through log_error
    // under this context; destroy_window still follows it in steps.
    EXPECT_EQ(app.errors, std::vector<std::string>{"Einzelinstanz freigeben"});
    app.controller.request_app_close();
    EXPECT_EQ(app.steps, kFinalSteps) << "the final step runs once";
}

TEST(ShutdownController, PrecheckAnsweredNoLogsAndGoesOn) {
    App app;
    app.states.set_ui_state(BusyState::precheck_running);
    app.controller.request_app_close();
    EXPECT_EQ(app.questions, std::vector<std::string>{"app_close_busy_title"});
    // The event is recorded although the answer is "no". A "no" during a check leaves steps empty
    // instead, as CheckAnsweredNoGoesOnWithoutLogging expects.
    EXPECT_EQ(app.steps, std::vector<std::string>{"event CLOSE_REQUEST_DURING_BUSY_STATE"});
    EXPECT_EQ(app.states.current(), BusyState::precheck_running);
    EXPECT_FALSE(app.controller.shutdown_requested());
}

TEST(ShutdownController, PrecheckAnsweredYesWaitsForItsEnd) {
    App app;
    app.states.set_ui_state(BusyState::precheck_running);
    app.answers = {true};
    app.controller.request_app_close();
    EXPECT_EQ(app.states.current(), BusyState::shutdown_pending);
    EXPECT_EQ(app.status, "app_close_pending_status");
    // The line names precheck_running although the state is already shutdown_pending, so the
    // controller has to keep the earlier state for the log.
    EXPECT_NE(std::find(app.log.begin(), app.log.end(),
                        "event=app_close_pending state=precheck_running "
                        "reason=close_during_busy_state run_id=RUN_1"),
              app.log.end());
    app.run_timers();  // the pre-check still runs: keep waiting
    EXPECT_FALSE(app.closed());
    // The timer that ran has been replaced by a new one. Zero would mean that polling stopped, two
    // that it multiplied.
    ASSERT_EQ(app.timers.pending.size(), 1u);

    // The pre-check worker's last message arrives.
    app.controller.finalize_busy_completion({BusyState::precheck_running}, "precheck_done");
    // The completion lists only precheck_running, yet it must also count after the "yes" has
    // turned the state into shutdown_pending.
    EXPECT_EQ(app.states.current(), BusyState::idle);
    EXPECT_TRUE(app.closed());
    // Runs whatever poll is left over from the waiting phase; it must not carry out the final
    // steps a second time.
    app.run_timers();
    EXPECT_EQ(std::count(app.steps.begin(), app.steps.end(), "destroy_window"), 1);
}

TEST(ShutdownController, UpdateAnsweredYesClosesOnceTheUpdateReturnsToIdle) {
    App app;
    app.states.set_ui_state(BusyState::update_running);
    app.answers = {true};
    app.controller.request_app_close();
    app.run_timers();
    EXPECT_FALSE(app.closed());
    // This end is reported through the state alone, without finalize_busy_completion, so another
    // timer round follows to let the poll see it.
    app.states.set_ui_state(BusyState::idle, "ff_update_finished");  // the update's own end
    app.run_timers();
    EXPECT_TRUE(app.closed());
}

TEST(ShutdownController, CheckAnsweredYesAbortsAndClosesOnDone) {
    App app;
    app.states.set_ui_state(BusyState::check_running);
    app.answers = {true};
    app.controller.request_app_close();
    EXPECT_EQ(app.questions, std::vector<std::string>{"app_close_running_check_title"});
    // The event comes before the abort, and the final steps are absent until the done message
    // arrives.
    EXPECT_EQ(app.steps,
              (std::vector<std::string>{"event CLOSE_REQUEST_DURING_CHECK", "abort_check"}));
    EXPECT_TRUE(app.timers.pending.empty()) << "the worker's done message completes it, no poll";
    app.controller.finalize_busy_completion({BusyState::check_running, BusyState::stopping},
                                            "check_done");
    EXPECT_TRUE(app.closed());
    // The done message must close without asking again; a second question would get "no", because
    // the only queued answer is used up.
    EXPECT_EQ(app.questions.size(), 1u);
}

// Timers and the message poll run while the question is open: work that ends meanwhile is not
// waited for after the "yes".
TEST(ShutdownController, WorkEndingWhileTheQuestionIsOpenClosesAtOnceAfterYes) {
    // An empty expected_states marks work that ends by setting idle itself; the other rows end
    // through finalize_busy_completion.
    struct Case {
        BusyState state;
        std::vector<BusyState> expected_states;
        const char* reason;
    };
    const Case cases[] = {
        {BusyState::check_running, {BusyState::check_running, BusyState::stopping}, "check_done"},
        {BusyState::precheck_running, {BusyState::precheck_running}, "precheck_done"},
        {BusyState::update_running, {}, "ff_update_finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(word_of(c.state)));
        App app;
        app.states.set_ui_state(c.state);
        app.answers = {true};
        // Runs inside ask_yes_no, with request_app_close still on the stack. The controller has to
        // look at the state again after the answer: acting on the state from before the question
        // would abort a finished check or start a poll for a finished pre-check.
        app.while_asking = [&] {
            // A braced list has a fixed length, so one and two states need a branch each. A row
            // with three would fall into the last branch and pass only its first state.
            if (c.expected_states.empty())
                app.states.set_ui_state(BusyState::idle, c.reason);
            else if (c.expected_states.size() == 2)
                app.controller.finalize_busy_completion(
                    {c.expected_states[0], c.expected_states[1]}, c.reason);
            else
                app.controller.finalize_busy_completion({c.expected_states[0]}, c.reason);
        };
        app.controller.request_app_close();
        EXPECT_TRUE(app.closed()) << "state " << word_of(app.states.current());
        EXPECT_EQ(std::count(app.steps.begin(), app.steps.end(), "abort_check"), 0);
        EXPECT_TRUE(app.timers.pending.empty());
        EXPECT_EQ(app.questions.size(), 1u);
    }
}

TEST(ShutdownController, CheckAnsweredNoGoesOnWithoutLogging) {
    App app;
    app.states.set_ui_state(BusyState::check_running);
    // A check that is already stopping gets the same question as a running one.
    app.states.set_ui_state(BusyState::stopping);
    // Removes what the two state changes may have logged, so the empty log below speaks for the
    // close request alone.
    app.log.clear();
    app.controller.request_app_close();
    EXPECT_EQ(app.questions, std::vector<std::string>{"app_close_running_check_title"});
    EXPECT_TRUE(app.steps.empty());
    EXPECT_TRUE(app.log.empty());
    EXPECT_EQ(app.states.current(), BusyState::stopping);
}

TEST(ShutdownController, SecondCloseWhilePendingClosesAtOnceExceptDuringAToolInstall) {
    App precheck;
    precheck.states.set_ui_state(BusyState::precheck_running);
    precheck.answers = {true};
    precheck.controller.request_app_close();
    // With the shutdown pending, a second request skips both question and wait: the window closes
    // without a completion or a timer round.
    precheck.controller.request_app_close();
    EXPECT_TRUE(precheck.closed());
    EXPECT_EQ(precheck.questions.size(), 1u);

    // An install cut short in its folder swap would leave no working tool.
    App update;
    update.states.set_ui_state(BusyState::update_running);
    update.answers = {true};
    update.controller.request_app_close();
    update.controller.request_app_close();
    // The second request neither closes nor asks. The first "yes" stays in force and takes effect
    // after the update reaches idle.
    EXPECT_FALSE(update.closed());
    EXPECT_EQ(update.questions.size(), 1u);
    update.states.set_ui_state(BusyState::idle, "ff_update_finished");
    update.run_timers();
    EXPECT_TRUE(update.closed());
}

TEST(ShutdownController, CompletionInIdleWithoutRequestDoesNothing) {
    App app;
    // A done message alone must not close the window; the final steps need an earlier close
    // request.
    app.controller.finalize_busy_completion({BusyState::check_running}, "check_done");
    EXPECT_TRUE(app.steps.empty());
    EXPECT_EQ(app.states.current(), BusyState::idle);
}

TEST(KillPeekviewWorkers, TerminatesOnlyListedCompanions) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("mq_pv_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto file = dir / "peekview_instances.json";
    std::set<long long> ended;
    // Covers a plain name, an upper-case name with .EXE, a foreign program and the caller's own
    // process 99. A pid not in the map, such as 14, counts as not running.
    const std::map<long long, std::string> running = {
        {11, "Mediqor-Peekview"}, {12, "MEDIQOR-PEEKVIEW.EXE"}, {13, "bash"}, {99, "Mediqor"}};
    ProcessControl control{.executable_name = [&](long long pid) -> std::optional<std::string> {
                               auto it = running.find(pid);
                               return it == running.end() ? std::nullopt
                                                          : std::optional(it->second);
                           },
                           .terminate = [&](long long pid) { return ended.insert(pid).second; },
                           .own_pid = 99};

    // Pid 11 and the text "12" are ended. 13 is bash, 99 is own_pid, 14 is not running, and 0,
    // "abc", null and the bare 7 give no usable pid. The unnamed stream closes at the end of the
    // statement, so the content is on disk before the call reads it.
    std::ofstream(file)
        << R"({"instances":[{"pid":11},{"pid":"12"},{"pid":13},{"pid":99},{"pid":0},{"pid":"abc"},{"pid":null},7,{"pid":14}]})";
    kill_peekview_workers(dir, control);
    EXPECT_EQ(ended, (std::set<long long>{11, 12}));
    EXPECT_FALSE(fs::exists(file));

    // Broken JSON, an empty list and a top-level array leave the file in place, unlike the list
    // above, whose file is removed.
    for (const char* kept : {"{not json", R"({"instances":[]})", R"([1,2])"}) {
        std::ofstream(file) << kept;
        kill_peekview_workers(dir, control);
        EXPECT_TRUE(fs::exists(file)) << kept;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mq::core

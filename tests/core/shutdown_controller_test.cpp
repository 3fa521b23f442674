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

namespace mq::core {
namespace {

// The application around the controller, with stand-in busy work: a scheduler whose calls the
// test runs, a scripted question and a record of everything the shutdown did.
struct App {
    std::mutex lock;
    std::vector<std::string> log;
    UiStateMachine states{lock, [this](std::string_view level, const std::string& line) {
                              log.push_back(std::string(level) + " " + line);
                          }};
    std::deque<bool> answers;
    std::function<void()> while_asking;  // the question's own event loop
    std::vector<std::string> questions, steps;
    std::vector<std::function<void()>> timers;
    std::string status;
    ShutdownController controller{
        {.ask_yes_no =
             [this](const std::string& title, const std::string&) {
                 questions.push_back(title);
                 if (while_asking) while_asking();
                 bool a = !answers.empty() && answers.front();
                 if (!answers.empty()) answers.pop_front();
                 return a;
             },
         .tr = [](std::string_view key) { return std::string(key); },
         .set_status = [this](const std::string& text) { status = text; },
         .log_event = [this](
                          std::string_view action,
                          const EventFields&) { steps.push_back("event " + std::string(action)); },
         .runtime_log = [this](std::string_view, const std::string& line) { log.push_back(line); },
         .current_run_id = [] { return std::string("RUN_1"); },
         .abort_running_check = [this] { steps.push_back("abort_check"); },
         .cancel_abort_snapshot = {},
         .schedule =
             [this](int ms, std::function<void()> call) {
                 EXPECT_EQ(ms, 150);
                 timers.push_back(std::move(call));
                 return true;
             },
         .kill_peekview_workers = [this] { steps.push_back("kill_peekview"); },
         .release_single_instance =
             [this] {
                 steps.push_back("release_guard");
                 throw std::runtime_error("release failed");  // must not stop the last step
             },
         .destroy_window = [this] { steps.push_back("destroy_window"); }},
        states};

    void run_timers() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& t : due) t();
    }
    bool closed() const { return !steps.empty() && steps.back() == "destroy_window"; }
};

const std::vector<std::string> kFinalSteps = {"event SHUTDOWN_EXECUTE", "kill_peekview",
                                              "release_guard", "destroy_window"};

TEST(ShutdownController, IdleClosesAtOnceWithoutQuestion) {
    App app;
    app.controller.request_app_close();
    EXPECT_TRUE(app.questions.empty());
    EXPECT_EQ(app.steps, kFinalSteps);
    app.controller.request_app_close();
    EXPECT_EQ(app.steps, kFinalSteps) << "the final step runs once";
}

TEST(ShutdownController, PrecheckAnsweredNoLogsAndGoesOn) {
    App app;
    app.states.set_ui_state(UI_STATE_PRECHECK_RUNNING);
    app.controller.request_app_close();
    EXPECT_EQ(app.questions, std::vector<std::string>{"app_close_busy_title"});
    EXPECT_EQ(app.steps, std::vector<std::string>{"event CLOSE_REQUEST_DURING_BUSY_STATE"});
    EXPECT_EQ(app.states.current(), "precheck_running");
    EXPECT_FALSE(app.controller.shutdown_requested());
}

TEST(ShutdownController, PrecheckAnsweredYesWaitsForItsEnd) {
    App app;
    app.states.set_ui_state(UI_STATE_PRECHECK_RUNNING);
    app.answers = {true};
    app.controller.request_app_close();
    EXPECT_EQ(app.states.current(), "shutdown_pending");
    EXPECT_EQ(app.status, "app_close_pending_status");
    EXPECT_NE(std::find(app.log.begin(), app.log.end(),
                        "event=app_close_pending state=precheck_running "
                        "reason=close_during_busy_state run_id=RUN_1"),
              app.log.end());
    app.run_timers();  // the pre-check still runs: keep waiting
    EXPECT_FALSE(app.closed());
    ASSERT_EQ(app.timers.size(), 1u);

    // The pre-check worker's last message arrives.
    app.controller.finalize_busy_completion({"precheck_running"}, "precheck_done");
    EXPECT_EQ(app.states.current(), "idle");
    EXPECT_TRUE(app.closed());
    app.run_timers();
    EXPECT_EQ(std::count(app.steps.begin(), app.steps.end(), "destroy_window"), 1);
}

TEST(ShutdownController, UpdateAnsweredYesClosesOnceTheUpdateReturnsToIdle) {
    App app;
    app.states.set_ui_state(UI_STATE_UPDATE_RUNNING);
    app.answers = {true};
    app.controller.request_app_close();
    app.run_timers();
    EXPECT_FALSE(app.closed());
    app.states.set_ui_state(UI_STATE_IDLE, "ff_update_finished");  // the update's own end
    app.run_timers();
    EXPECT_TRUE(app.closed());
}

TEST(ShutdownController, CheckAnsweredYesAbortsAndClosesOnDone) {
    App app;
    app.states.set_ui_state(UI_STATE_CHECK_RUNNING);
    app.answers = {true};
    app.controller.request_app_close();
    EXPECT_EQ(app.questions, std::vector<std::string>{"app_close_running_check_title"});
    EXPECT_EQ(app.steps,
              (std::vector<std::string>{"event CLOSE_REQUEST_DURING_CHECK", "abort_check"}));
    EXPECT_TRUE(app.timers.empty()) << "the worker's done message completes it, no poll";
    app.controller.finalize_busy_completion({"check_running", "stopping"}, "check_done");
    EXPECT_TRUE(app.closed());
    EXPECT_EQ(app.questions.size(), 1u);
}

// Timers and the message poll run while the question is open: work that ends meanwhile is not
// waited for after the "yes".
TEST(ShutdownController, WorkEndingWhileTheQuestionIsOpenClosesAtOnceAfterYes) {
    struct Case {
        std::string_view state;
        std::vector<std::string> expected_states;
        const char* reason;
    };
    const Case cases[] = {
        {UI_STATE_CHECK_RUNNING, {"check_running", "stopping"}, "check_done"},
        {UI_STATE_PRECHECK_RUNNING, {"precheck_running"}, "precheck_done"},
        {UI_STATE_UPDATE_RUNNING, {}, "ff_update_finished"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state));
        App app;
        app.states.set_ui_state(c.state);
        app.answers = {true};
        app.while_asking = [&] {
            if (c.expected_states.empty())
                app.states.set_ui_state(UI_STATE_IDLE, c.reason);
            else
                app.controller.finalize_busy_completion(c.expected_states, c.reason);
        };
        app.controller.request_app_close();
        EXPECT_TRUE(app.closed()) << "state " << app.states.current();
        EXPECT_EQ(std::count(app.steps.begin(), app.steps.end(), "abort_check"), 0);
        EXPECT_TRUE(app.timers.empty());
        EXPECT_EQ(app.questions.size(), 1u);
    }
}

TEST(ShutdownController, CheckAnsweredNoGoesOnWithoutLogging) {
    App app;
    app.states.set_ui_state(UI_STATE_CHECK_RUNNING);
    app.states.set_ui_state(UI_STATE_STOPPING);
    app.log.clear();
    app.controller.request_app_close();
    EXPECT_EQ(app.questions, std::vector<std::string>{"app_close_running_check_title"});
    EXPECT_TRUE(app.steps.empty());
    EXPECT_TRUE(app.log.empty());
    EXPECT_EQ(app.states.current(), "stopping");
}

TEST(ShutdownController, SecondCloseWhilePendingClosesAtOnceExceptDuringAToolInstall) {
    App precheck;
    precheck.states.set_ui_state(UI_STATE_PRECHECK_RUNNING);
    precheck.answers = {true};
    precheck.controller.request_app_close();
    precheck.controller.request_app_close();
    EXPECT_TRUE(precheck.closed());
    EXPECT_EQ(precheck.questions.size(), 1u);

    // An install cut short in its folder swap would leave no working tool.
    App update;
    update.states.set_ui_state(UI_STATE_UPDATE_RUNNING);
    update.answers = {true};
    update.controller.request_app_close();
    update.controller.request_app_close();
    EXPECT_FALSE(update.closed());
    EXPECT_EQ(update.questions.size(), 1u);
    update.states.set_ui_state(UI_STATE_IDLE, "ff_update_finished");
    update.run_timers();
    EXPECT_TRUE(update.closed());
}

TEST(ShutdownController, CompletionInIdleWithoutRequestDoesNothing) {
    App app;
    app.controller.finalize_busy_completion({"check_running"}, "check_done");
    EXPECT_TRUE(app.steps.empty());
    EXPECT_EQ(app.states.current(), "idle");
}

TEST(KillPeekviewWorkers, TerminatesOnlyListedCompanions) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("mq_pv_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto file = dir / "peekview_instances.json";
    std::set<long long> ended;
    const std::map<long long, std::string> running = {
        {11, "Mediqor-Peekview"}, {12, "MEDIQOR-PEEKVIEW.EXE"}, {13, "bash"}, {99, "Mediqor"}};
    ProcessControl control{.executable_name = [&](long long pid) -> std::optional<std::string> {
                               auto it = running.find(pid);
                               return it == running.end() ? std::nullopt
                                                          : std::optional(it->second);
                           },
                           .terminate = [&](long long pid) { return ended.insert(pid).second; },
                           .own_pid = 99};

    std::ofstream(file)
        << R"({"instances":[{"pid":11},{"pid":"12"},{"pid":13},{"pid":99},{"pid":0},{"pid":"abc"},{"pid":null},7,{"pid":14}]})";
    kill_peekview_workers(dir, control);
    EXPECT_EQ(ended, (std::set<long long>{11, 12}));
    EXPECT_FALSE(fs::exists(file));

    for (const char* kept : {"{not json", R"({"instances":[]})", R"([1,2])"}) {
        std::ofstream(file) << kept;
        kill_peekview_workers(dir, control);
        EXPECT_TRUE(fs::exists(file)) << kept;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace mq::core

#include "core/stop_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/active_process.h"
#include "core/ui_state_machine.h"
#include "core/window_facts.h"
#include "platform/process.h"

namespace mq::core {
namespace {

struct FakeTimer {
    std::map<std::uint64_t, std::pair<int, std::function<void()>>> pending;
    std::vector<std::uint64_t> cancelled;
    std::uint64_t next = 1;
    GuiTimer hooks() {
        return {[this](int ms, std::function<void()> call) {
                    pending[next] = {ms, std::move(call)};
                    return next++;
                },
                [this](std::uint64_t id) {
                    cancelled.push_back(id);
                    pending.erase(id);
                }};
    }
    void fire_all() {
        auto due = std::move(pending);
        pending.clear();
        for (auto& [id, entry] : due) entry.second();
    }
};

class StopRequestTest : public ::testing::Test {
protected:
    StopRequestTest()
        : states(state_lock, [](std::string_view, const std::string&) {}),
          runs([this](const std::string& level,
                      const std::string& line) { log.push_back(level + " " + line); },
               [](std::string_view key) { return std::string(key); }, window),
          stopper(make_hooks(), states, slot, runs, window) {
        window.set_selected_file("/m/a.mkv");
        window.set_check_mode("integrity");
    }

    StopRequest::Hooks make_hooks() {
        StopRequest::Hooks hooks;
        hooks.tr = [](std::string_view key) { return std::string(key); };
        hooks.ask_yes_no = [this](const std::string& title, const std::string&) {
            questions.push_back(title);
            if (while_asking) while_asking();
            if (answer_throws) throw std::runtime_error("no window");
            return answer;
        };
        hooks.set_status = [this](const std::string& text) { status = text; };
        hooks.protocol_log = [this](const std::string& text) { protocol.push_back(text); };
        hooks.abort_running_stages = [this] {
            ++cards_aborted;
            if (hooks_seen) hooks_seen();
        };
        hooks.capture_hang_snapshot = [this](const std::string& reason) {
            snapshots.push_back(reason);
        };
        hooks.timer = timer.hooks();
        return hooks;
    }

    void enter(std::string_view state) {
        if (state == UI_STATE_STOPPING) states.set_ui_state(UI_STATE_CHECK_RUNNING);
        ASSERT_TRUE(states.set_ui_state(state));
    }

    std::mutex state_lock;
    UiStateMachine states;
    WindowFacts window;
    ActiveProcess slot;
    std::vector<std::string> log;
    RunRecords runs;
    FakeTimer timer;
    StopRequest stopper;

    bool answer = true;
    bool answer_throws = false;
    std::vector<std::string> questions, protocol, snapshots;
    std::string status;
    int cards_aborted = 0;
    std::function<void()> hooks_seen;    // what the card step sees when it runs
    std::function<void()> while_asking;  // what happens while the question is open
};

TEST_F(StopRequestTest, IgnoredOutsideTheCheckStates) {
    for (std::string_view state :
         {UI_STATE_IDLE, UI_STATE_PRECHECK_RUNNING, UI_STATE_UPDATE_RUNNING}) {
        states.set_ui_state(UI_STATE_IDLE);
        enter(state);
        log.clear();
        stopper.stop_check();
        ASSERT_EQ(log.size(), 1u) << state;
        EXPECT_EQ(log[0], "WARNING event domain=RUN action=ABORT_IGNORED current_state=" +
                              std::string(state));
        EXPECT_FALSE(slot.stop_requested);
        EXPECT_EQ(states.current(), state);
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(timer.pending.empty());
}

TEST_F(StopRequestTest, AnsweringNoChangesNothing) {
    enter(UI_STATE_CHECK_RUNNING);
    answer = false;
    stopper.stop_check();
    EXPECT_EQ(questions, std::vector<std::string>{"abort_confirm_title"});
    EXPECT_EQ(states.current(), UI_STATE_CHECK_RUNNING);
    EXPECT_FALSE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 0);
    EXPECT_TRUE(timer.pending.empty());
}

// The steps in their order: the flag, the cards (while the tool still runs), the end of the
// tool that a stage thread runs, the snapshot timer.
TEST_F(StopRequestTest, ConfirmedStopSetsFlagMarksCardsEndsTheToolAndSchedulesSnapshot) {
    for (bool unshowable : {false, true}) {  // a question that cannot be shown counts as yes
        states.set_ui_state(UI_STATE_IDLE);
        enter(UI_STATE_CHECK_RUNNING);
        slot.stop_requested = false;
        auto started = platform::Process::start({"sleep", "30"});
        ASSERT_TRUE(started.ok());
        ActiveProcess::ProcessPtr tool(std::move(started.value()));
        std::thread([&] { slot.set_active_process(tool); }).join();
        bool flag_then = false, tool_ran_then = false;
        hooks_seen = [&] {
            flag_then = slot.stop_requested;
            tool_ran_then = tool->running();
        };
        answer_throws = unshowable;
        log.clear();
        const auto begin = std::chrono::steady_clock::now();
        stopper.stop_check();
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
        EXPECT_TRUE(flag_then);
        EXPECT_TRUE(tool_ran_then);
        EXPECT_FALSE(tool->running());
        EXPECT_FALSE(slot.get_active_process());
        EXPECT_EQ(states.current(), UI_STATE_STOPPING);
        EXPECT_TRUE(slot.stop_requested);
        EXPECT_EQ(status, "abort_requested");
        EXPECT_EQ(protocol.back(), "cancel_requested_log");
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(),
                  "WARNING event domain=ABORT action=USER_REQUEST run_id=- "
                  "current_state=check_running file=/m/a.mkv mode=integrity");
        ASSERT_EQ(timer.pending.size(), 1u);
        EXPECT_EQ(timer.pending.begin()->second.first, 250);
    }
    EXPECT_EQ(cards_aborted, 2);
}

// The tool's reader sees its output end because of the stop; by then the flag must be set, or
// the stage would take the end for a finished run.
TEST_F(StopRequestTest, OutputEndsOnlyAfterTheFlagIsSet) {
    auto started = platform::Process::start({"sleep", "30"});
    ASSERT_TRUE(started.ok());
    ActiveProcess::ProcessPtr tool(std::move(started.value()));
    // The stage thread made it active; the stop on this (the GUI) thread still ends it at once.
    std::thread([&] { slot.set_active_process(tool); }).join();
    auto flag_at_end = std::make_shared<std::atomic<int>>(-1);
    slot.register_proc_aux_thread(start_aux_thread("StderrReader", [this, tool, flag_at_end] {
        while (tool->read_line(platform::ProcessStream::out)) {
        }
        flag_at_end->store(slot.stop_requested ? 1 : 0);
    }));
    enter(UI_STATE_CHECK_RUNNING);
    stopper.stop_check();
    EXPECT_FALSE(tool->running());
    EXPECT_EQ(flag_at_end->load(), 1);
}

// The question's own event loop goes on: the check may end, or a close take over, before "yes".
TEST_F(StopRequestTest, YesActsOnTheStateAfterTheQuestion) {
    enter(UI_STATE_CHECK_RUNNING);
    while_asking = [this] { states.set_ui_state(UI_STATE_IDLE, "check_done"); };
    log.clear();
    stopper.stop_check();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(states.current(), UI_STATE_IDLE);
    EXPECT_FALSE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 0);
    EXPECT_TRUE(timer.pending.empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "WARNING event domain=RUN action=ABORT_IGNORED current_state=idle");

    enter(UI_STATE_CHECK_RUNNING);
    while_asking = [this] { states.set_ui_state(UI_STATE_SHUTDOWN_PENDING, "close_during_check"); };
    stopper.stop_check();
    EXPECT_EQ(states.current(), UI_STATE_SHUTDOWN_PENDING);
    EXPECT_TRUE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 1);
}

TEST_F(StopRequestTest, SecondStopAsksNothingAndReplacesTheSnapshot) {
    enter(UI_STATE_CHECK_RUNNING);
    stopper.stop_check();
    std::uint64_t first = timer.pending.begin()->first;
    stopper.stop_check();  // now in stopping
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(timer.cancelled, std::vector<std::uint64_t>{first});
    EXPECT_EQ(timer.pending.size(), 1u);
    EXPECT_EQ(states.current(), UI_STATE_STOPPING);
}

TEST_F(StopRequestTest, ClosingDuringCheckAbortsWithoutQuestion) {
    enter(UI_STATE_CHECK_RUNNING);
    states.set_ui_state(UI_STATE_SHUTDOWN_PENDING, "close_during_check");
    stopper.stop_check();
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(states.current(), UI_STATE_SHUTDOWN_PENDING);
    EXPECT_TRUE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 1);
}

TEST_F(StopRequestTest, SnapshotOnlyWhenStillStoppingOrProcessRuns) {
    enter(UI_STATE_CHECK_RUNNING);
    stopper.stop_check();
    timer.fire_all();  // still stopping after the delay
    EXPECT_EQ(snapshots, std::vector<std::string>{"manual_abort_request"});
    EXPECT_FALSE(stopper.snapshot_pending());

    stopper.schedule_abort_snapshot();
    states.set_ui_state(UI_STATE_IDLE, "check_done");  // the stop ended everything in time
    timer.fire_all();
    EXPECT_EQ(snapshots.size(), 1u);

    auto sleeper = platform::Process::start({"sleep", "30"});
    ASSERT_TRUE(sleeper.ok());
    ActiveProcess::ProcessPtr process(std::move(sleeper.value()));
    slot.stop_requested = false;  // a new check, else its tool would be ended at once
    slot.set_active_process(process);
    stopper.schedule_abort_snapshot();
    timer.fire_all();  // idle, but the tool process still runs
    EXPECT_EQ(snapshots.size(), 2u);
    slot.terminate_process(0.1);
}

TEST_F(StopRequestTest, CancelDropsThePendingSnapshot) {
    stopper.schedule_abort_snapshot();
    stopper.cancel_abort_snapshot();
    EXPECT_FALSE(stopper.snapshot_pending());
    EXPECT_TRUE(timer.pending.empty());
}

TEST_F(StopRequestTest, UnschedulableSnapshotDecidesAtOnce) {
    StopRequest::Hooks hooks = make_hooks();
    hooks.timer.start = [](int, std::function<void()>) -> std::uint64_t {
        throw std::runtime_error("no timer");
    };
    StopRequest direct(hooks, states, slot, runs, window);
    enter(UI_STATE_CHECK_RUNNING);
    states.set_ui_state(UI_STATE_STOPPING);
    direct.schedule_abort_snapshot();
    EXPECT_EQ(snapshots, std::vector<std::string>{"manual_abort_request"});
}

}  // namespace
}  // namespace mq::core

/*
 * Checks how a running check is stopped: the question, the state change, the stop flag, the
 * marking of cards, the end of the active process and the delayed snapshot. The fixture itself
 * plays the dialogs, the status sink and the stop targets and records what StopRequest calls on
 * it, while the state machine and the process slot are the real ones. Tests bring the machine into
 * a state with enter(), call stop_check(), then read the state, the flag, the records and the
 * timer's pending calls. Nothing delayed runs until a test fires it, and two hooks let a test look
 * or act in the middle of a stop.
 */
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
#include "support/controller_fakes.h"

namespace mq::core {
namespace {

class StopRequestTest : public ::testing::Test,
                        public UserDialogs,
                        public StatusSink,
                        public StopTargets {
protected:
    // The state machine's log is discarded here, so the vector log holds just the lines written
    // through runs. The text function returns the key itself, which lets tests compare keys
    // instead of translated words.
    StopRequestTest()
        : states(state_lock, [](std::string_view, const std::string&) {}),
          runs([this](const std::string& level,
                      const std::string& line) { log.push_back(level + " " + line); },
               [](std::string_view key) { return std::string(key); }, window),
          stopper(deps()) {
        window.set_selected_file("/m/a.mkv");
        window.set_check_mode("integrity");
    }

    StopRequest::Deps deps() {
        return {.ui_state = states,
                .process = slot,
                .runs = runs,
                .window = window,
                .texts = texts,
                .dialogs = *this,
                .status = *this,
                .scheduler = timer,
                .targets = *this,
                .log = errors};
    }

    // The title is recorded before the hook and before the throw, so a question counts as asked
    // even when it cannot be shown. The hook stands in for the event loop that keeps running while
    // a real dialog is open, so it must run before the answer is returned.
    bool ask_yes_no(const std::string& title, const std::string&) override {
        questions.push_back(title);
        if (while_asking) while_asking();
        if (answer_throws) throw DialogUnavailable("no window");
        return answer;
    }
    std::string choose_open_file(const std::string&, const std::string&) override { return {}; }
    void set_status_text(const std::string& text) override { status = text; }
    void set_progress(double) override {}
    void protocol_log(const std::string& text) override { protocol.push_back(text); }
    // The hook runs inside the stop, so it sees the flag and the tool as they are at the card
    // step, not as they are once stop_check() has returned.
    void abort_running_stages() override {
        ++cards_aborted;
        if (hooks_seen) hooks_seen();
    }
    void capture_hang_snapshot(const std::string& reason) override { snapshots.push_back(reason); }

    // Runs the calls pending now (not the ones they schedule).
    void fire_all() {
        // The count is taken before the loop, because a call that schedules another would
        // otherwise keep extending the work.
        const auto due = timer.pending.size();
        for (std::size_t i = 0; i < due; ++i) timer.run_next();
    }

    // Expects a machine that may go to the wanted state, usually an idle one. Stopping cannot be
    // reached from idle, so the way leads through check_running. A failed assertion here ends this
    // helper but not the test that called it.
    void enter(BusyState state) {
        if (state == BusyState::stopping) states.set_ui_state(BusyState::check_running);
        ASSERT_TRUE(states.set_ui_state(state));
    }

    // Declaration order matters: states takes state_lock, runs takes window, and stopper is built
    // from deps(), which hands over the members above it. Moving stopper up would give it members
    // that are not yet constructed.
    std::mutex state_lock;
    UiStateMachine states;
    WindowFacts window;
    ActiveProcess slot;
    std::vector<std::string> log;
    RunRecords runs;
    test::ManualScheduler timer;
    test::EchoTexts texts;
    test::RecordingLog errors;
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
    for (BusyState state :
         {BusyState::idle, BusyState::precheck_running, BusyState::update_running}) {
        // Back to idle first, since the machine refuses a direct step from precheck_running to
        // update_running.
        states.set_ui_state(BusyState::idle);
        enter(state);
        log.clear();
        stopper.stop_check();
        ASSERT_EQ(log.size(), 1u) << word_of(state);
        EXPECT_EQ(log[0], "WARNING event domain=RUN action=ABORT_IGNORED current_state=" +
                              std::string(word_of(state)));
        EXPECT_FALSE(slot.stop_requested);
        EXPECT_EQ(states.current(), state);
    }
    // Checked once after the loop, as neither list is cleared between rounds: no round may have
    // asked or scheduled anything.
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(timer.pending.empty());
}

TEST_F(StopRequestTest, AnsweringNoChangesNothing) {
    enter(BusyState::check_running);
    answer = false;
    stopper.stop_check();
    EXPECT_EQ(questions, std::vector<std::string>{"abort_confirm_title"});
    EXPECT_EQ(states.current(), BusyState::check_running);
    EXPECT_FALSE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 0);
    EXPECT_TRUE(timer.pending.empty());
}

// The steps in their order: the flag, the cards (while the tool still runs), the end of the
// tool that a stage thread runs, the snapshot timer.
TEST_F(StopRequestTest, ConfirmedStopSetsFlagMarksCardsEndsTheToolAndSchedulesSnapshot) {
    for (bool unshowable : {false, true}) {  // a question that cannot be shown counts as yes
        // The first round ends in stopping, from which a check can start again only by way of
        // idle.
        states.set_ui_state(BusyState::idle);
        enter(BusyState::check_running);
        // The first round left the flag set. Without the reset the new tool would be ended as soon
        // as it became active, and flag_then would prove nothing.
        slot.stop_requested = false;
        // Thirty seconds is far longer than the test takes, so a tool that is no longer running
        // was ended by the stop and did not finish by itself.
        auto started = platform::Process::start({"sleep", "30"});
        ASSERT_TRUE(started.ok());
        ActiveProcess::ProcessPtr tool(std::move(started.value()));
        std::thread([&] { slot.set_active_process(tool); }).join();
        bool flag_then = false, tool_ran_then = false;
        // The lambda holds references to this round's locals. That works because it is replaced in
        // the next round before stop_check() runs again.
        hooks_seen = [&] {
            flag_then = slot.stop_requested;
            tool_ran_then = tool->running();
        };
        answer_throws = unshowable;
        log.clear();
        errors.errors.clear();
        const auto begin = std::chrono::steady_clock::now();
        stopper.stop_check();
        // The limit shows that the stop does not wait for the tool's 30 seconds to pass.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(1));
        EXPECT_EQ(errors.errors.size(), unshowable ? 1u : 0u) << "an unshown question is logged";
        EXPECT_TRUE(flag_then);
        EXPECT_TRUE(tool_ran_then);
        EXPECT_FALSE(tool->running());
        EXPECT_FALSE(slot.get_active_process());
        EXPECT_EQ(states.current(), BusyState::stopping);
        EXPECT_TRUE(slot.stop_requested);
        EXPECT_EQ(status, "abort_requested");
        EXPECT_EQ(protocol.back(), "cancel_requested_log");
        ASSERT_FALSE(log.empty());
        // The line names check_running although the machine is in stopping by now: it reports the
        // state in which the user asked.
        EXPECT_EQ(log.back(),
                  "WARNING event domain=ABORT action=USER_REQUEST run_id=- "
                  "current_state=check_running file=/m/a.mkv mode=integrity");
        // Holds in the second round too, although the first round's snapshot never fired: the new
        // stop has replaced it instead of adding a second.
        ASSERT_EQ(timer.pending.size(), 1u);
        EXPECT_EQ(timer.pending.begin()->second.delay_ms, 250);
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
    // Starts at -1 for "reader not finished"; the reader then stores 1 if the flag was set when
    // the output ended, or 0 if it was not.
    auto flag_at_end = std::make_shared<std::atomic<int>>(-1);
    slot.register_proc_aux_thread(start_aux_thread("StderrReader", [this, tool, flag_at_end] {
        // The tool prints nothing, so the read blocks until its output closes.
        while (tool->read_line(platform::ProcessStream::out)) {
        }
        flag_at_end->store(slot.stop_requested ? 1 : 0);
    }));
    enter(BusyState::check_running);
    stopper.stop_check();
    EXPECT_FALSE(tool->running());
    // The test does not join the reader itself. If the stop returned before the registered reader
    // had ended, the value could still be -1 here.
    EXPECT_EQ(flag_at_end->load(), 1);
}

// The question's own event loop goes on: the check may end, or a close take over, before "yes".
TEST_F(StopRequestTest, YesActsOnTheStateAfterTheQuestion) {
    enter(BusyState::check_running);
    // The check ends while the question is open. The "yes" then finds idle, so it is handled like
    // a stop outside a check: one ignored line and no further step.
    while_asking = [this] { states.set_ui_state(BusyState::idle, "check_done"); };
    log.clear();
    stopper.stop_check();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(states.current(), BusyState::idle);
    EXPECT_FALSE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 0);
    EXPECT_TRUE(timer.pending.empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "WARNING event domain=RUN action=ABORT_IGNORED current_state=idle");

    // With a close taking over instead, the stop steps do run, but the state stays
    // shutdown_pending, from which stopping is not allowed.
    enter(BusyState::check_running);
    while_asking = [this] {
        states.set_ui_state(BusyState::shutdown_pending, "close_during_check");
    };
    stopper.stop_check();
    EXPECT_EQ(states.current(), BusyState::shutdown_pending);
    EXPECT_TRUE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 1);
}

TEST_F(StopRequestTest, SecondStopAsksNothingAndReplacesTheSnapshot) {
    enter(BusyState::check_running);
    stopper.stop_check();
    // Copied before the second stop, which removes this entry from pending.
    TimerId first = timer.pending.begin()->first;
    stopper.stop_check();  // now in stopping
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(timer.cancelled, std::vector<TimerId>{first});
    EXPECT_EQ(timer.pending.size(), 1u);
    EXPECT_EQ(states.current(), BusyState::stopping);
}

// The question's own event loop lets the Abort button be pressed again: that press asks nothing,
// and the one answer stops the check once.
TEST_F(StopRequestTest, StopWhileTheQuestionIsOpenAsksNoSecondQuestion) {
    enter(BusyState::check_running);
    // If the inner press asked again, ask_yes_no() would call this hook again and recurse without
    // end.
    while_asking = [this] { stopper.stop_check(); };
    stopper.stop_check();
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(states.current(), BusyState::stopping);
    EXPECT_EQ(cards_aborted, 1);
    EXPECT_EQ(timer.pending.size(), 1u);
    // Nothing cancelled means that the snapshot was scheduled once, not scheduled and then
    // replaced.
    EXPECT_TRUE(timer.cancelled.empty());
}

TEST_F(StopRequestTest, ClosingDuringCheckAbortsWithoutQuestion) {
    enter(BusyState::check_running);
    states.set_ui_state(BusyState::shutdown_pending, "close_during_check");
    stopper.stop_check();
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(states.current(), BusyState::shutdown_pending);
    EXPECT_TRUE(slot.stop_requested);
    EXPECT_EQ(cards_aborted, 1);
}

TEST_F(StopRequestTest, SnapshotOnlyWhenStillStoppingOrProcessRuns) {
    enter(BusyState::check_running);
    stopper.stop_check();
    fire_all();  // still stopping after the delay
    EXPECT_EQ(snapshots, std::vector<std::string>{"manual_abort_request"});
    EXPECT_FALSE(stopper.snapshot_pending());

    // Scheduled directly while still in stopping; what counts is the state when the timer fires,
    // and by then it is idle with no active process.
    stopper.schedule_abort_snapshot();
    states.set_ui_state(BusyState::idle, "check_done");  // the stop ended everything in time
    fire_all();
    EXPECT_EQ(snapshots.size(), 1u);

    auto sleeper = platform::Process::start({"sleep", "30"});
    ASSERT_TRUE(sleeper.ok());
    ActiveProcess::ProcessPtr process(std::move(sleeper.value()));
    slot.stop_requested = false;  // a new check, else its tool would be ended at once
    slot.set_active_process(process);
    stopper.schedule_abort_snapshot();
    fire_all();  // idle, but the tool process still runs
    EXPECT_EQ(snapshots.size(), 2u);
    // Ends the 30-second process so that it does not outlive the test.
    slot.terminate_process(0.1);
}

TEST_F(StopRequestTest, CancelDropsThePendingSnapshot) {
    stopper.schedule_abort_snapshot();
    stopper.cancel_abort_snapshot();
    // Both sides are checked: had the stopper merely forgotten its timer, the call would still be
    // pending in the scheduler and could fire later.
    EXPECT_FALSE(stopper.snapshot_pending());
    EXPECT_TRUE(timer.pending.empty());
}

TEST_F(StopRequestTest, UnschedulableSnapshotDecidesAtOnce) {
    // The scheduler now takes no calls, so the snapshot has to be decided inside
    // schedule_abort_snapshot() itself; no timer is fired below. The state is stopping, which is a
    // reason to take it.
    timer.refuse = true;  // as without a window
    StopRequest direct(deps());
    enter(BusyState::check_running);
    states.set_ui_state(BusyState::stopping);
    direct.schedule_abort_snapshot();
    EXPECT_EQ(snapshots, std::vector<std::string>{"manual_abort_request"});
}

}  // namespace
}  // namespace mq::core

/*
 * Checks the machine that decides which busy state may follow which, logs each attempt and tells
 * the controls what to enable. Recorder wraps a real machine and keeps its log lines and the
 * states passed to the controls applier. A test walks it to a start state with force(), makes one
 * call and compares the state, the lines and the applied list. The free functions for the
 * transition table, the names and the control states are also tested directly.
 */
#include "core/ui_state_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

namespace mq::core {
namespace {

// The order is part of the transition test: the columns of its table are read by position in this
// array, so a reordering here needs the same change there.
constexpr std::array<BusyState, 6> kAll = {BusyState::idle,           BusyState::precheck_running,
                                           BusyState::check_running,  BusyState::stopping,
                                           BusyState::update_running, BusyState::shutdown_pending};

struct Recorder {
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<BusyState> applied;
    // Declared before machine, which is built with it; lines and applied also come first because
    // the callbacks write to them.
    std::mutex lock;
    UiStateMachine machine{lock, [this](std::string_view level, const std::string& line) {
                               lines.emplace_back(std::string(level), line);
                           }};
    Recorder() {
        machine.set_controls_applier(
            [this](BusyState state, const ControlStates&) { applied.push_back(state); });
    }
    // Meant for a fresh, idle machine. Stopping is the one state that idle cannot reach directly,
    // so the path goes through check_running. The records are cleared at the end, which leaves the
    // tested step as the sole source of lines and applied states.
    void force(BusyState state) {
        // Walk there through allowed steps.
        if (state == BusyState::stopping) machine.set_ui_state(BusyState::check_running);
        machine.set_ui_state(state);
        ASSERT_EQ(machine.current(), state);
        lines.clear();
        applied.clear();
    }
};

TEST(UiStateMachine, TransitionTableHoldsForEveryPair) {
    // Rows: from; columns: to, in the order of kAll.
    const std::map<BusyState, std::array<bool, 6>> allowed = {
        {BusyState::idle, {true, true, true, false, true, true}},
        {BusyState::precheck_running, {true, true, false, false, false, true}},
        {BusyState::check_running, {true, false, true, true, false, true}},
        {BusyState::stopping, {true, false, false, true, false, true}},
        {BusyState::update_running, {true, false, false, false, true, true}},
        {BusyState::shutdown_pending, {true, false, false, false, false, true}},
    };
    for (auto from : kAll) {
        for (std::size_t i = 0; i < kAll.size(); ++i) {
            const auto to = kAll[i];
            SCOPED_TRACE(std::string(word_of(from)) + " -> " + std::string(word_of(to)));
            // The plain function and the machine are checked against the same table, so the two
            // cannot drift apart unnoticed.
            EXPECT_EQ(ui_state_allows_transition(from, to), allowed.at(from)[i]);

            // A new machine for each of the 36 pairs, so that no earlier step affects the result.
            Recorder r;
            r.force(from);
            const bool done = r.machine.set_ui_state(to, "test_reason");
            EXPECT_EQ(done, allowed.at(from)[i]);
            // Accepted or refused, an attempt writes one line, and so does a step from a state to
            // itself.
            ASSERT_EQ(r.lines.size(), 1u);
            if (done) {
                EXPECT_EQ(r.machine.current(), to);
                EXPECT_EQ(r.lines[0].first, "INFO");
                EXPECT_EQ(r.lines[0].second,
                          "event=ui_state_transition from_state=" + std::string(word_of(from)) +
                              " to_state=" + std::string(word_of(to)) + " reason=test_reason");
                EXPECT_EQ(r.applied, std::vector<BusyState>{to});
            } else {
                EXPECT_EQ(r.machine.current(), from)
                    << "a refused transition leaves the state unchanged";
                EXPECT_EQ(r.lines[0].first, "WARNING");
                EXPECT_EQ(
                    r.lines[0].second,
                    "event=ui_state_transition_rejected from_state=" + std::string(word_of(from)) +
                        " to_state=" + std::string(word_of(to)) + " reason=test_reason");
                EXPECT_TRUE(r.applied.empty()) << "controls stay as they were";
            }
        }
    }
}

TEST(UiStateMachine, NormalisesNamesAndTreatsUnknownAsIdle) {
    EXPECT_EQ(normalize_ui_state("  Check_Running "), BusyState::check_running);
    EXPECT_EQ(normalize_ui_state(""), BusyState::idle);
    EXPECT_EQ(normalize_ui_state("busy"), BusyState::idle);
    EXPECT_FALSE(is_busy_ui_state(normalize_ui_state(" IDLE")));
    EXPECT_TRUE(is_busy_ui_state(BusyState::stopping));
    // Goes through the enum's own list of values, so a state whose name does not lead back to it
    // is noticed here, including one added later.
    for (BusyState state : all_values<BusyState>())
        EXPECT_EQ(normalize_ui_state(word_of(state)), state) << word_of(state);

    Recorder r;
    EXPECT_TRUE(r.machine.set_ui_state(normalize_ui_state(" Check_Running ")));
    EXPECT_EQ(r.machine.current(), BusyState::check_running);
    // A call without a reason is logged as "reason=-", which keeps the field present in the line.
    EXPECT_EQ(r.lines.back().second,
              "event=ui_state_transition from_state=idle to_state=check_running reason=-");
}

TEST(UiStateMachine, FinishOnlyFromTheExpectedState) {
    Recorder r;
    r.force(BusyState::stopping);
    // The caller names the state it believes it is ending. A check that reports its end while a
    // stop is under way expects check_running, finds stopping and changes nothing; the second call
    // below names the right state and reaches idle.
    EXPECT_FALSE(r.machine.finish_ui_state(BusyState::check_running, "check_done"));
    EXPECT_EQ(r.machine.current(), BusyState::stopping);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].second,
              "event=ui_state_finish_ignored expected_state=check_running current_state=stopping "
              "reason=check_done");

    EXPECT_TRUE(r.machine.finish_ui_state(BusyState::stopping, "check_done"));
    EXPECT_EQ(r.machine.current(), BusyState::idle);
}

TEST(UiStateMachine, ControlStatesPerState) {
    struct Row {
        BusyState state;
        ControlStates expected;
    };
    // file, check radios, cpu radios, start, stop, settings, ticker
    const Row rows[] = {
        {BusyState::idle, {true, true, true, true, false, true, false}},
        {BusyState::precheck_running, {false, false, false, false, false, false, true}},
        {BusyState::check_running, {false, false, false, false, true, false, true}},
        {BusyState::stopping, {false, false, false, false, false, false, true}},
        {BusyState::update_running, {false, false, false, false, false, false, false}},
        {BusyState::shutdown_pending, {false, false, false, false, false, false, false}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(control_states_for(row.state), row.expected) << word_of(row.state);
}

TEST(UiStateMachine, ApplyUsesCurrentStateWithoutChangingIt) {
    Recorder r;
    r.force(BusyState::precheck_running);
    // Hands the current state to the applier again. It is not a transition, so no line may be
    // logged.
    r.machine.apply_ui_state();
    EXPECT_EQ(r.applied, std::vector<BusyState>{BusyState::precheck_running});
    EXPECT_EQ(r.machine.current(), BusyState::precheck_running);
    EXPECT_TRUE(r.lines.empty());
}

TEST(UiStateMachine, FailingLogDoesNotChangeTheOutcome) {
    std::mutex lock;
    // The log function throws at each call. The first step below is accepted and the second
    // refused, so both kinds of log line fail, yet the return values and the state must be the
    // same as with a working log.
    UiStateMachine machine(
        lock, [](std::string_view, const std::string&) { throw std::runtime_error("disk full"); });
    EXPECT_TRUE(machine.set_ui_state(BusyState::check_running));
    EXPECT_FALSE(machine.set_ui_state(BusyState::precheck_running));
    EXPECT_EQ(machine.current(), BusyState::check_running);
}

}  // namespace
}  // namespace mq::core

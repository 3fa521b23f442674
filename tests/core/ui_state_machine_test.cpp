#include "core/ui_state_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

namespace mq::core {
namespace {

constexpr std::array<std::string_view, 6> kAll = {
    UI_STATE_IDLE,     UI_STATE_PRECHECK_RUNNING, UI_STATE_CHECK_RUNNING,
    UI_STATE_STOPPING, UI_STATE_UPDATE_RUNNING,   UI_STATE_SHUTDOWN_PENDING};

struct Recorder {
    std::vector<std::pair<std::string, std::string>> lines;
    std::vector<std::string> applied;
    std::mutex lock;
    UiStateMachine machine{lock, [this](std::string_view level, const std::string& line) {
                               lines.emplace_back(std::string(level), line);
                           }};
    Recorder() {
        machine.set_controls_applier(
            [this](std::string_view state, const ControlStates&) { applied.emplace_back(state); });
    }
    void force(std::string_view state) {
        // Walk there through allowed steps.
        if (state == UI_STATE_STOPPING) machine.set_ui_state(UI_STATE_CHECK_RUNNING);
        machine.set_ui_state(state);
        ASSERT_EQ(machine.current(), state);
        lines.clear();
        applied.clear();
    }
};

TEST(UiStateMachine, TransitionTableHoldsForEveryPair) {
    // Rows: from; columns: to, in the order of kAll.
    const std::map<std::string_view, std::array<bool, 6>> allowed = {
        {UI_STATE_IDLE, {true, true, true, false, true, true}},
        {UI_STATE_PRECHECK_RUNNING, {true, true, false, false, false, true}},
        {UI_STATE_CHECK_RUNNING, {true, false, true, true, false, true}},
        {UI_STATE_STOPPING, {true, false, false, true, false, true}},
        {UI_STATE_UPDATE_RUNNING, {true, false, false, false, true, true}},
        {UI_STATE_SHUTDOWN_PENDING, {true, false, false, false, false, true}},
    };
    for (auto from : kAll) {
        for (std::size_t i = 0; i < kAll.size(); ++i) {
            const auto to = kAll[i];
            SCOPED_TRACE(std::string(from) + " -> " + std::string(to));
            EXPECT_EQ(ui_state_allows_transition(from, to), allowed.at(from)[i]);

            Recorder r;
            r.force(from);
            const bool done = r.machine.set_ui_state(to, "test_reason");
            EXPECT_EQ(done, allowed.at(from)[i]);
            ASSERT_EQ(r.lines.size(), 1u);
            if (done) {
                EXPECT_EQ(r.machine.current(), to);
                EXPECT_EQ(r.lines[0].first, "INFO");
                EXPECT_EQ(r.lines[0].second,
                          "event=ui_state_transition from_state=" + std::string(from) +
                              " to_state=" + std::string(to) + " reason=test_reason");
                EXPECT_EQ(r.applied, std::vector<std::string>{std::string(to)});
            } else {
                EXPECT_EQ(r.machine.current(), from)
                    << "a refused transition leaves the state unchanged";
                EXPECT_EQ(r.lines[0].first, "WARNING");
                EXPECT_EQ(r.lines[0].second,
                          "event=ui_state_transition_rejected from_state=" + std::string(from) +
                              " to_state=" + std::string(to) + " reason=test_reason");
                EXPECT_TRUE(r.applied.empty()) << "controls stay as they were";
            }
        }
    }
}

TEST(UiStateMachine, NormalisesNamesAndTreatsUnknownAsIdle) {
    EXPECT_EQ(normalize_ui_state("  Check_Running "), "check_running");
    EXPECT_EQ(normalize_ui_state(""), "idle");
    EXPECT_EQ(normalize_ui_state("busy"), "idle");
    EXPECT_FALSE(is_busy_ui_state(" IDLE"));
    EXPECT_TRUE(is_busy_ui_state("stopping"));

    Recorder r;
    EXPECT_TRUE(r.machine.set_ui_state(" Check_Running "));
    EXPECT_EQ(r.machine.current(), "check_running");
    EXPECT_EQ(r.lines.back().second,
              "event=ui_state_transition from_state=idle to_state=check_running reason=-");
}

TEST(UiStateMachine, FinishOnlyFromTheExpectedState) {
    Recorder r;
    r.force(UI_STATE_STOPPING);
    EXPECT_FALSE(r.machine.finish_ui_state(UI_STATE_CHECK_RUNNING, "check_done"));
    EXPECT_EQ(r.machine.current(), "stopping");
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].second,
              "event=ui_state_finish_ignored expected_state=check_running current_state=stopping "
              "reason=check_done");

    EXPECT_TRUE(r.machine.finish_ui_state(UI_STATE_STOPPING, "check_done"));
    EXPECT_EQ(r.machine.current(), "idle");
}

TEST(UiStateMachine, ControlStatesPerState) {
    struct Row {
        std::string_view state;
        ControlStates expected;
    };
    // file, check radios, cpu radios, start, stop, settings, ticker
    const Row rows[] = {
        {UI_STATE_IDLE, {true, true, true, true, false, true, false}},
        {UI_STATE_PRECHECK_RUNNING, {false, false, false, false, false, false, true}},
        {UI_STATE_CHECK_RUNNING, {false, false, false, false, true, false, true}},
        {UI_STATE_STOPPING, {false, false, false, false, false, false, true}},
        {UI_STATE_UPDATE_RUNNING, {false, false, false, false, false, false, false}},
        {UI_STATE_SHUTDOWN_PENDING, {false, false, false, false, false, false, false}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(control_states_for(row.state), row.expected) << row.state;
}

TEST(UiStateMachine, ApplyUsesCurrentStateWithoutChangingIt) {
    Recorder r;
    r.force(UI_STATE_PRECHECK_RUNNING);
    r.machine.apply_ui_state();
    EXPECT_EQ(r.applied, std::vector<std::string>{"precheck_running"});
    EXPECT_EQ(r.machine.current(), "precheck_running");
    EXPECT_TRUE(r.lines.empty());
}

TEST(UiStateMachine, FailingLogDoesNotChangeTheOutcome) {
    std::mutex lock;
    UiStateMachine machine(
        lock, [](std::string_view, const std::string&) { throw std::runtime_error("disk full"); });
    EXPECT_TRUE(machine.set_ui_state(UI_STATE_CHECK_RUNNING));
    EXPECT_FALSE(machine.set_ui_state(UI_STATE_PRECHECK_RUNNING));
    EXPECT_EQ(machine.current(), "check_running");
}

}  // namespace
}  // namespace mq::core

/*
 * Runs real child processes through the slot that holds the currently active one, and checks how
 * they are ended, cleared and replaced. The tests hand a process to the slot, call terminate or
 * clear from the same or another thread, and read the outcome through their own shared pointer,
 * which stays usable after the slot has let go. A stop flag raised before terminating carries over
 * to the next process made active. The last two tests cover helper threads that are registered
 * with the slot and joined under a time limit.
 */
#include "core/active_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>

#include "platform/process.h"

namespace mq::core {
namespace {

using namespace std::chrono_literals;
using ProcessPtr = ActiveProcess::ProcessPtr;

ProcessPtr start(const std::vector<std::string>& args) {
    auto started = platform::Process::start(args);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().message);
    return ProcessPtr(std::move(started.value()));
}

ProcessPtr sleeper() {
    return start({"sleep", "30"});
}
// Ignores the polite request; only a kill ends it.
ProcessPtr stubborn() {
    // "ready" is printed after the trap is set, so a reader that has seen the word knows TERM will
    // be ignored. The short sleeps keep the loop from spinning.
    return start({"sh", "-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"});
}

TEST(ActiveProcess, OwnerEndsItsProcessAndClearsIt) {
    ActiveProcess slot;
    ProcessPtr p = sleeper();
    slot.set_active_process(p);
    EXPECT_EQ(slot.active_pid(), p->pid());
    EXPECT_TRUE(slot.active_alive());

    slot.terminate_process(0.25);
    EXPECT_FALSE(slot.get_active_process());
    EXPECT_FALSE(p->running());
    EXPECT_EQ(p->read_line(platform::ProcessStream::out), std::nullopt);  // pipes closed
    EXPECT_TRUE(slot.source_monitor_stop.is_set());
    EXPECT_FALSE(slot.active_alive());
}

TEST(ActiveProcess, ProcessIgnoringTerminateIsKilled) {
    ActiveProcess slot;
    ProcessPtr p = stubborn();
    ASSERT_EQ(p->read_line(platform::ProcessStream::out), "ready");  // trap is in place
    slot.set_active_process(p);
    slot.terminate_process(0.1);
    ASSERT_FALSE(p->running());
    // A process ended by a signal reports the negated signal number, here 9 for SIGKILL, so it was
    // the kill after the 0.1 s grace that ended it.
    EXPECT_EQ(p->exit_code(), -9);
}

TEST(ActiveProcess, EndedProcessIsOnlyCleared) {
    ActiveProcess slot;
    ProcessPtr p = start({"true"});
    ASSERT_EQ(p->wait_for(5s), 0);
    slot.set_active_process(p);
    slot.terminate_process();
    EXPECT_FALSE(slot.get_active_process());
    // The code of the process's own exit survives the terminate call; an end by signal would show
    // as a negative number.
    EXPECT_EQ(p->exit_code(), 0);
}

TEST(ActiveProcess, FinishedStageNeverClearsNewerProcess) {
    ActiveProcess slot;
    ProcessPtr old_stage = start({"true"});
    ProcessPtr new_stage = start({"true"});
    slot.set_active_process(old_stage);
    slot.set_active_process(new_stage);
    // Passing a process makes the clear conditional: new_stage holds the slot by now, so the call
    // for old_stage changes nothing. The call without an argument below clears whatever is there.
    slot.clear_active_process(old_stage);
    EXPECT_EQ(slot.get_active_process(), new_stage);
    slot.clear_active_process();
    EXPECT_FALSE(slot.get_active_process());
}

// A stage waits on a tool that prints nothing, with a time-out far away; a stop from another
// thread ends the tool, wakes the stage and ends its reader within a second.
TEST(ActiveProcess, AnyThreadEndsASilentToolAtOnce) {
    ActiveProcess slot;
    ProcessPtr p = sleeper();
    std::atomic<bool> active{false};
    std::optional<int> stage_saw;
    std::thread stage([&] {
        slot.set_active_process(p);
        slot.register_proc_aux_thread(start_aux_thread("ProcStderr-silent", [p] {
            p->read_lines(platform::ProcessStream::err, [](std::string_view) {});
        }));
        active = true;
        stage_saw = p->wait_for(30s);  // the stage's own time-out
    });
    // At most 5000 rounds of 1 ms, so a stage that fails to get going cannot hang the test here.
    for (int i = 0; i < 5000 && !active; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(active);

    const auto begin = std::chrono::steady_clock::now();
    slot.stop_requested = true;
    slot.terminate_process(0.25);
    stage.join();
    // One second is far below the 30 s of both the tool's sleep and the stage's wait, so the
    // wake-up must come from the terminate call. The join above also makes stage_saw readable
    // without a lock.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(stage_saw, std::optional<int>(-SIGTERM));
    EXPECT_FALSE(slot.get_active_process());
    EXPECT_TRUE(slot.source_monitor_stop.is_set());
}

// A stop that comes while no tool runs (one stage has ended, the next is starting) is kept: the
// next tool is ended as soon as it is made active.
TEST(ActiveProcess, StopBetweenTwoStagesEndsTheNextStage) {
    ActiveProcess slot;
    ProcessPtr first = start({"true"});
    slot.set_active_process(first);
    ASSERT_EQ(first->wait_for(5s), 0);
    slot.clear_active_process(first);

    slot.stop_requested = true;
    slot.terminate_process(0.25);  // nothing to end yet

    ProcessPtr second = sleeper();
    const auto begin = std::chrono::steady_clock::now();
    // The flag is still up, so the slot ends the process within this call and the checks below
    // need no waiting.
    slot.set_active_process(second);
    EXPECT_FALSE(second->running());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_FALSE(slot.get_active_process());

    // With the flag still raised, third would be ended on entry just as second was.
    slot.stop_requested = false;  // the next check starts afresh
    ProcessPtr third = sleeper();
    slot.set_active_process(third);
    EXPECT_TRUE(third->running());
    slot.terminate_process(0.25);
    EXPECT_FALSE(third->running());
}

TEST(ActiveProcess, AuxThreadsAreJoinedOnceAndLateOnesReported) {
    std::vector<std::string> warnings;
    ActiveProcess slot([&](const std::string& line) { warnings.push_back(line); });
    auto release = std::make_shared<std::atomic<bool>>(false);  // outlives the detached thread
    slot.register_proc_aux_thread(start_aux_thread("ProcStderr-quick", [] {}));
    slot.register_proc_aux_thread(start_aux_thread("ProcStderr-slow", [release] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!*release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }));
    // The quick thread returns at once; the slow one waits for release and outlasts the 0.05 s, so
    // the warning names it alone.
    slot.join_proc_aux_threads(0.05);
    EXPECT_EQ(warnings, std::vector<std::string>{
                            "Prozess-Hilfsthread noch aktiv nach Join-Timeout: ProcStderr-slow"});
    *release = true;
    slot.join_proc_aux_threads(0.05);  // nothing left to join
    EXPECT_EQ(warnings.size(), 1u);
}

TEST(ActiveProcess, JoinFromAnAuxThreadSkipsItself) {
    std::vector<std::string> warnings;
    ActiveProcess slot([&](const std::string& line) { warnings.push_back(line); });
    // go holds the helper back until it is registered; otherwise it could call the join before the
    // slot knows about it.
    std::atomic<bool> go{false}, joined{false};
    slot.register_proc_aux_thread(start_aux_thread("ProcStderr-self", [&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!go && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // A thread cannot join itself, so the slot has to pass over the caller. Waiting out the 5
        // s on itself would end in a warning, and the test expects none.
        slot.join_proc_aux_threads(5.0);
        joined = true;
    }));
    go = true;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!joined && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(joined);
    EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace mq::core

/*
 * Guards changes of the busy state and derives the usable controls from it. A change is checked
 * and stored in one step under the shared mutex, which is released before the controls are applied
 * and the change is logged. A refused change is only logged and leaves state and controls alone.
 */
#include "core/ui_state_machine.h"

#include <fmt/format.h>

#include "core/text_util.h"

namespace mq::core {
namespace {

std::string_view reason_or_dash(std::string_view reason) {
    return reason.empty() ? std::string_view("-") : reason;
}

}  // namespace

BusyState normalize_ui_state(std::string_view word) {
    return from_word_or(trimmed_lower(word), BusyState::idle);
}

bool is_busy_ui_state(BusyState state) {
    return state != BusyState::idle;
}

bool ui_state_allows_transition(BusyState current, BusyState requested) {
    // Repeating the current state or going idle is accepted from everywhere, even from
    // shutdown_pending.
    if (current == requested || requested == BusyState::idle) return true;
    if (requested == BusyState::shutdown_pending) return true;  // every other state may close
    switch (current) {
        case BusyState::idle:
            return requested == BusyState::precheck_running ||
                   requested == BusyState::check_running || requested == BusyState::update_running;
        case BusyState::check_running:
            return requested == BusyState::stopping;
        case BusyState::precheck_running:
        // These states have no successor of their own: update_running to stopping is refused, for
        // example, while check_running to stopping is accepted.
        case BusyState::stopping:
        case BusyState::update_running:
        case BusyState::shutdown_pending:
            return false;
    }
    return false;
}

// Starts with everything off, so each state only names what it switches on.
ControlStates control_states_for(BusyState state) {
    ControlStates c;
    if (state == BusyState::idle) {
        c.file_controls = c.check_radios = c.cpu_radios = c.start_button = c.settings_menu = true;
        return c;
    }
    // While stopping, the button is already off but the running time still ticks.
    c.stop_button = state == BusyState::check_running;
    c.elapsed_ticker = state == BusyState::precheck_running || state == BusyState::check_running ||
                       state == BusyState::stopping;
    return c;
}

// Only a reference to the mutex is kept, so the mutex must outlive this object.
UiStateMachine::UiStateMachine(std::mutex& state_lock, LogFn log)
    : state_lock_(state_lock), log_(std::move(log)) {}

void UiStateMachine::set_controls_applier(ApplyFn apply) {
    apply_ = std::move(apply);
}

// Locks the shared mutex, which is not recursive, so a caller already holding it would deadlock.
BusyState UiStateMachine::current() const {
    std::lock_guard lock(state_lock_);
    return state_;
}

void UiStateMachine::write_log(std::string_view level, const std::string& line) const {
    if (!log_) return;
    try {
        log_(level, line);
    } catch (...) {
        // The debug log is where this would be reported; a failing debug log never changes
        // the outcome of a transition.
    }
}

bool UiStateMachine::set_ui_state(BusyState requested, std::string_view reason) {
    BusyState former;
    {
        std::lock_guard lock(state_lock_);
        former = state_;
        if (!ui_state_allows_transition(former, requested)) {
            // Logged under the lock on purpose: the debug logger's lock always comes after
            // state_lock.
            write_log("WARNING",
                      fmt::format(
                          "event=ui_state_transition_rejected from_state={} to_state={} reason={}",
                          word_of(former), word_of(requested), reason_or_dash(reason)));
            return false;
        }
        state_ = requested;
    }
    // Has to stay outside the block above, because it reads the state through current(), which
    // takes the same mutex.
    apply_ui_state();
    write_log("INFO", fmt::format("event=ui_state_transition from_state={} to_state={} reason={}",
                                  word_of(former), word_of(requested), reason_or_dash(reason)));
    return true;
}

bool UiStateMachine::finish_ui_state(BusyState expected, std::string_view reason) {
    const BusyState now = current();
    // A late ending is ignored: if a check finishes when the state is already shutdown_pending,
    // that state stays.
    if (now != expected) {
        write_log("INFO",
                  fmt::format(
                      "event=ui_state_finish_ignored expected_state={} current_state={} reason={}",
                      word_of(expected), word_of(now), reason_or_dash(reason)));
        return false;
    }
    return set_ui_state(BusyState::idle, reason);
}

void UiStateMachine::apply_ui_state() {
    if (!apply_) return;
    // Reads the state afresh, so the controls follow what is stored now. The callback runs without
    // the lock and may call current() itself.
    const BusyState state = current();
    apply_(state, control_states_for(state));
}

}  // namespace mq::core

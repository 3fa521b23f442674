#include "core/ui_state_machine.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace mq::core {
namespace {

constexpr std::array<std::string_view, 6> kStates = {
    UI_STATE_IDLE,     UI_STATE_PRECHECK_RUNNING, UI_STATE_CHECK_RUNNING,
    UI_STATE_STOPPING, UI_STATE_UPDATE_RUNNING,   UI_STATE_SHUTDOWN_PENDING};

std::string_view reason_or_dash(std::string_view reason) {
    return reason.empty() ? std::string_view("-") : reason;
}

}  // namespace

std::string normalize_ui_state(std::string_view state) {
    auto begin = state.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return std::string(UI_STATE_IDLE);
    auto end = state.find_last_not_of(" \t\r\n");
    std::string out(state.substr(begin, end - begin + 1));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(kStates.begin(), kStates.end(), out) == kStates.end())
        return std::string(UI_STATE_IDLE);
    return out;
}

bool is_busy_ui_state(std::string_view state) {
    return normalize_ui_state(state) != UI_STATE_IDLE;
}

bool ui_state_allows_transition(std::string_view current_raw, std::string_view requested_raw) {
    const std::string current = normalize_ui_state(current_raw);
    const std::string requested = normalize_ui_state(requested_raw);
    if (current == requested || requested == UI_STATE_IDLE) return true;
    if (requested == UI_STATE_SHUTDOWN_PENDING) return true;  // every other state may close
    if (current == UI_STATE_IDLE)
        return requested == UI_STATE_PRECHECK_RUNNING || requested == UI_STATE_CHECK_RUNNING ||
               requested == UI_STATE_UPDATE_RUNNING;
    if (current == UI_STATE_CHECK_RUNNING) return requested == UI_STATE_STOPPING;
    return false;
}

ControlStates control_states_for(std::string_view state_raw) {
    const std::string state = normalize_ui_state(state_raw);
    ControlStates c;
    if (state == UI_STATE_IDLE) {
        c.file_controls = c.check_radios = c.cpu_radios = c.start_button = c.settings_menu = true;
        return c;
    }
    c.stop_button = state == UI_STATE_CHECK_RUNNING;
    c.elapsed_ticker = state == UI_STATE_PRECHECK_RUNNING || state == UI_STATE_CHECK_RUNNING ||
                       state == UI_STATE_STOPPING;
    return c;
}

UiStateMachine::UiStateMachine(std::mutex& state_lock, LogFn log)
    : state_lock_(state_lock), log_(std::move(log)) {}

void UiStateMachine::set_controls_applier(ApplyFn apply) {
    apply_ = std::move(apply);
}

std::string UiStateMachine::current() const {
    std::lock_guard lock(state_lock_);
    return normalize_ui_state(state_);
}

void UiStateMachine::write_log(std::string_view level, const std::string& line) const {
    if (!log_) return;
    try {
        log_(level, line);
    } catch (...) {
        // A failing debug log never changes the outcome of a transition.
    }
}

bool UiStateMachine::set_ui_state(std::string_view state, std::string_view reason) {
    const std::string requested = normalize_ui_state(state);
    std::string former;
    {
        std::lock_guard lock(state_lock_);
        former = normalize_ui_state(state_);
        if (!ui_state_allows_transition(former, requested)) {
            // Logged under the lock on purpose: the debug logger's lock always comes after
            // state_lock.
            write_log("WARNING",
                      fmt::format(
                          "event=ui_state_transition_rejected from_state={} to_state={} reason={}",
                          former, requested, reason_or_dash(reason)));
            return false;
        }
        state_ = requested;
    }
    apply_ui_state();
    write_log("INFO", fmt::format("event=ui_state_transition from_state={} to_state={} reason={}",
                                  former, requested, reason_or_dash(reason)));
    return true;
}

bool UiStateMachine::finish_ui_state(std::string_view active_state, std::string_view reason) {
    const std::string expected = normalize_ui_state(active_state);
    const std::string now = current();
    if (now != expected) {
        write_log("INFO",
                  fmt::format(
                      "event=ui_state_finish_ignored expected_state={} current_state={} reason={}",
                      expected, now, reason_or_dash(reason)));
        return false;
    }
    return set_ui_state(UI_STATE_IDLE, reason);
}

void UiStateMachine::apply_ui_state() {
    if (!apply_) return;
    const std::string state = current();
    apply_(state, control_states_for(state));
}

}  // namespace mq::core

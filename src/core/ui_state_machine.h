#pragma once

#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "core/domain.h"

namespace mq::core {

// Which controls of the main window are usable in a state; true means enabled/running.
struct ControlStates {
    bool file_controls = false;  // file entry and choose-file button
    bool check_radios = false;   // the four check level and check mode radios
    bool cpu_radios = false;
    bool start_button = false;
    bool stop_button = false;
    bool settings_menu = false;
    bool elapsed_ticker = false;  // running time in the status line

    bool operator==(const ControlStates&) const = default;
};

// The state a stored or logged word names: trimmed, case ignored; anything unknown is idle.
BusyState normalize_ui_state(std::string_view word);
bool is_busy_ui_state(BusyState state);
bool ui_state_allows_transition(BusyState current, BusyState requested);
ControlStates control_states_for(BusyState state);

// Ends a busy phase when one of `expected` is still the state (ShutdownController implements it:
// a close that waited for the phase goes on from there). GUI thread only.
class BusyCompletion {
public:
    virtual ~BusyCompletion() = default;
    virtual void finalize_busy_completion(std::initializer_list<BusyState> expected,
                                          std::string_view reason) = 0;
};

// The one owner of the UI busy state. The state is read and written under the application's
// state_lock; the controls are applied through a callback after the lock is released.
class UiStateMachine {
public:
    // level is "INFO" or "WARNING"; called for every transition line of the runtime log.
    using LogFn = std::function<void(std::string_view level, const std::string& line)>;
    using ApplyFn = std::function<void(BusyState state, const ControlStates& controls)>;

    UiStateMachine(std::mutex& state_lock, LogFn log);

    // The window sets this once it is built; until then applying does nothing.
    void set_controls_applier(ApplyFn apply);

    bool set_ui_state(BusyState state, std::string_view reason = {});
    bool finish_ui_state(BusyState active_state, std::string_view reason = {});
    void apply_ui_state();

    BusyState current() const;
    bool is_busy() const { return is_busy_ui_state(current()); }

private:
    void write_log(std::string_view level, const std::string& line) const;

    std::mutex& state_lock_;
    LogFn log_;
    ApplyFn apply_;
    BusyState state_ = BusyState::idle;
};

}  // namespace mq::core

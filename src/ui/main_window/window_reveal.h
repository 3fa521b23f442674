#pragma once

#include <array>
#include <functional>

namespace mq::ui {

inline constexpr double SPLASH_MINIMUM_SECONDS = 3.0;
inline constexpr double SPLASH_WAIT_STEP_SECONDS = 0.05;
inline constexpr std::array<double, 8> FADE_IN_STEPS = {0.0, 0.15, 0.3, 0.5, 0.65, 0.8, 0.92, 1.0};
inline constexpr int FADE_IN_FIRST_DELAY_MS = 20;
inline constexpr int FADE_IN_STEP_DELAY_MS = 22;

// Keeps the splash up until minimum seconds have passed since started_at, processing window
// events between short sleeps. An error while processing events ends the wait early.
struct SplashWait {
    std::function<double()> now;  // seconds on a monotonic clock
    std::function<void(double seconds)> sleep;
    std::function<void()> process_events;
};
void hold_splash(double started_at, double minimum_seconds, const SplashWait& wait);

// The steps of revealing the hidden main window; each one's failure is ignored.
class RevealSteps {
public:
    virtual ~RevealSteps() = default;
    virtual void set_opacity(double opacity) = 0;
    virtual void center() = 0;
    virtual void show() = 0;
    virtual void setup_drag_drop() = 0;
    virtual void raise_and_focus() = 0;
    virtual void destroy_splash() = 0;
    // false when the call cannot be scheduled.
    virtual bool schedule(int delay_ms, std::function<void()> call) = 0;
    virtual void schedule_update_check() = 0;
};

// Shows the main window at opacity 0, drops the splash and fades the window in; after the last
// step it schedules the start-up update checks when asked. The steps object must outlive the
// fade.
void reveal_with_fade_in(RevealSteps& steps, bool schedule_update_check);

}  // namespace mq::ui

/*
 * Keeps the splash up for a minimum time, then shows the hidden window and fades it in through the
 * caller's RevealSteps object. The fade is a chain of scheduled calls: each opacity step schedules
 * the next, and the end of the chain schedules the update checks when asked. When scheduling
 * reports false, the window goes straight to full opacity.
 */
#include "ui/main_window/window_reveal.h"

#include "core/ignore_errors.h"

namespace mq::ui {
namespace {

using core::ignoring_errors;

// With the first step after 20 ms and seven more 22 ms apart, full opacity comes at about 174 ms.
void fade_step(RevealSteps& steps, std::size_t index, bool schedule_update_check) {
    ignoring_errors([&] { steps.set_opacity(FADE_IN_STEPS[index]); });
    if (index + 1 < FADE_IN_STEPS.size()) {
        const bool scheduled =
            steps.schedule(FADE_IN_STEP_DELAY_MS, [&steps, index, schedule_update_check] {
                fade_step(steps, index + 1, schedule_update_check);
            });
        if (scheduled) return;
        ignoring_errors([&] { steps.set_opacity(1.0); });
    }
    if (schedule_update_check) ignoring_errors([&] { steps.schedule_update_check(); });
}

}  // namespace

void hold_splash(double started_at, double minimum_seconds, const SplashWait& wait) {
    try {
        while (wait.now() - started_at < minimum_seconds) {
            wait.process_events();
            wait.sleep(SPLASH_WAIT_STEP_SECONDS);
        }
    } catch (...) {
        // An error while waiting only shortens the splash.
    }
}

void reveal_with_fade_in(RevealSteps& steps, bool schedule_update_check) {
    ignoring_errors([&] { steps.set_opacity(0.0); });
    ignoring_errors([&] { steps.center(); });
    ignoring_errors([&] { steps.show(); });
    ignoring_errors([&] { steps.setup_drag_drop(); });
    ignoring_errors([&] { steps.raise_and_focus(); });
    ignoring_errors([&] { steps.destroy_splash(); });
    bool scheduled = false;
    ignoring_errors([&] {
        scheduled = steps.schedule(FADE_IN_FIRST_DELAY_MS, [&steps, schedule_update_check] {
            fade_step(steps, 0, schedule_update_check);
        });
    });
    if (scheduled) return;
    // Without a scheduled first step the window would stay at opacity 0, shown but invisible.
    ignoring_errors([&] { steps.set_opacity(1.0); });
    if (schedule_update_check) ignoring_errors([&] { steps.schedule_update_check(); });
}

}  // namespace mq::ui

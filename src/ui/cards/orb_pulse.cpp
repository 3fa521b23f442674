/*
 * Walks a ball picture up and down through its steps; each step() draws one and arms the timer for
 * the next, until stop() clears the flag and cancels the wait.
 */
#include "ui/cards/orb_pulse.h"

#include "ui/cards/status_visuals.h"

namespace mq::ui {

OrbPulse::OrbPulse(std::unique_ptr<StepTimer> timer, Draw draw)
    : timer_(std::move(timer)), draw_(std::move(draw)) {}

int OrbPulse::delay_after(int step) {
    if (step == 0) return 220;
    if (step == PULSE_STEPS - 1) return 320;
    return 110;
}

void OrbPulse::start() {
    stop();
    active_ = true;
    step_ = 0;
    direction_ = 1;
    step();
}

void OrbPulse::stop() {
    active_ = false;
    if (timer_) timer_->cancel();
}

void OrbPulse::step() {
    if (!active_ || !draw_) return;
    const int shown = step_;
    draw_(pulse_key(shown));
    int next = shown + direction_;
    // The ends are shown once per turn: 5 is followed by 4 and 0 by 1.
    if (next > PULSE_STEPS - 1) {
        next = PULSE_STEPS - 2;
        direction_ = -1;
    } else if (next < 0) {
        next = 1;
        direction_ = 1;
    }
    step_ = next;
    if (timer_) timer_->start(delay_after(shown), [this] { step(); });
}

}  // namespace mq::ui

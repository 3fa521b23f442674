#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/cards/step_timer.h"

namespace mq::ui {

// The pulse of a running ball: steps 0, 1, .. 5, 4, .. 0, 1, .. with 220 ms after step 0,
// 320 ms after step 5 and 110 ms after the others (one cycle: 1420 ms). Each step draws the
// ball "PULSE_<step>".
class OrbPulse {
public:
    using Draw = std::function<void(const std::string& ball)>;
    OrbPulse(std::unique_ptr<StepTimer> timer, Draw draw);

    // Restarts at step 0 and draws it at once.
    void start();
    void stop();
    void step();

    bool active() const { return active_; }
    int current_step() const { return step_; }
    int direction() const { return direction_; }
    static int delay_after(int step);

private:
    std::unique_ptr<StepTimer> timer_;
    Draw draw_;
    bool active_ = false;
    int step_ = 0;
    int direction_ = 1;
};

}  // namespace mq::ui

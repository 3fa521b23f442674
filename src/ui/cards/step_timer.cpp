/*
 * Runs one delayed call on a single-shot Qt timer, where a new start replaces the pending call.
 */
#include "ui/cards/step_timer.h"

namespace mq::ui {

QtStepTimer::QtStepTimer() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        // Runs a copy, because the call may itself start or cancel this timer and so overwrite
        // call_ while it is executing.
        if (auto call = call_) call();
    });
}

void QtStepTimer::start(int delay_ms, std::function<void()> call) {
    call_ = std::move(call);
    timer_.start(delay_ms);
}

void QtStepTimer::cancel() {
    timer_.stop();
    call_ = nullptr;
}

StepTimerFactory qt_step_timers() {
    return [] { return std::make_unique<QtStepTimer>(); };
}

}  // namespace mq::ui

#pragma once

#include <QTimer>
#include <functional>
#include <memory>

namespace mq::ui {

// One pending call on the GUI thread that can be replaced or cancelled: the step of an
// animation. Tests drive animations through a fake that records the delays.
class StepTimer {
public:
    virtual ~StepTimer() = default;
    virtual void start(int delay_ms, std::function<void()> call) = 0;
    virtual void cancel() = 0;
    virtual bool pending() const = 0;
};

using StepTimerFactory = std::function<std::unique_ptr<StepTimer>()>;

class QtStepTimer : public StepTimer {
public:
    QtStepTimer();
    void start(int delay_ms, std::function<void()> call) override;
    void cancel() override;
    bool pending() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> call_;
};

StepTimerFactory qt_step_timers();

}  // namespace mq::ui

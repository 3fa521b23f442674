#pragma once

#include <QObject>
#include <map>

#include "core/scheduler.h"

class QTimer;

namespace mq::ui {

// The program's scheduler: one-shot calls on the GUI thread, each cancellable. The calls die
// with this object, so none reaches a destroyed window. GUI thread only.
class GuiTimers : public QObject, public core::Scheduler {
public:
    explicit GuiTimers(QObject* parent = nullptr);

    core::TimerId start(int delay_ms, std::function<void()> call) override;
    void cancel(core::TimerId id) override;
    std::size_t pending() const { return pending_.size(); }

private:
    core::TimerId next_ = 1;
    std::map<core::TimerId, QTimer*> pending_;
};

}  // namespace mq::ui

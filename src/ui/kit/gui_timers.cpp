/*
 * Runs delayed calls through one child QTimer per call, tracked by id until it fires or is
 * cancelled.
 */
#include "ui/kit/gui_timers.h"

#include <QThread>
#include <QTimer>

namespace mq::ui {

GuiTimers::GuiTimers(QObject* parent) : QObject(parent) {}

core::TimerId GuiTimers::start(int delay_ms, std::function<void()> call) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Ids start at 1, so 0 can mean that nothing was scheduled.
    if (!call) return 0;
    const core::TimerId id = next_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, id, call = std::move(call)] {
        // Removing the entry first lets the call schedule anew and see a correct pending count.
        cancel(id);
        call();
    });
    pending_[id] = timer;
    timer->start(delay_ms < 0 ? 0 : delay_ms);
    return id;
}

void GuiTimers::cancel(core::TimerId id) {
    Q_ASSERT(QThread::currentThread() == thread());
    auto it = pending_.find(id);
    if (it == pending_.end()) return;
    it->second->stop();
    // The timer may be emitting its signal right now, so deletion waits for the event loop.
    it->second->deleteLater();
    pending_.erase(it);
}

}  // namespace mq::ui

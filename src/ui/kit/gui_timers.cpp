#include "ui/kit/gui_timers.h"

#include <QTimer>

namespace mq::ui {

GuiTimers::GuiTimers(QObject* parent) : QObject(parent) {}

void GuiTimers::schedule(int delay_ms, std::function<void()> call) {
    QTimer::singleShot(delay_ms, this, std::move(call));
}

std::uint64_t GuiTimers::start(int delay_ms, std::function<void()> call) {
    const std::uint64_t handle = next_++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, handle, call = std::move(call)] {
        cancel(handle);
        call();
    });
    pending_[handle] = timer;
    timer->start(delay_ms);
    return handle;
}

void GuiTimers::cancel(std::uint64_t handle) {
    auto it = pending_.find(handle);
    if (it == pending_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    pending_.erase(it);
}

core::GuiTimer GuiTimers::cancellable() {
    return {[this](int delay_ms, std::function<void()> call) {
                return start(delay_ms, std::move(call));
            },
            [this](std::uint64_t handle) { cancel(handle); }};
}

}  // namespace mq::ui

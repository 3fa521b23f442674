#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <map>

#include "core/stop_request.h"

class QTimer;

namespace mq::ui {

// One-shot calls on the GUI thread, optionally cancellable. The calls die with this object, so
// none reaches a destroyed window.
class GuiTimers : public QObject {
public:
    explicit GuiTimers(QObject* parent = nullptr);

    void schedule(int delay_ms, std::function<void()> call);
    std::uint64_t start(int delay_ms, std::function<void()> call);
    void cancel(std::uint64_t handle);
    core::GuiTimer cancellable();

private:
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, QTimer*> pending_;
};

}  // namespace mq::ui

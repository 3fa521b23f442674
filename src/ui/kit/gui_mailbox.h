#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace mq::ui {

// Lets a background thread hand calls to one window on the GUI thread. The window closes the
// mailbox when it goes; a call posted after that is refused (post returns false), and a call
// posted before it is discarded by Qt together with the window's pending events.
class GuiMailbox {
public:
    explicit GuiMailbox(QObject* receiver) : receiver_(receiver) {}

    static std::shared_ptr<GuiMailbox> make(QObject* receiver) {
        return std::make_shared<GuiMailbox>(receiver);
    }

    // GUI thread: from now on nothing reaches the receiver.
    void close();
    // Any thread.
    bool post(std::function<void()> call);

private:
    std::mutex lock_;
    QObject* receiver_;
};

}  // namespace mq::ui

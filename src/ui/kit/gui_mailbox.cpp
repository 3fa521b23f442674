#include "ui/kit/gui_mailbox.h"

#include <QMetaObject>

namespace mq::ui {

void GuiMailbox::close() {
    std::lock_guard<std::mutex> hold(lock_);
    receiver_ = nullptr;
}

bool GuiMailbox::post(std::function<void()> call) {
    // Held while posting, so the receiver cannot finish its destruction in between.
    std::lock_guard<std::mutex> hold(lock_);
    if (!receiver_ || !call) return false;
    return QMetaObject::invokeMethod(
        receiver_,
        [call = std::move(call)] {
            try {
                call();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

}  // namespace mq::ui

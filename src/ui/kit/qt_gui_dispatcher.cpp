#include "ui/kit/qt_gui_dispatcher.h"

#include <mutex>

namespace mq::ui {

// The receiver while it and the dispatcher live. The GUI thread clears it under the lock before
// the receiver's QObject part goes away, and a post holds the lock while it queues the call, so
// a call is queued on a living receiver or not at all; Qt discards the queued calls of a
// receiver it destroys.
struct QtGuiDispatcher::Token {
    std::mutex mutex;
    QObject* receiver = nullptr;

    void clear() {
        std::lock_guard lock(mutex);
        receiver = nullptr;
    }
    bool alive() {
        std::lock_guard lock(mutex);
        return receiver != nullptr;
    }
};

QtGuiDispatcher::QtGuiDispatcher(QObject* receiver, ErrorFn on_error)
    : token_(std::make_shared<Token>()), on_error_(std::move(on_error)) {
    if (!receiver) return;
    token_->receiver = receiver;
    // Direct: `destroyed` comes on the thread that deletes the receiver, the GUI thread.
    on_destroyed_ =
        QObject::connect(receiver, &QObject::destroyed, [token = token_] { token->clear(); });
}

QtGuiDispatcher::~QtGuiDispatcher() {
    token_->clear();
    QObject::disconnect(on_destroyed_);
}

void QtGuiDispatcher::post_to_gui(std::function<void()> call) {
    if (!call) return;
    std::lock_guard lock(token_->mutex);
    if (!token_->receiver) return;
    QMetaObject::invokeMethod(
        token_->receiver,
        [token = token_, call = std::move(call), on_error = on_error_] {
            if (!token->alive()) return;
            try {
                call();
            } catch (...) {
                if (on_error)
                    on_error("Fehler in einem Aufruf auf dem GUI-Thread", std::current_exception());
            }
        },
        Qt::QueuedConnection);
}

}  // namespace mq::ui

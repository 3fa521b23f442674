#include "ui/kit/qt_gui_dispatcher.h"

#include <QMetaObject>

namespace mq::ui {

QtGuiDispatcher::QtGuiDispatcher(QObject* receiver, ErrorFn on_error)
    : receiver_(receiver), on_error_(std::move(on_error)) {}

void QtGuiDispatcher::post_to_gui(std::function<void()> call) {
    QObject* receiver = receiver_.data();
    if (!receiver || !call) return;
    QMetaObject::invokeMethod(
        receiver,
        [call = std::move(call), on_error = on_error_] {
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

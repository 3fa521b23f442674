#pragma once

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <string>

#include "core/gui_dispatcher.h"

namespace mq::ui {

// post_to_gui as a queued call on a receiver object that lives on the GUI thread. Qt discards
// queued calls of a receiver that has been deleted, so a call never reaches a dead window.
class QtGuiDispatcher : public core::GuiDispatcher {
public:
    using ErrorFn = std::function<void(const std::string& context, std::exception_ptr)>;

    explicit QtGuiDispatcher(QObject* receiver, ErrorFn on_error = {});
    void post_to_gui(std::function<void()> call) override;

private:
    QPointer<QObject> receiver_;
    ErrorFn on_error_;
};

}  // namespace mq::ui

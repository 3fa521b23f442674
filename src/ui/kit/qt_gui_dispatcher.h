#pragma once

#include <QMetaObject>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/gui_dispatcher.h"

namespace mq::ui {

// post_to_gui as a queued call on a receiver object that lives on the GUI thread. Workers never
// read the receiver's own state: they see a shared token that the GUI thread clears when the
// receiver is destroyed or this dispatcher ends, so a call posted after either is dropped, and
// a call still queued then is dropped when its turn comes.
class QtGuiDispatcher : public core::GuiDispatcher {
public:
    using ErrorFn = std::function<void(const std::string& context, std::exception_ptr)>;

    // On the GUI thread.
    explicit QtGuiDispatcher(QObject* receiver, ErrorFn on_error = {});
    // On the GUI thread; calls still queued are dropped.
    ~QtGuiDispatcher() override;
    QtGuiDispatcher(const QtGuiDispatcher&) = delete;
    QtGuiDispatcher& operator=(const QtGuiDispatcher&) = delete;

    // Any thread.
    void post_to_gui(std::function<void()> call) override;

private:
    struct Token;
    std::shared_ptr<Token> token_;
    QMetaObject::Connection on_destroyed_;
    ErrorFn on_error_;
};

}  // namespace mq::ui

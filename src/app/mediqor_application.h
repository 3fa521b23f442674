#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

namespace mq::app {

// The Qt application whose event dispatch is an error boundary: an exception thrown by an
// event handler is recorded and the event loop goes on.
class MediqorApplication : public QApplication {
public:
    using ErrorFn = std::function<void(const std::string& context, std::exception_ptr error)>;

    MediqorApplication(int& argc, char** argv);
    void set_error_handler(ErrorFn handler) { on_error_ = std::move(handler); }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    ErrorFn on_error_;
};

}  // namespace mq::app

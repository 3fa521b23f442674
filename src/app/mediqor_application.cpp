/*
 * Catches what an event handler throws inside notify, passes it with a context line to the handler
 * given to set_error_handler, and reports the event as unhandled instead of letting the exception
 * unwind through Qt.
 */
#include "app/mediqor_application.h"

#include <QEvent>
#include <cstdio>

namespace mq::app {

MediqorApplication::MediqorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool MediqorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const std::string context =
            "Unbehandelte Exception in der Ereignisverarbeitung (" +
            std::string(receiver ? receiver->metaObject()->className() : "-") + ", Ereignis " +
            std::to_string(event ? int(event->type()) : -1) + ")";
        if (on_error_) {
            try {
                on_error_(context, std::current_exception());
            } catch (...) {
                // The recorder itself threw, so a plain write to stderr is the last resort.
                std::fputs("Mediqor: exception while recording an exception\n", stderr);
            }
        }
        return false;
    }
}

}  // namespace mq::app

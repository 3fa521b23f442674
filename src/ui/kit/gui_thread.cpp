/*
 * Compares the calling thread with the application object's thread and aborts the process on a
 * mismatch.
 */
#include "ui/kit/gui_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace mq::ui {

bool on_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void assert_gui_thread(std::source_location where) {
    if (on_gui_thread()) return;
    std::fprintf(stderr, "Mediqor: %s (%s:%u) wurde außerhalb des GUI-Threads aufgerufen\n",
                 where.function_name(), where.file_name(), static_cast<unsigned>(where.line()));
    // std::abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

}  // namespace mq::ui

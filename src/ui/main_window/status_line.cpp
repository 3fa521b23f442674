/*
 * Builds one display string from the status text and, while a start time is set, the elapsed time,
 * and signals it when it changes. Setters and a 500 ms tick all end in update_display.
 */
#include "ui/main_window/status_line.h"

#include "core/duration_format.h"

namespace mq::ui {

StatusLine::StatusLine(QObject* parent, Clock clock) : QObject(parent), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    tick_.setInterval(500);
    connect(&tick_, &QTimer::timeout, this, &StatusLine::update_display);
}

void StatusLine::set_status(const QString& text) {
    status_ = text;
    update_display();
}

void StatusLine::start_elapsed_timer() {
    // A repeated start keeps the first start time, so the count runs on.
    if (!started_) started_ = clock_();
    if (!tick_.isActive()) {
        tick_.start();
        update_display();
    }
}

void StatusLine::stop_elapsed_timer() {
    tick_.stop();
    // Cleared before the update, so the time suffix disappears at once.
    started_.reset();
    update_display();
}

QString StatusLine::format_elapsed_human(double seconds, bool english) {
    return QString::fromStdString(core::_format_elapsed_human(seconds, english ? "en" : "de"));
}

void StatusLine::update_display() {
    QString text = status_;
    if (started_) {
        const double seconds = std::chrono::duration<double>(clock_() - *started_).count();
        text += QString("  |  ") + QString::fromUtf8("\U0001F558 ") +
                format_elapsed_human(seconds, english_);
    }
    // Listeners are spared ticks that leave the text unchanged.
    if (text == display_) return;
    display_ = text;
    emit display_changed(display_);
}

}  // namespace mq::ui

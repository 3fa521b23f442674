#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace mq::ui {

// The status text with the running time of the current busy period appended while it runs.
class StatusLine : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit StatusLine(QObject* parent = nullptr, Clock clock = {});

    void set_status(const QString& text);
    QString status() const { return status_; }
    QString display() const { return display_; }
    void set_english(bool english) { english_ = english; }

    void start_elapsed_timer();
    void stop_elapsed_timer();
    bool elapsed_running() const { return started_.has_value(); }

    // "12,3s" below a minute (decimal point in English), else "1m 25s".
    static QString format_elapsed_human(double seconds, bool english);

signals:
    void display_changed(const QString& text);

private:
    void update_display();

    Clock clock_;
    QTimer tick_;
    QString status_;
    QString display_;
    bool english_ = false;
    std::optional<std::chrono::steady_clock::time_point> started_;
};

}  // namespace mq::ui

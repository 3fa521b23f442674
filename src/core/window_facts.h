#pragma once

#include <mutex>
#include <string>

namespace mq::core {

// The few window values that other threads read (run summary, dump context). The GUI thread
// publishes them here as they change; readers get a consistent copy without touching widgets.
class WindowFacts {
public:
    struct Values {
        std::string selected_file;
        std::string check_mode;
        std::string cpu_mode;
        std::string status_text;
        double progress_percent = 0.0;
    };

    Values read() const {
        std::lock_guard lock(mutex_);
        return values_;
    }
    void set_selected_file(std::string value) { store(&Values::selected_file, std::move(value)); }
    void set_check_mode(std::string value) { store(&Values::check_mode, std::move(value)); }
    void set_cpu_mode(std::string value) { store(&Values::cpu_mode, std::move(value)); }
    void set_status_text(std::string value) { store(&Values::status_text, std::move(value)); }
    void set_progress_percent(double value) {
        std::lock_guard lock(mutex_);
        values_.progress_percent = value;
    }

private:
    void store(std::string Values::*field, std::string value) {
        std::lock_guard lock(mutex_);
        values_.*field = std::move(value);
    }

    mutable std::mutex mutex_;
    Values values_;
};

}  // namespace mq::core

#pragma once

#include <string>

namespace mq::core {

// The status line and the progress bar of the main window, as features report to them. GUI
// thread only; every value is also published for other threads (WindowFacts).
class StatusSink {
public:
    virtual ~StatusSink() = default;
    virtual void set_status_text(const std::string& text) = 0;
    virtual void set_progress(double percent) = 0;  // 0..100
};

}  // namespace mq::core

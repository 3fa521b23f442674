#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace mq::core {

// The debug runtime's logs as features write to them: lines of runtime.log and caught errors
// with their context (exceptions.log). Callable from any thread; never throws.
class RuntimeLog {
public:
    virtual ~RuntimeLog() = default;
    // level: "DEBUG", "INFO", "WARNING" or "ERROR".
    virtual void log_line(std::string_view level, const std::string& line) noexcept = 0;
    virtual void log_error(std::string_view context, std::exception_ptr error) noexcept = 0;
};

// Runs a step whose failure must not stop the steps after it; a failure is logged with its
// context. Returns whether the step succeeded.
template <typename Fn>
bool logging_errors(RuntimeLog& log, std::string_view context, Fn&& fn) noexcept {
    try {
        fn();
        return true;
    } catch (...) {
        log.log_error(context, std::current_exception());
        return false;
    }
}

}  // namespace mq::core

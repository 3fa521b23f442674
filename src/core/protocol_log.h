#pragma once

#include <exception>
#include <string>

namespace mq::core {

// The protocol the user reads, and the exceptions log beside it, as features write to them.
// Implemented by AppLog. Any thread; a failing log file never reaches the caller.
class ProtocolLog {
public:
    virtual ~ProtocolLog() = default;
    // A line of the protocol (runtime.log gets it too).
    virtual void log(const std::string& text) = 0;
    // A caught error with its context, in exceptions.log.
    virtual void log_exception_to_files(const std::string& context, std::exception_ptr error) = 0;
};

}  // namespace mq::core

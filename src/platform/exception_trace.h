#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/stack_capture.h"

namespace mq::platform {

// What is known about an exception: its type and text, and the stack where it was thrown
// (recorded at the throw on this thread) or, when that is unknown, where it is being described.
struct ExceptionTrace {
    std::string type_name;
    std::string what;
    std::vector<StackFrame> frames;  // outermost first
    bool thrown_here = false;        // true: frames are those of the throw
};

ExceptionTrace describe_exception(std::exception_ptr error);

}  // namespace mq::platform

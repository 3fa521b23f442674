#include "platform/exception_trace.h"

#include <typeinfo>

namespace mq::platform {

// Windows: the stack where the exception is described, not where it was thrown.
ExceptionTrace describe_exception(std::exception_ptr error) {
    ExceptionTrace trace;
    if (!error) {
        trace.type_name = "<keine Exception>";
        return trace;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        trace.type_name = demangle_symbol(typeid(e).name());
        trace.what = e.what();
    } catch (...) {
        trace.type_name = "<unbekannt>";
    }
    trace.frames = symbolize(capture_current_addresses(1));
    return trace;
}

}  // namespace mq::platform

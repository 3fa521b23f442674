/*
 * Turns an exception pointer into a type name, a message and a symbolised stack. Rethrowing gives
 * access to the object, whose address then finds the stack recorded at the throw; without a
 * record, the current stack stands in.
 */
#include "platform/exception_trace.h"

#include <cxxabi.h>

#include <typeinfo>

#include "platform/posix/throw_recorder.h"
#include "platform/posix/unwind.h"

namespace mq::platform {
__attribute__((noinline)) ExceptionTrace describe_exception(std::exception_ptr error) {
    ExceptionTrace trace;
    if (!error) {
        trace.type_name = "<keine Exception>";
        return trace;
    }
    const void* object = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        object = &e;
        trace.type_name = demangle_symbol(typeid(e).name());
        trace.what = e.what();
    } catch (...) {
        // Names types not derived from std::exception; object stays null for them.
        const std::type_info* type = abi::__cxa_current_exception_type();
        trace.type_name = type ? demangle_symbol(type->name()) : "<unbekannt>";
    }
    std::vector<std::uintptr_t> addresses = posix::thrown_stack_of(object);
    trace.thrown_here = !addresses.empty();
    if (!trace.thrown_here) addresses = capture_current_addresses(1);
    trace.frames = symbolize(addresses);
    return trace;
}

}  // namespace mq::platform

#include "platform/stack_capture.h"

#include <windows.h>

namespace mq::platform {

// Windows: the calling thread's return addresses only; symbolisation and the stacks of other
// threads are not built for this platform yet.
std::vector<std::uintptr_t> capture_current_addresses(int skip) {
    void* frames[128];
    USHORT count = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 128, frames, nullptr);
    std::vector<std::uintptr_t> out;
    for (USHORT i = 0; i < count; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
    return out;
}

std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& innermost_first) {
    std::vector<StackFrame> out;
    for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
        StackFrame frame;
        frame.address = *it;
        out.push_back(frame);
    }
    return out;
}

std::vector<ThreadStack> capture_all_thread_stacks(int) {
    ThreadStack own;
    own.id = current_thread_id();
    own.name = thread_name(own.id);
    own.frames = symbolize(capture_current_addresses(1));
    return {own};
}

}  // namespace mq::platform

namespace mq::platform {

// MSVC's type names are readable already.
std::string demangle_symbol(const char* name) {
    return name != nullptr ? name : "";
}

}  // namespace mq::platform

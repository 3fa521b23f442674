#include "platform/posix/throw_recorder.h"

#include <dlfcn.h>

#include <typeinfo>

#include "platform/posix/unwind.h"

namespace mq::platform::posix {
namespace {

// The last few throws of each thread. A handler that logs an exception runs on the thread that
// caught it, shortly after the throw, so a small ring is enough.
constexpr int kRingSize = 8;
constexpr int kFramesPerThrow = 64;

struct ThrowRecord {
    const void* object = nullptr;
    int count = 0;
    std::uintptr_t frames[kFramesPerThrow];
};

struct ThrowRing {
    ThrowRecord records[kRingSize];
    unsigned next = 0;
};

thread_local ThrowRing t_ring;

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow real_cxa_throw() {
    static CxaThrow real = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    return real;
}

}  // namespace

void record_throw(void* object) {
    ThrowRecord& record = t_ring.records[t_ring.next++ % kRingSize];
    record.object = object;
    // Skip this function and the __cxa_throw wrapper: the first frame is the throwing code.
    record.count = unwind_here(record.frames, kFramesPerThrow, 1);
}

std::vector<std::uintptr_t> thrown_stack_of(const void* object) {
    for (int i = 1; i <= kRingSize; ++i) {
        const ThrowRecord& record = t_ring.records[(t_ring.next - i) % kRingSize];
        if (record.object == object && object != nullptr) {
            return std::vector<std::uintptr_t>(record.frames, record.frames + record.count);
        }
    }
    return {};
}

}  // namespace mq::platform::posix

// Every C++ throw of the process enters here first (the executable's definition takes precedence
// over the C++ runtime's), so the stack at the throw can be kept for the exceptions log; then the
// runtime's own entry (or a sanitizer's wrapper of it) does the throw.
extern "C" __attribute__((noreturn)) void __cxa_throw(void* object, std::type_info* type,
                                                      void (*destructor)(void*)) {
    mq::platform::posix::record_throw(object);
    if (auto real = mq::platform::posix::real_cxa_throw()) real(object, type, destructor);
    __builtin_trap();
}

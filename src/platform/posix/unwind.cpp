/*
 * Walks the current thread's stack with the C++ runtime's unwinder, which calls `step` once per
 * frame; a `Walk` on the caller's stack carries the state, so nothing is allocated.
 */
#include "platform/posix/unwind.h"

#include <unwind.h>

namespace mq::platform::posix {
namespace {

struct Walk {
    std::uintptr_t* out;
    int max;
    int skip;
    int count = 0;
    int first_signal_frame = -1;
};

_Unwind_Reason_Code step(_Unwind_Context* context, void* arg) {
    auto* walk = static_cast<Walk*>(arg);
    int before_instruction = 0;
    auto ip = static_cast<std::uintptr_t>(_Unwind_GetIPInfo(context, &before_instruction));
    if (ip == 0) return _URC_END_OF_STACK;
    if (walk->skip > 0) {
        --walk->skip;
        return _URC_NO_REASON;
    }
    // Any code other than _URC_NO_REASON ends the walk, so a full buffer keeps the innermost
    // frames.
    if (walk->count >= walk->max) return _URC_END_OF_STACK;
    if (before_instruction && walk->first_signal_frame < 0) {
        walk->first_signal_frame = walk->count;
        ip += 1;
    }
    walk->out[walk->count++] = ip;
    return _URC_NO_REASON;
}

}  // namespace

__attribute__((noinline)) int unwind_here(std::uintptr_t* out, int max, int skip) {
    // The unwinder reports its own frame first, then this one.
    Walk walk{out, max, skip + 2};
    _Unwind_Backtrace(step, &walk);
    return walk.count;
}

__attribute__((noinline)) int unwind_from_signal(std::uintptr_t* out, int max) {
    Walk walk{out, max, 0};
    _Unwind_Backtrace(step, &walk);
    int first = walk.first_signal_frame;
    if (first <= 0) return walk.count;
    // With the interrupted frame at index 3 of 10, entries 3 to 9 move to 0 to 6 and 7 is
    // returned. The handler's frames count towards `max` until then.
    for (int i = first; i < walk.count; ++i) out[i - first] = out[i];
    return walk.count - first;
}

}  // namespace mq::platform::posix

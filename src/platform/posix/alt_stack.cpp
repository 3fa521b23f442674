/*
 * Gives a thread a separate stack for signal handlers, which still has room when the normal stack
 * has overflowed.
 */
#include <signal.h>
#include <sys/mman.h>

#include "platform/crash_handler.h"

namespace mq::platform {
namespace {
constexpr std::size_t kAltStackSize = 64 * 1024;
}

AlternateSignalStack::AlternateSignalStack() {
    stack_t current{};
    // A stack already set up is kept; memory_ is not set then, so the destructor leaves that stack
    // alone.
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
    void* memory =
        mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t alt{};
    alt.ss_sp = memory;
    alt.ss_size = kAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0) {
        munmap(memory, kAltStackSize);
        return;
    }
    memory_ = memory;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Switched off before unmapping, or a later signal would run on unmapped memory.
    sigaltstack(&off, nullptr);
    munmap(memory_, kAltStackSize);
}

}  // namespace mq::platform

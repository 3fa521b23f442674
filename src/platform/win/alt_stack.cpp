#include <windows.h>

#include "platform/crash_handler.h"

namespace mq::platform {

// Windows reports a stack overflow as an exception on the exhausted stack itself; a guaranteed
// reserve keeps room there for the crash handler. The reserve stays with the thread.
namespace {
constexpr ULONG kCrashReserveBytes = 64 * 1024;
}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    ULONG reserve = kCrashReserveBytes;
    ::SetThreadStackGuarantee(&reserve);
}

AlternateSignalStack::~AlternateSignalStack() = default;

}  // namespace mq::platform

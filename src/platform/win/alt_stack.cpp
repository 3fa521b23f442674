#include "platform/crash_handler.h"

namespace mq::platform {

// Windows reports stack overflows through structured exceptions; nothing to prepare.
AlternateSignalStack::AlternateSignalStack() = default;
AlternateSignalStack::~AlternateSignalStack() = default;

}  // namespace mq::platform

/*
 * Keeps Windows from showing critical-error and file-open error boxes for this process.
 */
#include <windows.h>

#include "platform/error_mode.h"

namespace mq::platform {

void set_quiet_error_mode() {
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace mq::platform

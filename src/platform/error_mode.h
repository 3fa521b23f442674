#pragma once

namespace mq::platform {

// Windows: this process and the tools it starts show no system message boxes for critical
// errors or files that cannot be opened. Nothing to do elsewhere. Failures are ignored.
void set_quiet_error_mode();

}  // namespace mq::platform

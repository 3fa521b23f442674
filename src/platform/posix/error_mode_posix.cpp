/*
 * Does nothing here, so shared code can call it anywhere.
 */
#include "platform/error_mode.h"

namespace mq::platform {

void set_quiet_error_mode() {}

}  // namespace mq::platform

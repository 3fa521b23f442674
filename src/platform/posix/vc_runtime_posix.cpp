/*
 * Reports the registration as unknown, with nullopt rather than false.
 */
#include "platform/vc_runtime.h"

namespace mq::platform {

std::optional<bool> vc_redist_x64_registered() {
    return std::nullopt;
}

}  // namespace mq::platform

#include "platform/interface_addresses.h"

namespace mq::platform {

// The system report's network section reads the interfaces from /sys, which Windows lacks; its
// address rows stay empty there.
std::vector<InterfaceAddress> interface_addresses() {
    return {};
}

}  // namespace mq::platform

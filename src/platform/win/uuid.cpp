/*
 * Turns the 16 bytes of a new UUID into 32 lowercase hex digits without hyphens, in memory order.
 */
#include "platform/uuid.h"

#include <rpc.h>

namespace mq::platform {

std::string random_uuid_hex() {
    UUID id;
    ::UuidCreate(&id);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&id);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        // High half first: 0x3f becomes "3f".
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace mq::platform

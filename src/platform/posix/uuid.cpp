/*
 * Writes 16 random bytes from libuuid as 32 lowercase hex digits without dashes; byte 0xa7 becomes
 * "a7".
 */
#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace mq::platform {

std::string random_uuid_hex() {
    uuid_t id;
    uuid_generate_random(id);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char byte : id) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0f]);
    }
    return out;
}

}  // namespace mq::platform

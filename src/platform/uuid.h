#pragma once

#include <string>

namespace mq::platform {

// 32 lower-case hexadecimal digits of a random (version 4) UUID, without dashes.
std::string random_uuid_hex();

}  // namespace mq::platform

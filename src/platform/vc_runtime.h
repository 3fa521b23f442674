#pragma once

#include <optional>

namespace mq::platform {

// Whether Microsoft's VC++ x64 runtime is registered system-wide: true or false from the
// registry's "Installed" value (false when key or value is missing), nothing when it cannot
// be told (no access, a value that is no number, or a platform without that registry).
std::optional<bool> vc_redist_x64_registered();

}  // namespace mq::platform

#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace mq::core {

// This machine's MQ-ID ("MQ-" and five characters of the ID alphabet), computed on the first
// call and kept for the process. The machine identifier itself is never shown.
std::string get_mq_machine_id();

// The MQ-ID afresh: the machine GUID when there is one, else COMPUTERNAME and USERNAME joined,
// else "mq-fallback".
std::string _compute_mq_machine_id(
    const std::string& machine_guid = {},
    const platform::Environment& env = platform::process_environment());

// "MQ-" and the first five bytes of SHA-256(salt + text), each modulo 28 into the alphabet.
std::string mq_id_from_machine_text(std::string_view machine_text);

}  // namespace mq::core

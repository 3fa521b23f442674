#pragma once

#include <string>

#include "campaign/campaign_settings.h"

namespace mq::campaign {

// The tester block after a registration: enrolled, machine_id, the three entries, enrolled_at
// and an empty feedback_draft, with the four campaign flags of the old block carried over;
// every other key of the old block is dropped.
json enrollment_block(const json& old_block, const std::string& first_name,
                      const std::string& last_name, const std::string& email,
                      const std::string& machine_id, const std::string& enrolled_at);

}  // namespace mq::campaign

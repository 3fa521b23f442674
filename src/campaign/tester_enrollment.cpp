/*
 * Builds the tester block of a new registration from an empty object, so nothing of the old block
 * survives unless it is copied by name.
 */
#include "campaign/tester_enrollment.h"

namespace mq::campaign {

json enrollment_block(const json& old_block, const std::string& first_name,
                      const std::string& last_name, const std::string& email,
                      const std::string& machine_id, const std::string& enrolled_at) {
    json block = json::object();
    block["enrolled"] = true;
    block["machine_id"] = machine_id;
    block["first_name"] = first_name;
    block["last_name"] = last_name;
    block["email"] = email;
    block["enrolled_at"] = enrolled_at;
    block["feedback_draft"] = json::object();
    if (old_block.is_object()) {
        for (const char* flag :
             {"action_active", "action_start_at", "action_ended", "action_end_at"}) {
            // A flag the old block lacks stays absent instead of becoming null; cached_activation
            // reads both alike.
            if (const auto it = old_block.find(flag); it != old_block.end()) block[flag] = *it;
        }
    }
    return block;
}

}  // namespace mq::campaign

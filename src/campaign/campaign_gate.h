#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "campaign/campaign_settings.h"
#include "platform/environment.h"

namespace mq::campaign {

// The four campaign flags as cached in the `tester` block (action_active, action_start_at,
// action_ended, action_end_at); empty dates count as none.
struct CampaignFlags {
    bool active = false;
    std::optional<std::string> start_at;
    bool ended = false;
    std::optional<std::string> end_at;
    bool operator==(const CampaignFlags&) const = default;
};

// One fetch of the flags; when `fetched_ok` is false the flags are the cached ones.
struct ActivationResult {
    CampaignFlags flags;
    bool fetched_ok = false;
};

inline constexpr std::string_view PHASE_DARK = "dark";
inline constexpr std::string_view PHASE_LIVE = "live";
inline constexpr std::string_view PHASE_ENDED = "ended";

// MQ_TESTER_FORCE_ACTIVE / MQ_TESTER_FORCE_ENDED, read anew on each call: trimmed, lower-cased,
// one of "1", "true", "yes", "on".
bool tester_force_active(const platform::Environment& env);
bool tester_force_ended(const platform::Environment& env);

CampaignFlags cached_activation(const json& tester_block);
// Sets the four flag keys of a copy of the block.
json with_flags(json tester_block, const CampaignFlags& flags);

// Whether the start day has come. The start date is read as a date (year-month-day, month and
// day with or without a leading zero) and compared with today's date; only a text that does not
// read as a date is compared with today's "YYYY-MM-DD" as text.
bool start_reached(const std::optional<std::string>& start_at, std::string_view today_iso);

// "2026-7-1" gives "01.07.2026"; any other form comes back unchanged.
std::string format_action_date(const std::string& iso);

// The phase from the override variables and the flags: forced ended, forced live, ended,
// active with the start reached, else dark.
std::string action_phase(const platform::Environment& env, const CampaignFlags& flags,
                         std::string_view today_iso);

// The flags from the campaign server: forced values without any request; else at most two
// tries of the manifest (5 s each, a 0.6 s pause after the first failure). Without configured
// endpoints no request is made and the fetch fails. A failed fetch gives the cached flags.
ActivationResult fetch_activation(const CampaignFlags& cached, const platform::Environment& env,
                                  const CampaignEndpoints& endpoints, const BytesFetcher& fetch,
                                  const Sleeper& sleep);

}  // namespace mq::campaign

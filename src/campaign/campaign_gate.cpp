/*
 * Decides which phase the campaign is in and where its flags come from. fetch_activation takes
 * them from the override variables, the server's manifest or the cached flags, in that order;
 * with_flags writes flags into the tester block and cached_activation reads them back.
 * action_phase then combines the flags with today's date. Nothing here keeps state or saves
 * settings, so storing a fetched result is up to the caller.
 */
#include "campaign/campaign_gate.h"

#include <fmt/format.h>

#include <charconv>
#include <tuple>
#include <vector>

#include "core/settings.h"
#include "core/text_util.h"

namespace mq::campaign {

namespace {

bool forced(const platform::Environment& env, const char* name) {
    std::optional<std::string> value = env.get(name);
    if (!value) return false;
    std::string word = core::trimmed_lower(*value);
    return word == "1" || word == "true" || word == "yes" || word == "on";
}

std::optional<std::string> date_value(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    // A value that is not a string is kept as its JSON text, so the number 2026 becomes "2026";
    // that does not parse as a date later, which sends start_reached to its text comparison.
    std::string text = found->is_string() ? found->get<std::string>() : found->dump();
    if (text.empty()) return std::nullopt;
    return text;
}

bool truth(const json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && core::json_truth(*found);
}

std::optional<int> whole(std::string_view text) {
    // Nine characters at most keep the value within int: 999999999 fits, while ten digits could
    // overflow. The whole text must be consumed, so "01T00" is refused instead of being read as 1.
    if (text.empty() || text.size() > 9) return std::nullopt;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::tuple<int, int, int>> parse_date(std::string_view text) {
    std::size_t first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto year = whole(text.substr(0, first));
    auto month = whole(text.substr(first + 1, second - first - 1));
    auto day = whole(text.substr(second + 1));
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) {
        return std::nullopt;
    }
    return std::tuple{*year, *month, *day};
}

}  // namespace

bool tester_force_active(const platform::Environment& env) {
    return forced(env, "MQ_TESTER_FORCE_ACTIVE");
}

bool tester_force_ended(const platform::Environment& env) {
    return forced(env, "MQ_TESTER_FORCE_ENDED");
}

CampaignFlags cached_activation(const json& tester_block) {
    CampaignFlags flags;
    if (!tester_block.is_object()) return flags;
    flags.active = truth(tester_block, "action_active");
    flags.start_at = date_value(tester_block, "action_start_at");
    flags.ended = truth(tester_block, "action_ended");
    flags.end_at = date_value(tester_block, "action_end_at");
    return flags;
}

json with_flags(json tester_block, const CampaignFlags& flags) {
    if (!tester_block.is_object()) tester_block = json::object();
    // A missing date is written as null, not left out, so an older date in the block is
    // overwritten; date_value reads null back as no date.
    auto date = [](const std::optional<std::string>& value) {
        return value ? json(*value) : json(nullptr);
    };
    tester_block["action_active"] = flags.active;
    tester_block["action_start_at"] = date(flags.start_at);
    tester_block["action_ended"] = flags.ended;
    tester_block["action_end_at"] = date(flags.end_at);
    return tester_block;
}

bool start_reached(const std::optional<std::string>& start_at, std::string_view today_iso) {
    // No start date means no waiting: the active flag alone then decides.
    if (!start_at || start_at->empty()) return true;
    auto start = parse_date(*start_at);
    auto today = parse_date(today_iso);
    // Tuples compare year, then month, then day as numbers. With start "2026-7-1" and today
    // "2026-07-10" this gives true, where the text comparison would give false because '0' sorts
    // before '7'.
    if (start && today) return *today >= *start;
    return std::string(today_iso) >= *start_at;
}

std::string format_action_date(const std::string& iso) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (true) {
        std::size_t hyphen = iso.find('-', from);
        parts.push_back(iso.substr(from, hyphen == std::string::npos ? hyphen : hyphen - from));
        if (hyphen == std::string::npos) break;
        from = hyphen + 1;
    }
    if (parts.size() != 3) return iso;
    auto month = whole(parts[1]);
    auto day = whole(parts[2]);
    // The year is copied as it stands; only month and day must be whole numbers, as they are
    // padded to two digits below.
    if (!month || !day) return iso;
    return fmt::format("{:02d}.{:02d}.{}", *day, *month, parts[0]);
}

std::string action_phase(const platform::Environment& env, const CampaignFlags& flags,
                         std::string_view today_iso) {
    if (tester_force_ended(env)) return std::string(PHASE_ENDED);
    if (tester_force_active(env)) return std::string(PHASE_LIVE);
    if (flags.ended) return std::string(PHASE_ENDED);
    // The start date only counts while active is set. end_at is not looked at: the campaign ends
    // through the ended flag, not by the calendar.
    if (flags.active && start_reached(flags.start_at, today_iso)) return std::string(PHASE_LIVE);
    return std::string(PHASE_DARK);
}

ActivationResult fetch_activation(const CampaignFlags& cached, const platform::Environment& env,
                                  const CampaignEndpoints& endpoints, const BytesFetcher& fetch,
                                  const Sleeper& sleep) {
    if (tester_force_ended(env))
        return {CampaignFlags{true, std::nullopt, true, std::nullopt}, true};
    if (tester_force_active(env)) {
        return {CampaignFlags{true, std::nullopt, false, std::nullopt}, true};
    }
    if (!endpoints.configured() || !fetch) return {cached, false};
    const std::string url = endpoints.url(TESTER_PACK_MANIFEST_PATH);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Result<std::string> body = fetch(url, std::chrono::seconds(5));
        // Bad UTF-8, bad JSON, a too deep document or no object fails this try.
        auto manifest = body ? parse_manifest(*body, url) : Result<json>(body.error());
        if (manifest && manifest->is_object()) {
            CampaignFlags flags;
            flags.active = truth(*manifest, "active");
            flags.start_at = date_value(*manifest, "start_at");
            flags.ended = truth(*manifest, "ended");
            flags.end_at = date_value(*manifest, "end_at");
            // A parsed object is final even if it lacks keys: missing flags read as false and
            // missing dates as none, replacing the cached ones rather than merging with them.
            return {flags, true};
        }
        if (attempt == 1 && sleep) sleep(std::chrono::milliseconds(600));
    }
    return {cached, false};
}

}  // namespace mq::campaign

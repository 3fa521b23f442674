/*
 * Checks how override variables, manifest flags and the current date combine into the phase dark,
 * live or ended, and how those flags are fetched, cached and reported. The first tests call plain
 * functions with a MapEnvironment in place of the process environment. The CampaignServer tests
 * run an HTTPS server on the loopback address and hand its endpoints, a fetcher and a pause
 * recorder to the code, so that requests and waits can be counted. The module test adds a settings
 * object behind a TesterStore and a queued GUI through which refresh results arrive; its steps
 * build on each other, because the flags of one refresh are the cache for the next.
 */
#include "campaign/campaign_gate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>

#include "campaign/tester_module.h"
#include "core/local_time.h"
#include "support/queued_gui.h"
#include "test_https_server.h"

namespace mq::campaign {
namespace {

using namespace std::chrono_literals;

// Outer blanks and letter case do not matter, so " Yes " and "ON" force the phase. Other words do
// not, even if they look affirmative: "2" and "enabled" leave the flag off.
TEST(CampaignGate, ForcedFlagsReadTheOverrideWords) {
    struct Case {
        std::optional<std::string> active, ended;
        bool want_active, want_ended;
    };
    const Case cases[] = {
        {" Yes ", std::nullopt, true, false},    {"2", std::nullopt, false, false},
        {"enabled", std::nullopt, false, false}, {"ON", "0", true, false},
        {std::nullopt, "true", false, true},     {"", "1", false, true},
    };
    for (const Case& c : cases) {
        platform::MapEnvironment env;
        // A missing optional leaves the variable unset, so a row can test one override without the
        // other.
        if (c.active) env.set("MQ_TESTER_FORCE_ACTIVE", *c.active);
        if (c.ended) env.set("MQ_TESTER_FORCE_ENDED", *c.ended);
        EXPECT_EQ(tester_force_active(env), c.want_active);
        EXPECT_EQ(tester_force_ended(env), c.want_ended);
    }
}

// The rows fix the precedence: ended beats active, a forced end beats a forced start as well as a
// live manifest, and a forced start works without any manifest flags.
TEST(CampaignGate, PhaseTable) {
    struct Case {
        bool force_active, force_ended;
        // The braces in the table fill active, start_at, ended and end_at, in that order.
        CampaignFlags flags;
        std::string want;
    };
    // The day is passed in, so the table does not depend on the clock. A start_at equal to it is
    // already live; one day later, 2026-10-02, is still dark.
    const std::string today = "2026-10-01";
    // In the row with "soon" the text comparison puts 's' after '2', so the start counts as still
    // to come and the phase is dark.
    const Case cases[] = {
        {false, false, {}, "dark"},
        {false, false, {true, std::nullopt, false, std::nullopt}, "live"},
        {false, false, {true, "2026-10-02", false, std::nullopt}, "dark"},
        {false, false, {true, "2026-10-01", false, std::nullopt}, "live"},
        // Compared as dates: as text "2026-10-01" < "2026-7-1" would darken October.
        {false, false, {true, "2026-7-1", false, std::nullopt}, "live"},
        {false, false, {true, "2027-1-5", false, std::nullopt}, "dark"},
        // Not a date: compared as text.
        {false, false, {true, "soon", false, std::nullopt}, "dark"},
        {false, false, {true, std::nullopt, true, std::nullopt}, "ended"},
        {false, false, {false, std::nullopt, true, std::nullopt}, "ended"},
        {true, false, {}, "live"},
        {true, true, {}, "ended"},
        {false, true, {true, std::nullopt, false, std::nullopt}, "ended"},
    };
    for (const Case& c : cases) {
        // A new environment for each row keeps the overrides of one row out of the next.
        platform::MapEnvironment env;
        if (c.force_active) env.set("MQ_TESTER_FORCE_ACTIVE", "1");
        if (c.force_ended) env.set("MQ_TESTER_FORCE_ENDED", "1");
        EXPECT_EQ(action_phase(env, c.flags, today), c.want)
            << c.flags.start_at.value_or("-") << " " << c.force_active << c.force_ended;
    }
}

TEST(CampaignGate, FormatsDatesAndChecksMailAddresses) {
    // One-digit months and days are padded to two. Text that is not numbers joined by dashes comes
    // back unchanged, as the last two lines show.
    EXPECT_EQ(format_action_date("2026-7-1"), "01.07.2026");
    EXPECT_EQ(format_action_date("2026-12-24"), "24.12.2026");
    EXPECT_EQ(format_action_date("2026/7/1"), "2026/7/1");
    EXPECT_EQ(format_action_date("2026-x-1"), "2026-x-1");

    for (const char* good : {"a@b.de", "  a@b.de ", "a@b.c.", "x.y@mail.example.org"}) {
        EXPECT_TRUE(is_valid_email(good)) << good;
    }
    // The domain needs a dot with text before and after it, which "a@bde", "a@.de" and "a@b."
    // lack. A blank inside, a second @ or nothing before the @ is refused as well.
    for (const char* bad : {"a@bde", "a@.de", "a b@c.de", "a@b@c.de", "", "@b.de", "a@b."}) {
        EXPECT_FALSE(is_valid_email(bad)) << bad;
    }
}

TEST(CampaignGate, LocalIsoTimeCarriesTheOffset) {
    const char* old = std::getenv("TZ");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    std::string saved = old ? old : "";
    // A POSIX rule string, in which -1 means one hour ahead of UTC. It spells out the summer time
    // rules, so the test needs no time zone database.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // 2026-06-11 12:03:22 UTC is 14:03:22 summer time.
    auto when = std::chrono::system_clock::from_time_t(1781179402);
    // EXPECT and not ASSERT: a failure here must not skip the restore below, since TZ belongs to
    // the whole process.
    EXPECT_EQ(core::local_iso_offset(when), "2026-06-11T14:03:22+02:00");
    EXPECT_EQ(core::local_iso_date(when), "2026-06-11");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // The C library has to read TZ again, or later tests in this process could still get the zone
    // set above.
    tzset();
}

// Each test gets its own server and its own empty list of pauses, so the counts start at zero.
struct CampaignServer : ::testing::Test {
    testing::TestHttpsServer server{testing::shared_test_certificate()};
    CampaignEndpoints endpoints() const {
        CampaignEndpoints e;
        e.host = "127.0.0.1:" + std::to_string(server.port());
        // The server's certificate is passed as an extra CA so that the HTTPS fetcher can accept
        // it.
        e.extra_ca = testing::shared_test_certificate().cert;
        return e;
    }
    std::vector<std::chrono::milliseconds> pauses;
    // Notes the requested pause and returns at once, so retries cost no real time. The function
    // holds a pointer to the fixture and must not outlive it.
    Sleeper recorder() {
        return [this](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    }
};

TEST_F(CampaignServer, FetchReadsTheManifestWithTheTesterAgent) {
    server.set_body("/tester/manifest.json",
                    R"({"active": 1, "start_at": "", "ended": false, "end_at": "2026-12-31"})");
    platform::MapEnvironment env;
    ActivationResult result =
        fetch_activation({}, env, endpoints(), https_fetcher(endpoints()), recorder());
    ASSERT_TRUE(result.fetched_ok);
    EXPECT_EQ(result.flags, (CampaignFlags{true, std::nullopt, false, "2026-12-31"}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].user_agent, "Mediqor-Tester");
    EXPECT_TRUE(pauses.empty());
}

// Whatever makes the answer unusable, the outcome is the same: two requests, fetched_ok false and
// the cached flags returned unchanged.
TEST_F(CampaignServer, FailedFetchTriesTwiceThenKeepsTheCache) {
    const CampaignFlags cached{true, "2026-1-1", false, std::nullopt};
    struct Case {
        testing::TestResponse response;
    };
    testing::TestResponse not_json;
    not_json.body = "{nope";
    testing::TestResponse not_object;
    not_object.body = "[1]";
    testing::TestResponse error;
    error.status = 503;
    error.reason = "Busy";
    testing::TestResponse bad_utf8;
    // The braces and quotes are in order, but the byte 0xFF cannot occur in UTF-8.
    bad_utf8.body = "{\"active\": \"\xff\"}";
    testing::TestResponse nested;
    // The brackets balance, so this is well-formed JSON 100000 levels deep. The fetch must still
    // return and count it as failed.
    nested.body = std::string(100000, '[') + std::string(100000, ']');
    for (const auto& response : {not_json, not_object, error, bad_utf8, nested}) {
        // A server for each response, so that the count of two requests belongs to this response
        // alone. The endpoints are rebuilt because the port differs.
        testing::TestHttpsServer local(testing::shared_test_certificate());
        local.set("/tester/manifest.json", response);
        CampaignEndpoints e;
        e.host = "127.0.0.1:" + std::to_string(local.port());
        e.extra_ca = testing::shared_test_certificate().cert;
        pauses.clear();
        platform::MapEnvironment env;
        ActivationResult result = fetch_activation(cached, env, e, https_fetcher(e), recorder());
        EXPECT_FALSE(result.fetched_ok) << response.body.substr(0, 40);
        EXPECT_EQ(result.flags, cached);
        EXPECT_EQ(local.requests().size(), 2u);
        // One pause between the two attempts and none after the last.
        EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{600ms});
    }
}

TEST_F(CampaignServer, ForcedOrUnconfiguredMakesNoRequest) {
    // The manifest says inactive, so a live result can come only from the override.
    server.set_body("/tester/manifest.json", R"({"active": false})");
    platform::MapEnvironment forced_live;
    forced_live.set("MQ_TESTER_FORCE_ACTIVE", "yes");
    ActivationResult live =
        fetch_activation({}, forced_live, endpoints(), https_fetcher(endpoints()), recorder());
    EXPECT_TRUE(live.fetched_ok);
    EXPECT_TRUE(live.flags.active);
    EXPECT_FALSE(live.flags.ended);
    platform::MapEnvironment forced_end;
    forced_end.set("MQ_TESTER_FORCE_ENDED", "1");
    ActivationResult ended =
        fetch_activation({}, forced_end, endpoints(), https_fetcher(endpoints()), recorder());
    EXPECT_TRUE(ended.flags.ended);
    // The fetcher could reach the running server; it is the default endpoints that keep the
    // request from being made.
    platform::MapEnvironment plain;
    ActivationResult dark =
        fetch_activation({}, plain, CampaignEndpoints{}, https_fetcher(endpoints()), recorder());
    EXPECT_FALSE(dark.fetched_ok);
    EXPECT_EQ(action_phase(plain, dark.flags, "2026-01-01"), "dark");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(pauses.empty());
}

TEST_F(CampaignServer, ModuleCachesFlagsAndReportsAPhaseChangeOnce) {
    json settings = json::object();
    // Deps has no field for endpoints. The module finds this server through the settings behind
    // the store.
    settings["campaign_endpoints"] = {{"host", endpoints().host},
                                      {"extra_ca", endpoints().extra_ca.string()}};
    int writes = 0;
    TesterStore store(settings, [&] {
        ++writes;
        return Status(Ok{});
    });
    test::QueuedGui gui;
    platform::MapEnvironment env;
    // Deps holds plain pointers, so the store, the GUI and the environment are declared before the
    // module and outlive it.
    TesterModule::Deps deps;
    deps.store = &store;
    deps.gui = &gui;
    deps.env = &env;
    deps.sleep = recorder();
    // The same day as the manifest's start_at below, which makes the phase live on its first day.
    deps.today = [] { return std::string("2026-07-01"); };
    TesterModule module(deps);
    EXPECT_EQ(module.action_phase_cached(), "dark");
    EXPECT_FALSE(module.is_action_visible_cached());

    server.set_body("/tester/manifest.json", R"({"active": true, "start_at": "2026-7-1"})");
    int changes = 0;
    module.refresh_activation_async([&] { ++changes; });
    ASSERT_TRUE(gui.pump_one(10s));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(module.action_phase_cached(), "live");
    // The date is stored as it was received, without padding.
    EXPECT_EQ(settings["tester"]["action_start_at"], "2026-7-1");

    // The same flags again: no write, no change call.
    module.refresh_activation_async([&] { ++changes; });
    ASSERT_TRUE(gui.pump_one(10s));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(writes, 1);

    // A click while a refresh runs joins it and is routed with its result.
    server.set_body("/tester/manifest.json", R"({"active": true})");
    std::string joined;
    module.refresh_activation_async();
    module.open([&](const std::string& phase, const ActivationResult&) { joined = phase; });
    ASSERT_TRUE(gui.pump_one(10s));
    EXPECT_EQ(joined, "live");
    EXPECT_FALSE(module.gate_busy());

    // Ended: visible only to an enrolled tester; the click routes with the phase.
    server.set_body("/tester/manifest.json", R"({"active": true, "ended": true})");
    std::string routed;
    module.open([&](const std::string& phase, const ActivationResult&) { routed = phase; });
    // The gate is busy from the click on, before any result has come.
    EXPECT_TRUE(module.gate_busy());
    // A click already waits here, so this one is dropped. Above, the running refresh had no click
    // waiting and the first one could join it.
    module.open([&](const std::string&, const ActivationResult&) { routed = "second"; });
    ASSERT_TRUE(gui.pump_one(10s));
    // Waits briefly for a second delivery that must not come.
    EXPECT_FALSE(gui.pump_one(300ms));
    EXPECT_EQ(routed, "ended");
    EXPECT_FALSE(module.gate_busy());
    EXPECT_FALSE(module.is_action_visible_cached());
    // Enrolment is read from the store at the time of the call, so visibility changes without
    // another refresh.
    json block = store.data();
    block["enrolled"] = true;
    store.store(block);
    EXPECT_TRUE(module.is_action_visible_cached());
}

TEST(TesterStore, WritersKeepEachOthersKeysAndFailuresAreLogged) {
    json settings = json::object();
    // A block that is not an object reads as empty and is replaced by the next store call.
    settings["tester"] = "not an object";
    std::string logged;
    TesterStore store(
        settings, [] { return Status(make_error("io", "disk full")); },
        [&](std::string_view context, std::string_view message) {
            logged = std::string(context) + ": " + std::string(message);
        });
    EXPECT_FALSE(store.is_enrolled());
    EXPECT_TRUE(store.data().empty());
    json block = store.data();
    block["feedback_submit_count"] = 2;
    store.store(block);
    EXPECT_EQ(logged, "Fehler beim Speichern des Tester-Blocks: disk full");
    // The flags are laid over the block just read, so the counter stored before survives. It is
    // there even though both saves failed, because the settings in memory are updated regardless.
    store.store(with_flags(store.data(), {true, std::nullopt, false, std::nullopt}));
    EXPECT_EQ(settings["tester"]["feedback_submit_count"], 2);
    EXPECT_EQ(settings["tester"]["action_active"], true);
}

}  // namespace
}  // namespace mq::campaign

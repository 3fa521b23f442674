/*
 * Exercises the protocol log: which entries it keeps in memory, what it sends to its file and
 * window outlets, and how it gathers lines into an action. A fixture joins the log to recording
 * outlets, a fixed clock and a text source that echoes keys, so stamps and posts can be compared
 * exactly. An action is opened with begin_action, collects the lines logged meanwhile, and is
 * closed by set_last_action. One test swaps in outlets that throw from each call to show that
 * logging does not disturb its caller.
 */
#include "core/app_log.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "core/local_time.h"
#include "support/app_log_fakes.h"
#include "support/controller_fakes.h"

namespace mq::core {
namespace {

// log is built from the members above it, so it must stay last: it is then created after them and
// destroyed before them.
struct Fixture {
    std::mutex lock;
    test::RecordingAppLogOutlets outlets;
    test::EchoTexts texts;
    test::FixedClock clock{std::chrono::system_clock::from_time_t(1700000000)};
    AppLog log{lock, {.files = outlets, .posts = outlets, .texts = texts, .clock = clock}};
};

TEST(AppLog, EntryCarriesTheClocksLocalTimeOnFirstLineOnly) {
    Fixture f;
    f.log.log("eins\nzwei");
    ASSERT_EQ(f.log.log_lines().size(), 1u);
    const std::tm local = local_tm(f.clock.at);
    // The expected stamp is taken from the fixed clock through local_tm, so the test holds in
    // whatever time zone it runs.
    const std::string stamp =
        fmt::format("[{:02}:{:02}:{:02}] ", local.tm_hour, local.tm_min, local.tm_sec);
    EXPECT_EQ(f.log.log_lines()[0], stamp + "eins\nzwei");
    // The runtime outlet receives the bare text, while the post to the window carries the entry
    // with its stamp.
    EXPECT_EQ(f.outlets.runtime(), std::vector<std::string>{"eins\nzwei"});
    EXPECT_EQ(f.outlets.posted(), std::vector<std::string>{"append:" + f.log.log_lines()[0]});
    // 61 seconds change both the minute and the second, so a stamp reused from the first entry
    // would be noticed.
    f.clock.at += std::chrono::seconds(61);
    f.log.log("drei");
    const std::tm later = local_tm(f.clock.at);
    EXPECT_EQ(f.log.log_lines()[1],
              fmt::format("[{:02}:{:02}:{:02}] drei", later.tm_hour, later.tm_min, later.tm_sec));
}

TEST(AppLog, CapDropsOldestAndZeroMeansNoCap) {
    Fixture f;
    f.log.set_log_limit(3);
    for (const char* t : {"a", "b", "c", "d"}) f.log.log(t);
    ASSERT_EQ(f.log.log_lines().size(), 3u);
    // Four entries under a cap of 3 push out "a", which leaves "b" in front.
    EXPECT_TRUE(f.log.log_lines()[0].ends_with("] b"));

    f.log.set_log_limit(0);
    f.log.log("e");
    EXPECT_EQ(f.log.log_lines().size(), 4u);
    f.log.set_log_limit(2);
    EXPECT_EQ(f.log.log_lines().size(), 4u) << "lowering the cap drops nothing at once";
    // Trimming waits for the next entry: the four kept ones and "f" make five, and the cap of 2
    // then removes three at once.
    f.log.log("f");
    EXPECT_EQ(f.log.log_lines().size(), 2u);
    // A negative limit is stored as 0, so it also means no cap.
    f.log.set_log_limit(-5);
    EXPECT_EQ(f.log.log_limit(), 0);
}

TEST(AppLog, ActionLinesKeepTheNewestUpToTheirCap) {
    Fixture f;
    f.log.begin_action();
    // Five more than fit: entries 0 to 4 fall out, "5" comes first and n - 1 last.
    const std::size_t n = AppLog::ACTION_LINE_CAP + 5;
    for (std::size_t i = 0; i < n; ++i) f.log.log(std::to_string(i));
    const auto lines = f.log.action_lines();
    ASSERT_EQ(lines.size(), AppLog::ACTION_LINE_CAP);
    EXPECT_TRUE(lines.front().ends_with("] 5"));
    EXPECT_TRUE(lines.back().ends_with("] " + std::to_string(n - 1)));
}

TEST(AppLog, ActionCollectsOnlyWhileOpen) {
    Fixture f;
    f.log.log("before");
    f.log.begin_action();
    // The echoing text source returns the key itself, so the placeholder of a running action shows
    // up as its key.
    EXPECT_EQ(f.log.last_action_text(), "protocol_action_running");
    f.log.log("inside 1");
    f.log.log("inside 2");
    f.log.clear_log();
    EXPECT_TRUE(f.log.log_lines().empty());
    EXPECT_EQ(f.log.action_lines().size(), 2u) << "clearing keeps the action's lines";
    f.log.set_last_action();
    EXPECT_FALSE(f.log.action_open());
    EXPECT_TRUE(std::regex_match(f.log.last_action_text(),
                                 std::regex(R"(\[.{8}\] inside 1\n\[.{8}\] inside 2)")));
    f.log.log("after");
    EXPECT_EQ(f.log.action_lines().size(), 2u);

    // An action closed without lines leaves an empty text. A text given to set_last_action
    // replaces it, even though no action is open at that point.
    f.log.begin_action();
    f.log.set_last_action();
    EXPECT_EQ(f.log.last_action_text(), "");
    f.log.set_last_action("Bericht");
    EXPECT_EQ(f.log.last_action_text(), "Bericht");
    const auto posted = f.outlets.posted();
    // Two begin_action and three set_last_action calls make the five action posts; clear_log made
    // the single "render".
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "render_action"), 5);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), "render"), 1);
}

TEST(AppLog, FailingOutletsNeverReachTheCaller) {
    // One object serves as files, posts and texts and throws from each override. The using line
    // keeps the other tr overloads visible, which the override would otherwise hide.
    struct Broken : AppLogFiles, ProtocolPosts, TextSource {
        [[noreturn]] static void boom() { throw std::runtime_error("log broken"); }
        void runtime_info(const std::string&) override { boom(); }
        void subprocess_info(const std::string&) override { boom(); }
        void exception(const std::string&, std::exception_ptr) override { boom(); }
        void post_append(msg::AppendLog) override { boom(); }
        void post_render(msg::RenderLog) override { boom(); }
        void post_render_action(msg::RenderActionLog) override { boom(); }
        using TextSource::tr;
        std::string tr(std::string_view, const TextParams&) const override { boom(); }
    } broken;
    std::mutex lock;
    test::FixedClock clock;
    AppLog log(lock, {.files = broken, .posts = broken, .texts = broken, .clock = clock});
    EXPECT_NO_THROW(log.log("x"));
    EXPECT_NO_THROW(log.debug_log("x"));
    EXPECT_NO_THROW(log.log_subprocess_event("ffprobe", "x"));
    EXPECT_NO_THROW(
        log.log_exception_to_files("ctx", std::make_exception_ptr(std::runtime_error("e"))));
    EXPECT_NO_THROW(log.begin_action());
    EXPECT_NO_THROW(log.clear_log());
    EXPECT_NO_THROW(log.set_last_action());
    EXPECT_EQ(log.last_action_text(), "") << "the entry of the closed action, with no line";
    // After all those failures the log still accepts entries: clear_log emptied the list although
    // its post threw, so "y" stands alone.
    log.log("y");
    EXPECT_EQ(log.log_lines().size(), 1u);
}

TEST(AppLog, SubprocessEventJoinsPurposeAndMessage) {
    Fixture f;
    f.log.log_subprocess_event("source", "WATCHDOG-ALARM");
    EXPECT_EQ(f.outlets.subprocess(), std::vector<std::string>{"source: WATCHDOG-ALARM"});
    f.log.log_exception_to_files("ctx", std::make_exception_ptr(std::runtime_error("e")));
    EXPECT_EQ(f.outlets.exceptions(), std::vector<std::string>{"ctx: e"});
}

}  // namespace
}  // namespace mq::core

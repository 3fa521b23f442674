#include "core/app_log.h"

#include <gtest/gtest.h>

#include <regex>

namespace mq::core {
namespace {

struct Fixture {
    std::mutex lock;
    std::vector<std::string> runtime, subprocess, posted;
    AppLog log{
        lock,
        AppLog::Sinks{
            .runtime_info = [this](const std::string& s) { runtime.push_back(s); },
            .subprocess_info = [this](const std::string& s) { subprocess.push_back(s); },
            .exception = {},
            .action_running_text = [] { return std::string("läuft ..."); },
            .post_append = [this](msg::AppendLog m) { posted.push_back("append:" + m.entry); },
            .post_render = [this](msg::RenderLog) { posted.push_back("render"); },
            .post_render_action =
                [this](msg::RenderActionLog) { posted.push_back("render_action"); },
            .now = {},
        }};
};

TEST(AppLog, EntryCarriesLocalTimeOnFirstLineOnly) {
    Fixture f;
    f.log.log("eins\nzwei");
    ASSERT_EQ(f.log.log_lines().size(), 1u);
    EXPECT_TRUE(
        std::regex_match(f.log.log_lines()[0], std::regex(R"(\[\d\d:\d\d:\d\d\] eins\nzwei)")));
    EXPECT_EQ(f.runtime, std::vector<std::string>{"eins\nzwei"});
    EXPECT_EQ(f.posted, std::vector<std::string>{"append:" + f.log.log_lines()[0]});
}

TEST(AppLog, CapDropsOldestAndZeroMeansNoCap) {
    Fixture f;
    f.log.set_log_limit(3);
    for (const char* t : {"a", "b", "c", "d"}) f.log.log(t);
    ASSERT_EQ(f.log.log_lines().size(), 3u);
    EXPECT_TRUE(f.log.log_lines()[0].ends_with("] b"));

    f.log.set_log_limit(0);
    f.log.log("e");
    EXPECT_EQ(f.log.log_lines().size(), 4u);
    f.log.set_log_limit(2);
    EXPECT_EQ(f.log.log_lines().size(), 4u) << "lowering the cap drops nothing at once";
    f.log.log("f");
    EXPECT_EQ(f.log.log_lines().size(), 2u);
    f.log.set_log_limit(-5);
    EXPECT_EQ(f.log.log_limit(), 0);
}

TEST(AppLog, ActionLinesKeepTheNewestUpToTheirCap) {
    Fixture f;
    f.log.begin_action();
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
    EXPECT_EQ(f.log.last_action_text(), "läuft ...");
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

    f.log.begin_action();
    f.log.set_last_action();
    EXPECT_EQ(f.log.last_action_text(), "");
    f.log.set_last_action("Bericht");
    EXPECT_EQ(f.log.last_action_text(), "Bericht");
    EXPECT_EQ(std::count(f.posted.begin(), f.posted.end(), "render_action"), 5);
    EXPECT_EQ(std::count(f.posted.begin(), f.posted.end(), "render"), 1);
}

TEST(AppLog, FailingSinksNeverReachTheCaller) {
    std::mutex lock;
    auto boom = [](auto&&...) { throw std::runtime_error("log broken"); };
    AppLog log(lock, AppLog::Sinks{.runtime_info = boom,
                                   .subprocess_info = boom,
                                   .exception = boom,
                                   .action_running_text = [] { return std::string(); },
                                   .post_append = boom,
                                   .post_render = boom,
                                   .post_render_action = boom,
                                   .now = {}});
    EXPECT_NO_THROW(log.log("x"));
    EXPECT_NO_THROW(log.debug_log("x"));
    EXPECT_NO_THROW(log.log_subprocess_event("ffprobe", "x"));
    EXPECT_NO_THROW(
        log.log_exception_to_files("ctx", std::make_exception_ptr(std::runtime_error("e"))));
    EXPECT_EQ(log.log_lines().size(), 1u);
}

TEST(AppLog, SubprocessEventJoinsPurposeAndMessage) {
    Fixture f;
    f.log.log_subprocess_event("source", "WATCHDOG-ALARM");
    EXPECT_EQ(f.subprocess, std::vector<std::string>{"source: WATCHDOG-ALARM"});
}

}  // namespace
}  // namespace mq::core

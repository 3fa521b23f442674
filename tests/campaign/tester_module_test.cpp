#include "campaign/tester_module.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "support/queued_gui.h"
#include "test_https_server.h"

namespace mq::campaign {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ModuleTest : ::testing::Test {
    testing::TestHttpsServer server{testing::shared_test_certificate()};
    testing::ScratchDir dir{"module"};
    json settings = json::object();
    int writes = 0;
    TesterStore store{settings, [this] {
                          ++writes;
                          return Status(Ok{});
                      }};
    test::QueuedGui gui;
    platform::MapEnvironment env;
    std::atomic<int> judged{0};
    std::vector<std::string> opened;
    bool opener_works = true;

    TesterModule::Deps deps() {
        settings["campaign_endpoints"] = {
            {"host", "127.0.0.1:" + std::to_string(server.port())},
            {"admin_email", "team@example.org"},
            {"extra_ca", testing::shared_test_certificate().cert.string()}};
        TesterModule::Deps d;
        d.store = &store;
        d.gui = &gui;
        d.env = &env;
        d.sleep = [](std::chrono::milliseconds) {};
        d.user_data_dir = dir.path();
        d.app_version = "9.9.9";
        d.judge = [this](const std::string&, const std::string&,
                         const std::optional<std::string>&) {
            ++judged;
            std::this_thread::sleep_for(50ms);
            return std::string("gruen");
        };
        d.opener = [this](const std::string& target) -> Status {
            opened.push_back(target);
            if (opener_works) return Ok{};
            return make_error("exit", "xdg-open endete mit 4");
        };
        return d;
    }
};

TEST_F(ModuleTest, JournalOnlyWhileEnrolled) {
    TesterModule module(deps());
    JournalFacts facts{"full", "mkv", "h264", "aac", "gruen", "Ausgeglichen", 2.04};
    module.append_journal_if_enrolled(facts);
    EXPECT_TRUE(module.journal().read().empty());
    store.store(json{{"enrolled", true}});
    module.append_journal_if_enrolled(facts);
    ASSERT_EQ(module.journal().read().size(), 1u);
    EXPECT_EQ(module.journal().read()[0]["dauer_s"], 2.0);
}

TEST_F(ModuleTest, TestsetJobIsJoinedAndStoresItsResult) {
    server.set_body("/tester/testset/testset.json",
                    json{{"files", {{{"name", "a.mp4"}, {"soll_ampel", "gruen"}}}}}.dump());
    server.set_body("/tester/testset/a.mp4", "clip");
    TesterModule module(deps());
    store.store(json{{"feedback_submit_count", 4}});
    std::vector<std::optional<json>> outcomes;
    module.start_testset("ffmpeg", std::string("ffprobe"), {},
                         [&](const std::optional<json>& r) { outcomes.push_back(r); });
    module.start_testset("ffmpeg", std::string("ffprobe"), {},
                         [&](const std::optional<json>& r) { outcomes.push_back(r); });
    ASSERT_TRUE(gui.pump_until([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(judged, 1);
    ASSERT_TRUE(outcomes[0] && outcomes[1]);
    EXPECT_EQ((*outcomes[1])["passed"], 1);
    ASSERT_TRUE(module.last_testset_result_());
    EXPECT_EQ((*module.last_testset_result_())["app_version"], "9.9.9");
    EXPECT_EQ(store.data()["feedback_submit_count"], 4);
}

TEST_F(ModuleTest, PackageThenTransmissionRecordedOnlyWhenTheMailOpened) {
    TesterModule module(deps());
    store.store(json{{"enrolled", true}, {"machine_id", "MQ-7"}, {"email", "t@x.de"}});
    std::optional<TesterModule::PackageOutcome> built;
    module.start_create_result(json{{"workflow", 9}}, json{{"best", "gut"}}, std::nullopt, 12,
                               [&](const TesterModule::PackageOutcome& o) { built = o; });
    EXPECT_EQ(store.data()["feedback_draft"]["ratings"]["workflow"], 5);
    ASSERT_TRUE(gui.pump_until([&] { return built.has_value(); }));
    ASSERT_TRUE(built->ok) << built->error;
    EXPECT_TRUE(fs::exists(built->path));
    EXPECT_EQ(store.data()["result"]["path"], built->path.string());

    opener_works = false;
    TransmitOutcome failed = module.transmit_result(built->path, "S", "B");
    EXPECT_FALSE(failed.mail_opened);
    EXPECT_EQ(failed.outbox, module.feedback_outbox_dir());
    EXPECT_EQ(failed.admin_email, "team@example.org");
    EXPECT_FALSE(store.data().contains("feedback_submit_count"));

    opener_works = true;
    EXPECT_TRUE(module.transmit_result(built->path, "S", "B").mail_opened);
    EXPECT_EQ(store.data()["feedback_submit_count"], 1);
    EXPECT_EQ(opened.back().rfind("mailto:team@example.org?subject=S&body=B", 0), 0u);
}

// A window that opens while the job runs finds its progress in the module and hears its result.
TEST_F(ModuleTest, TestsetProgressIsKeptForLateListeners) {
    server.set_body("/tester/testset/testset.json",
                    json{{"files",
                          {{{"name", "a.mp4"}, {"soll_ampel", "gruen"}},
                           {{"name", "b.mp4"}, {"soll_ampel", "gruen"}}}}}
                        .dump());
    server.set_body("/tester/testset/a.mp4", "clip a");
    server.set_body("/tester/testset/b.mp4", "clip b");
    TesterModule module(deps());
    EXPECT_FALSE(module.join_testset([](const std::optional<json>&) {}));
    std::vector<std::pair<bool, int>> steps;
    const auto handle = module.add_testset_listener(
        [&](const TesterModule::TestsetProgress& p) { steps.emplace_back(p.judging, p.done); });
    module.start_testset("ffmpeg", std::nullopt, {}, {});
    ASSERT_TRUE(module.testset_running());
    int joined = 0;
    EXPECT_TRUE(module.join_testset([&](const std::optional<json>& r) { joined += r ? 1 : 100; }));
    ASSERT_TRUE(gui.pump_until([&] { return joined > 0; }));
    EXPECT_EQ(joined, 1);
    const std::vector<std::pair<bool, int>> expected{{false, 1}, {false, 2}, {true, 1}, {true, 2}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(module.testset_progress().verdicts, (std::vector<std::string>{"gruen", "gruen"}));
    // A removed listener hears no more; a new job starts from nothing.
    module.remove_testset_listener(handle);
    module.start_testset("ffmpeg", std::nullopt, {}, {});
    EXPECT_TRUE(module.testset_progress().verdicts.empty());
    ASSERT_TRUE(gui.pump_until([&] { return !module.testset_running(); }));
    EXPECT_EQ(steps.size(), 4u);
}

}  // namespace
}  // namespace mq::campaign

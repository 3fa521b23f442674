/*
 * Runs TesterModule against a local HTTPS server and checks what reaches the store, the server's
 * request log and the recorded callbacks. The fixture's deps() must be called before a module is
 * built, since it writes the server's port into the settings and hands out the judge, the opener,
 * the texts and the log. A test then starts a job and pumps the queued GUI until the result
 * callback has run, because results come back through that queue. Whatever a job persists is read
 * again through the shared store or through the module's own accessors.
 */
#include "campaign/tester_module.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "plugins/zip_archive.h"
#include "support/queued_gui.h"
#include "test_https_server.h"

namespace mq::campaign {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The callbacks made in deps() reach these members through this. The tests hold their module as a
// local variable, so it is destroyed before the fixture and its members.
struct ModuleTest : ::testing::Test {
    testing::TestHttpsServer server{testing::shared_test_certificate()};
    testing::ScratchDir dir{"module"};
    json settings = json::object();
    int writes = 0;
    // Members are built in the order of declaration, so settings has to stand above store, whose
    // initialiser takes it. The save callback reports success without writing a file.
    TesterStore store{settings, [this] {
                          ++writes;
                          return Status(Ok{});
                      }};
    test::QueuedGui gui;
    platform::MapEnvironment env;
    // Atomic, so that the judge may count on a thread other than the one that reads the number.
    std::atomic<int> judged{0};
    std::vector<std::string> opened;
    bool opener_works = true;
    std::vector<std::string> protocol;
    std::vector<std::string> logged;

    // The port is known once the server member exists, so the endpoint is written here and not in
    // the initialiser of settings. The result points at fixture members and must not outlive them.
    TesterModule::Deps deps() {
        settings["campaign_endpoints"] = {
            {"host", "127.0.0.1:" + std::to_string(server.port())},
            {"admin_email", "team@example.org"},
            {"extra_ca", testing::shared_test_certificate().cert.string()}};
        TesterModule::Deps d;
        d.store = &store;
        d.gui = &gui;
        d.env = &env;
        // An empty pause makes retries cost no time. The shutdown test takes this callback out
        // again.
        d.sleep = [](std::chrono::milliseconds) {};
        d.user_data_dir = dir.path();
        d.app_version = "9.9.9";
        // The 50 ms hold the job open a little longer, which gives a second request time to join
        // it. The verdict "gruen" equals the one clip() asks for, so such a clip counts as passed.
        d.judge = [this](const std::string&, const std::string&,
                         const std::optional<std::string>&) {
            ++judged;
            std::this_thread::sleep_for(50ms);
            return std::string("gruen");
        };
        // The target is recorded before the result is chosen, so a failed attempt leaves an entry
        // in opened too.
        d.opener = [this](const std::string& target, std::stop_token) -> Status {
            opened.push_back(target);
            if (opener_works) return Ok{};
            return make_error("exit", "xdg-open endete mit 4");
        };
        d.machine_id = [] { return std::string("MQ-NOW"); };
        d.log_protocol = [this](const std::string& line) { protocol.push_back(line); };
        // Joining the key and the path lets a test see in one text which message was asked for and
        // with what value, as in "tester_fb_log_created:" followed by the path.
        d.tr = [](std::string_view key, const core::TextParams& params) {
            return std::string(key) + ":" + params.at("path");
        };
        d.log_exception = [this](std::string_view context, std::string_view message) {
            logged.push_back(std::string(context) + ": " + std::string(message));
        };
        return d;
    }
    // The temporary stream is destroyed at the end of its statement, which flushes and closes the
    // file before it is hashed. Each call overwrites the same scratch file.
    std::string sha_of(const std::string& bytes) {
        std::ofstream(dir / "hash.bin", std::ios::binary) << bytes;
        return *file_sha256(dir / "hash.bin");
    }
    // Publishes the bytes and returns a manifest entry whose digest matches them. The name goes
    // into the URL as it stands, so use names that need no percent encoding.
    json clip(const std::string& name, const std::string& bytes) {
        server.set_body("/tester/testset/" + name, bytes);
        return {{"name", name}, {"sha256", sha_of(bytes)}, {"soll_ampel", "gruen"}};
    }
};

// Unpacks one member into scratch and reads it back as bytes. A missing member marks the test as
// failed and gives an empty text.
std::string member_text(const fs::path& zip, const std::string& member, const fs::path& scratch) {
    auto reader = plugins::ZipReader::open(zip);
    EXPECT_TRUE(reader);
    const plugins::ZipEntry* entry = reader->find(member);
    EXPECT_NE(entry, nullptr);
    if (!entry || !reader->extract_entry(*entry, scratch)) return {};
    std::ifstream in(scratch, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ModuleTest, JournalOnlyWhileEnrolled) {
    TesterModule module(deps());
    JournalFacts facts{"full", "mkv", "h264", "aac", "gruen", "Ausgeglichen", 2.04};
    module.append_journal_if_enrolled(facts);
    EXPECT_TRUE(module.journal().read().empty());
    // The enrolment is stored after the module was built, and the next append already obeys it, so
    // the flag is looked up at the call and not kept from construction.
    store.store(json{{"enrolled", true}});
    module.append_journal_if_enrolled(facts);
    ASSERT_EQ(module.journal().read().size(), 1u);
    // The duration 2.04 is journalled as 2.0, so the seconds are rounded before they are written.
    EXPECT_EQ(module.journal().read()[0]["dauer_s"], 2.0);
}

TEST_F(ModuleTest, TestsetJobIsJoinedAndStoresItsResult) {
    server.set_body("/tester/testset/testset.json",
                    json{{"files", {clip("a.mp4", "clip")}}}.dump());
    TesterModule module(deps());
    store.store(json{{"feedback_submit_count", 4}});
    std::vector<std::optional<json>> outcomes;
    module.start_testset("ffmpeg", std::string("ffprobe"), {},
                         [&](const std::optional<json>& r) { outcomes.push_back(r); });
    // Started before the GUI is pumped, so the first job has not yet delivered its result. Both
    // callbacks must get one, while the judge count of 1 shows that the single clip went through
    // one run, not two.
    module.start_testset("ffmpeg", std::string("ffprobe"), {},
                         [&](const std::optional<json>& r) { outcomes.push_back(r); });
    ASSERT_TRUE(gui.pump_until([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(judged, 1);
    ASSERT_TRUE(outcomes[0] && outcomes[1]);
    EXPECT_EQ((*outcomes[1])["passed"], 1);
    ASSERT_TRUE(module.last_testset_result_());
    EXPECT_EQ((*module.last_testset_result_())["app_version"], "9.9.9");
    // Storing the test result must leave the other keys of the block alone, here the count of 4
    // set before the job.
    EXPECT_EQ(store.data()["feedback_submit_count"], 4);
}

// The package is named and filled with the MQ-ID of this machine now, not the one stored at the
// enrolment; a stored e-mail of another type is logged and left empty.
TEST_F(ModuleTest, PackageCarriesTheCurrentMqIdAndWritesItsProtocolLine) {
    TesterModule module(deps());
    store.store(json{{"enrolled", true}, {"machine_id", "MQ-OLD"}, {"email", 42}});
    std::optional<TesterModule::PackageOutcome> built;
    module.start_create_result(json{{"workflow", 9}}, json{{"best", "gut"}}, std::nullopt, 12,
                               [&](const TesterModule::PackageOutcome& o) { built = o; });
    // Checked before the GUI is pumped: the draft is stored during the call itself, with the
    // rating 9 brought down to 5.
    EXPECT_EQ(store.data()["feedback_draft"]["ratings"]["workflow"], 5);
    ASSERT_TRUE(gui.pump_until([&] { return built.has_value(); }));
    ASSERT_TRUE(built->ok) << built->error;
    // Finding the prefix at position 0 tests how the name starts and leaves the rest of the file
    // name open.
    EXPECT_EQ(built->path.filename().string().rfind("Mediqor_Tester_MQ-NOW_", 0), 0u);
    const json payload = json::parse(member_text(built->path, "feedback.json", dir / "m"));
    EXPECT_EQ(payload["tester_id"], "MQ-NOW");
    EXPECT_EQ(payload["email"], "");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("email"), std::string::npos);
    EXPECT_EQ(protocol, std::vector<std::string>{"tester_fb_log_created:" + built->path.string()});
    EXPECT_EQ(store.data()["result"]["path"], built->path.string());
    ASSERT_TRUE(module.last_result());
    EXPECT_EQ(module.last_result()->path, built->path.string());
}

TEST_F(ModuleTest, StoredResultIsReadWithTypedDefaults) {
    TesterModule module(deps());
    // Records without a usable path give no result. A missing path and a null one count as plain
    // absence and are not logged, whereas the 7, the text and the array are.
    const json bad_records[] = {json{{"app_version", "9.9.9"}}, json{{"path", 7}},
                                json{{"path", nullptr}}, json("text"), json::array()};
    for (const json& record : bad_records) {
        store.store(json{{"result", record}});
        EXPECT_FALSE(module.last_result()) << record.dump();
    }
    // A valid path is enough to keep the record. The version of the wrong type falls back to an
    // empty text instead of discarding the whole result.
    store.store(json{{"result", {{"path", "/p.zip"}, {"app_version", 3}}}});
    const auto kept = module.last_result();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->path, "/p.zip");
    EXPECT_EQ(kept->app_version, "");
    EXPECT_EQ(logged.size(), 4u);  // the path 7, the two non-objects and the version 3
}

TEST_F(ModuleTest, TransmissionRunsOnAWorkerAndIsRecordedOnlyWhenTheMailOpened) {
    TesterModule module(deps());
    // No file is created here, and the mail still opens below, so opening it does not depend on
    // the package being present.
    const fs::path zip = dir / "tester_feedback" / "Mediqor_Tester_MQ-NOW_1.zip";
    std::optional<TransmitOutcome> failed;
    opener_works = false;
    module.start_transmit(zip, "S", "B", [&](const TransmitOutcome& o) { failed = o; });
    ASSERT_TRUE(gui.pump_until([&] { return failed.has_value(); }));
    EXPECT_FALSE(failed->mail_opened);
    // The outcome carries the outbox folder and the address even when no mail opened, so the
    // caller can still name them to the user.
    EXPECT_EQ(failed->outbox, module.feedback_outbox_dir());
    EXPECT_EQ(failed->admin_email, "team@example.org");
    EXPECT_FALSE(store.data().contains("feedback_submit_count"));

    opener_works = true;
    std::optional<TransmitOutcome> sent;
    module.start_transmit(zip, "S", "B", [&](const TransmitOutcome& o) { sent = o; });
    ASSERT_TRUE(gui.pump_until([&] { return sent.has_value(); }));
    EXPECT_TRUE(sent->mail_opened);
    EXPECT_EQ(store.data()["feedback_submit_count"], 1);
    // The last entry is the one to check, since the failed attempt was recorded as well. The
    // prefix leaves room for further text after the body's "B".
    EXPECT_EQ(opened.back().rfind("mailto:team@example.org?subject=S&body=B", 0), 0u);
}

// A stalled server holds no transfer past the shutdown: the program's exit does not wait for
// the inactivity time-outs (10 s for the manifest, 120 s for a clip).
TEST_F(ModuleTest, ShutdownCancelsStalledTransfers) {
    testing::TestResponse stall;
    stall.body = std::string(100000, 's');
    stall.mode = testing::TestResponse::Body::Stall;
    server.set("/tester/manifest.json", stall);
    server.set("/tester/testset/a.mp4", stall);
    server.set_body(
        "/tester/testset/testset.json",
        json{{"files", {{{"name", "a.mp4"}, {"sha256", std::string(64, 'a')}}}}}.dump());
    // A local manifest with version 1 makes a pack look installed before the update check starts.
    fs::create_directories(dir / "tester_pack");
    std::ofstream(dir / "tester_pack" / "manifest.json") << R"({"version": 1})";
    TesterModule::Deps d = deps();
    d.sleep = {};  // the module's own pauses, which a stop ends too
    TesterModule module(std::move(d));
    module.start_testset("ffmpeg", std::nullopt, {}, {});
    module.check_pack_update_async();
    auto requested = [&](const std::string& path) {
        for (const auto& r : server.requests())
            if (r.path == path) return true;
        return false;
    };
    // Both transfers must have reached the server before the shutdown. Otherwise the jobs could
    // end before they stall, and the time measured below would prove nothing.
    ASSERT_TRUE(gui.pump_until(
        [&] { return requested("/tester/testset/a.mp4") && requested("/tester/manifest.json"); }));
    const auto before = std::chrono::steady_clock::now();
    module.shutdown();
    // The bound of 5 s lies below both time-outs, so waiting out either of them would fail the
    // test.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(judged, 0);
}

// A window that opens while the job runs finds its progress in the module and hears its result.
TEST_F(ModuleTest, TestsetProgressIsKeptForLateListeners) {
    server.set_body("/tester/testset/testset.json",
                    json{{"files", {clip("a.mp4", "clip a"), clip("b.mp4", "clip b")}}}.dump());
    TesterModule module(deps());
    // Without a running job there is nothing to join: the call returns false and the caller has to
    // start one.
    EXPECT_FALSE(module.join_testset([](const std::optional<json>&) {}));
    std::vector<std::pair<bool, int>> steps;
    const auto handle = module.add_testset_listener(
        [&](const TesterModule::TestsetProgress& p) { steps.emplace_back(p.judging, p.done); });
    module.start_testset("ffmpeg", std::nullopt, {}, {});
    ASSERT_TRUE(module.testset_running());
    int joined = 0;
    // A real result adds 1 and an empty one adds 100, so the final value 1 means exactly one call
    // with a result.
    EXPECT_TRUE(module.join_testset([&](const std::optional<json>& r) { joined += r ? 1 : 100; }));
    ASSERT_TRUE(gui.pump_until([&] { return joined > 0; }));
    EXPECT_EQ(joined, 1);
    // Both clips are downloaded before the first is judged, and done starts again at 1 for the
    // judging phase.
    const std::vector<std::pair<bool, int>> expected{{false, 1}, {false, 2}, {true, 1}, {true, 2}};
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(module.testset_progress().verdicts, (std::vector<std::string>{"gruen", "gruen"}));
    // A removed listener hears no more; a new job starts from nothing.
    module.remove_testset_listener(handle);
    module.start_testset("ffmpeg", std::nullopt, {}, {});
    // Read before the GUI is pumped, so the start itself clears the verdicts of the previous run.
    EXPECT_TRUE(module.testset_progress().verdicts.empty());
    // The second job has to run to its end first, or four steps would say nothing about the
    // removed listener.
    ASSERT_TRUE(gui.pump_until([&] { return !module.testset_running(); }));
    EXPECT_EQ(steps.size(), 4u);
}

}  // namespace
}  // namespace mq::campaign

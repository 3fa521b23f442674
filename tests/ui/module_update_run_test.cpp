/*
 * Runs whole module updates against the fixture's test server and checks what the window, the
 * dialogs and the finish callback get to see. UpdateRig::start() opens the run, whose work reaches
 * Host::start_worker and runs there on a real thread; settle() joins that thread and then turns
 * the event loop, so the results arrive on the test's own thread. Delayed calls wait in
 * ManualTimer until a test fires them by their delay. Checks on the outcome therefore belong after
 * settle(), and checks on closing after the timer or a click.
 */
#include "ui/tools/module_update_run.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <random>

#include "core/constants.h"
#include "core/ui_state_machine.h"
#include "engine/tool_runner.h"
#include "fakes/scripted_dialogs.h"
#include "support/app_log_fakes.h"
#include "support/tool_status_fakes.h"
#include "tool_fixture.h"
#include "ui/tools/startup_update_dialog.h"

namespace fs = std::filesystem;
using mq::plugins::Json;
using mq::testing::fake_tool;
using mq::testing::kFfmpegRelease;
using mq::testing::kKvexBanner;
using mq::testing::kMiRelease;
using mq::testing::TestResponse;
using mq::testing::write_file;
using mq::testing::zip_bytes;

namespace {

const char* kAsset = "/dl/ffmpeg-linux.zip";

// Timers the test fires itself: the auto-close's 3000 ms pass when the test says so.
struct ManualTimer : mq::core::Scheduler {
    struct Pending {
        std::uint64_t handle;
        int delay;
        std::function<void()> call;
    };
    std::vector<Pending> pending;
    std::vector<std::uint64_t> cancelled;
    std::uint64_t next = 1;
    mq::core::TimerId start(int delay, std::function<void()> call) override {
        pending.push_back({next, delay, std::move(call)});
        return next++;
    }
    // Records a handle only when it was still pending; cancelling a timer that has fired leaves no
    // entry, so the list shows cancellations that took effect.
    void cancel(mq::core::TimerId handle) override {
        if (std::erase_if(pending, [&](const Pending& p) { return p.handle == handle; }))
            cancelled.push_back(handle);
    }
    void fire(int delay) {
        // Works on a copy and removes the due entries first, because a callback may start or
        // cancel timers and so change pending while the loop runs. A timer started by a callback
        // stays pending even if it has the same delay.
        auto due = pending;
        std::erase_if(pending, [&](const Pending& p) { return p.delay == delay; });
        for (auto& p : due)
            if (p.delay == delay) p.call();
    }
};

class Host : public mq::ui::ModuleUpdateHost, public mq::testing::ToolFixture {
public:
    Host() {
        texts_.set_language("de");
        // The two active tools pick their release asset in different ways: ffmpeg by an exact
        // name, mediainfo by a pattern, where the * stands for 25.04 in the archive published
        // below. magika is switched off, though its path is still part of the job.
        configure(Json{{"ffmpeg",
                        {{"expected_asset_name", "ffmpeg-linux.zip"},
                         {"direct_download_url", server.url("/direct/ffmpeg-linux.zip")},
                         {"allowed_extensions", Json::array()},
                         {"required_binaries", {"ffmpeg", "ffprobe"}}}},
                       {"mediainfo",
                        {{"release_api_url", server.url(kMiRelease)},
                         {"direct_download_url", server.url("/direct/mi.zip")},
                         {"asset_pattern", "MediaInfo_CLI_*_Lnx.zip"},
                         {"required_binaries", {"mediainfo"}}}},
                       {"magika", {{"enabled", false}}}});
    }

    const mq::core::Texts& texts() const override { return texts_; }
    QWidget* main_window() override { return &window; }
    QWidget* splash_window() override { return nullptr; }
    void show_root_window(bool checks) override {
        reveals.push_back(checks ? "fade+checks" : "fade");
    }
    void show_root_plain() override { reveals.push_back("plain"); }
    void clear_status_line() override { status_cleared = true; }
    void set_tool_path_and_save(const std::string& setting, const std::string& value) override {
        saved.emplace_back(setting, value);
    }
    void log_info(const std::string& line) override { info.push_back(line); }
    void log_exception(const std::string& context, std::exception_ptr) override {
        exceptions.push_back(context);
    }
    mq::ui::ModuleUpdateJob prepare_module_update() override {
        if (no_manager) throw std::runtime_error("kein Modul-Manager");
        mq::ui::ModuleUpdateJob job;
        job.status = std::make_shared<mq::plugins::ToolStatus>(
            tool_context(texts_, managers, protocol), runner);
        // The deleter does nothing because texts_ is a member of Host: the shared pointer must not
        // free it, and a job must not be used after its Host is gone.
        job.texts = std::shared_ptr<const mq::core::Texts>(&texts_, [](auto*) {});
        job.request.paths = {"tools/ffmpeg/ffmpeg.exe", "tools/ffmpeg/ffprobe.exe",
                             "tools/mediainfo/MediaInfo.exe", "tools/magika/magika.exe"};
        return job;
    }
    void start_worker(std::function<void()> body, const std::string& name, const std::string&,
                      Json) override {
        worker_names.push_back(name);
        workers.emplace_back(std::move(body));
    }

    void publish_ffmpeg(TestResponse::Body mode = TestResponse::Body::Normal) {
        server.set_body(
            kFfmpegRelease,
            Json{{"tag_name", "rel-1"},
                 {"published_at", "2025-03-20T10:00:00Z"},
                 {"assets",
                  {{{"name", "ffmpeg-linux.zip"}, {"browser_download_url", server.url(kAsset)}}}}}
                .dump());
        // Random bytes do not compress: the archive arrives in several chunks.
        std::mt19937 random(7);
        std::string noise(900000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        const std::string tool = fake_tool(kKvexBanner);
        server.set(kAsset, TestResponse{200,
                                        "OK",
                                        {},
                                        zip_bytes({{"b/bin/ffmpeg", tool},
                                                   {"b/bin/ffprobe", tool},
                                                   {"b/bin/libavutil.so.59", noise}}),
                                        mode});
    }
    void publish_mediainfo() {
        server.set_body(kMiRelease, Json{{"tag_name", "v25.04"},
                                         {"assets",
                                          {{{"name", "MediaInfo_CLI_25.04_Lnx.zip"},
                                            {"browser_download_url", server.url("/rel/mi.zip")}}}}}
                                        .dump());
        server.set_body("/rel/mi.zip",
                        zip_bytes({{"mediainfo", fake_tool("MediaInfoLib - v25.04")}}));
    }
    void join_workers() {
        // Clearing after the join lets settle() and the destructor both call this: a second join
        // on the same std::thread would throw.
        for (auto& w : workers) w.join();
        workers.clear();
    }
    // Joins while the members and the fixture's server still exist, since a worker may be using
    // them; destroying a std::thread that is still joinable would end the program.
    ~Host() override { join_workers(); }

    mq::core::Texts texts_{mq::core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"})};
    QWidget window;
    const mq::engine::DirectToolRunner runner;
    mq::test::RecordingModuleManagers managers{root.path(), shared(), endpoints};
    mq::test::RecordingProtocolLog protocol;
    bool no_manager = false;
    bool status_cleared = false;
    std::vector<std::string> reveals, info, exceptions, worker_names;
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::thread> workers;
};

// run is built from host, states, dialogs and timers, so it has to be declared after them. It is
// then also destroyed before them, and Host's destructor joins whatever worker is still going.
struct UpdateRig {
    Host host;
    std::mutex lock;
    mq::core::UiStateMachine states{lock, {}};
    mq::test::ScriptedDialogs dialogs;
    ManualTimer timers;
    mq::ui::ModuleUpdateRun run{host, states, dialogs, timers};
    std::vector<bool> finished;
    std::vector<int> bars;
    std::vector<QString> statuses;

    mq::ui::ModuleUpdateRun::FinishFn on_finish() {
        return [this](bool ok) { finished.push_back(ok); };
    }
    void start(bool show_error, bool startup_modal) {
        run.run_module_update_dialog(on_finish(), nullptr, show_error, startup_modal);
        if (auto* dialog = run.dialog()) {
            // valueChanged reports later changes but not the value already set, so the first value
            // is read by hand. Without a dialog, as in a settings run, bars stays empty.
            bars.push_back(dialog->bar());
            auto* bar = dialog->findChild<QProgressBar*>("startup_update_progress");
            QObject::connect(bar, &QProgressBar::valueChanged,
                             [this](int v) { bars.push_back(v); });
        }
    }
    // Lets the worker finish and the GUI thread take every scheduled call.
    void settle() {
        // The order matters: once the workers are joined, their calls to the GUI thread are
        // queued, and the 20 waits of 5 ms then give the event loop about 100 ms to run them,
        // including calls queued by other calls.
        host.join_workers();
        for (int i = 0; i < 20; ++i) QTest::qWait(5);
    }
};

// Drops a value only when it equals the one just before it, so a return to an earlier value
// survives: 10, 10, 14, 10 becomes 10, 14, 10.
std::vector<int> without_repeats(const std::vector<int>& values) {
    std::vector<int> out;
    for (int v : values)
        if (out.empty() || out.back() != v) out.push_back(v);
    return out;
}

TEST(ModuleUpdateRun, StartupModalProgressSequenceAndAutoClose) {
    UpdateRig r;
    r.host.publish_ffmpeg();
    r.host.publish_mediainfo();
    // An installed build is backed up: the sequence includes 78.
    for (const char* tool : {"ffmpeg", "ffprobe"})
        write_file(r.host.shared() / "ffmpeg" / tool, fake_tool(kKvexBanner), true);
    r.start(true, true);
    ASSERT_NE(r.run.dialog(), nullptr);
    EXPECT_EQ(r.states.current(), mq::core::BusyState::update_running);
    EXPECT_FALSE(r.run.dialog()->ok_button()->isEnabled());
    EXPECT_EQ(r.run.dialog()->windowModality(), Qt::ApplicationModal);
    r.settle();
    ASSERT_TRUE(r.finished.empty()) << "a successful start-up run ends at its finalization";
    EXPECT_EQ(r.run.last_update_status, "success");
    EXPECT_EQ(r.states.current(), mq::core::BusyState::idle);

    auto bars = without_repeats(r.bars);
    // Nine is the shortest possible sequence: 10 and 14, at least one download value, then the six
    // values of the tail.
    ASSERT_GE(bars.size(), 9u) << ::testing::PrintToString(bars);
    EXPECT_EQ(bars[0], 10);
    EXPECT_EQ(bars[1], 14);
    // The download falls back below 14 with its first chunk and climbs to 40.
    std::size_t i = 2;
    EXPECT_LT(bars[i], 14);
    while (i + 1 < bars.size() && bars[i + 1] <= 40 && bars[i + 1] > bars[i]) ++i;
    // The loop stops at the last rising value that is not above 40. For 10, 14, 12, 25, 40, 42 it
    // starts at index 2 with 12 and ends at index 4 with 40, because 42 is too high.
    EXPECT_EQ(bars[i], 40) << ::testing::PrintToString(bars);
    // Index 4 or higher means at least three different download values, at indexes 2, 3 and 4.
    EXPECT_GT(i, 3u) << "several chunks move the bar";
    const std::vector<int> tail(bars.begin() + static_cast<long>(i) + 1, bars.end());
    EXPECT_EQ(tail, (std::vector<int>{42, 68, 78, 90, 96, 100}));
    EXPECT_EQ(r.run.dialog()->status(),
              QString::fromStdString(r.host.texts_.tr("update_download_complete")));
    EXPECT_TRUE(r.run.dialog()->ok_button()->isEnabled());
    // FFmpeg was updated as well, but the run hands only the MediaInfo path to the settings.
    EXPECT_EQ(r.host.saved, (std::vector<std::pair<std::string, std::string>>{
                                {"mediainfo", std::string(mq::core::DEFAULT_MEDIAINFO)}}));

    // 3000 ms later the dialog closes by itself; the finalization runs once.
    ASSERT_EQ(r.timers.pending.size(), 1u);
    EXPECT_EQ(r.timers.pending[0].delay, 3000);
    r.timers.fire(3000);
    EXPECT_EQ(r.finished, std::vector<bool>{true});
    EXPECT_EQ(r.run.dialog(), nullptr);
    EXPECT_EQ(r.host.reveals, std::vector<std::string>{"fade+checks"});
    r.run._finalize_startup_update_dialog();
    EXPECT_EQ(r.finished.size(), 1u);
}

// Just FFmpeg is published here and finish still gets true, while in the test with a failing
// FFmpeg and a working MediaInfo it gets false: in these runs FFmpeg's outcome decides.
TEST(ModuleUpdateRun, OkClosesAtOnceAndCancelsTheTimer) {
    UpdateRig r;
    r.host.publish_ffmpeg();
    int after = 0;
    r.run._post_finalize_callback = [&] { ++after; };
    r.start(false, true);
    r.settle();
    ASSERT_NE(r.run.dialog(), nullptr);
    ASSERT_EQ(r.timers.pending.size(), 1u);
    // The handle is read before the click, because cancelling removes the entry from pending.
    const auto handle = r.timers.pending[0].handle;
    QTest::mouseClick(r.run.dialog()->ok_button(), Qt::LeftButton);
    EXPECT_EQ(r.finished, std::vector<bool>{true});
    EXPECT_EQ(r.run.dialog(), nullptr);
    EXPECT_EQ(r.timers.cancelled, (std::vector<std::uint64_t>{handle}));
    // The caller's follow-up runs 50 ms after the dialog closed.
    ASSERT_EQ(r.timers.pending.size(), 1u);
    EXPECT_EQ(r.timers.pending[0].delay, 50);
    r.timers.fire(50);
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(r.run.auto_close_pending());
}

// Without a total size no share can be worked out, so the bar goes from 14 back to 10 and stays
// there until 42 once the download is over. The second 10 is seen because without_repeats drops
// neighbours only; the size check keeps begin() + 4 in range.
TEST(ModuleUpdateRun, WithoutLengthTheBarStaysAtTenDuringTheDownload) {
    UpdateRig r;
    r.host.publish_ffmpeg(TestResponse::Body::NoLength);
    r.start(false, true);
    r.settle();
    auto bars = without_repeats(r.bars);
    ASSERT_GE(bars.size(), 4u);
    EXPECT_EQ((std::vector<int>(bars.begin(), bars.begin() + 4)),
              (std::vector<int>{10, 14, 10, 42}));
}

TEST(ModuleUpdateRun, FailedFfmpegWithWorkingMediaInfoFailsAndKeepsTheMediaInfoPath) {
    UpdateRig r;
    r.host.server.set_body(kFfmpegRelease, "{}");  // no asset; the direct address answers 404
    r.host.publish_mediainfo();
    r.start(true, true);
    // Closing was confirmed meanwhile: the run's end lets the pending close complete.
    r.states.set_ui_state(mq::core::BusyState::shutdown_pending, "close_during_busy_state");
    r.settle();
    EXPECT_EQ(r.finished, std::vector<bool>{false});
    EXPECT_EQ(r.run.last_update_status, "failed");
    EXPECT_EQ(r.run.dialog(), nullptr);
    EXPECT_EQ(r.host.reveals, std::vector<std::string>{"fade"});
    ASSERT_EQ(r.dialogs.shown.size(), 1u);
    EXPECT_EQ(r.dialogs.shown[0].kind, "warning");
    EXPECT_EQ(r.dialogs.shown[0].text.toStdString(), r.run.last_update_message);
    EXPECT_EQ(r.host.saved, (std::vector<std::pair<std::string, std::string>>{
                                {"mediainfo", std::string(mq::core::DEFAULT_MEDIAINFO)}}));
    EXPECT_EQ(r.states.current(), mq::core::BusyState::idle);
    // One worker handles both tools: MediaInfo's path was saved, yet no second worker was started.
    EXPECT_EQ(r.host.worker_names, std::vector<std::string>{"FFmpegUpdateWorker"});
}

// The same failing release as above, but with both flags off: without startup_modal there is no
// dialog and no reveal of the window, and without show_error no message box. finish still reports
// false.
TEST(ModuleUpdateRun, SettingsRunShowsNothingAndClearsTheStatusLine) {
    UpdateRig r;
    r.host.server.set_body(kFfmpegRelease, "{}");
    r.start(false, false);
    EXPECT_EQ(r.run.dialog(), nullptr);
    r.settle();
    EXPECT_EQ(r.finished, std::vector<bool>{false});
    EXPECT_TRUE(r.host.status_cleared);
    EXPECT_TRUE(r.dialogs.shown.empty());
    EXPECT_TRUE(r.host.reveals.empty());
}

// The two failures end differently. When the job cannot be prepared, the run itself shows the
// error and calls finish with false; when the dialog cannot be built, the exception goes to the
// caller and finish is not called. In both cases the state is back at idle.
TEST(ModuleUpdateRun, NoToolManagerOrNoDialogStartsNoWorker) {
    UpdateRig manager;
    manager.host.no_manager = true;
    manager.start(true, false);
    EXPECT_EQ(manager.finished, std::vector<bool>{false});
    EXPECT_EQ(manager.states.current(), mq::core::BusyState::idle);
    ASSERT_EQ(manager.dialogs.shown.size(), 1u);
    EXPECT_EQ(manager.dialogs.shown[0].kind, "error");
    EXPECT_NE(manager.dialogs.shown[0].text.indexOf("kein Modul-Manager"), -1);
    EXPECT_TRUE(manager.host.workers.empty());

    UpdateRig dialog;
    dialog.run.set_dialog_build_failure(true);
    EXPECT_THROW(dialog.start(true, true), std::runtime_error);
    EXPECT_EQ(dialog.states.current(), mq::core::BusyState::idle);
    EXPECT_TRUE(dialog.finished.empty());
    EXPECT_TRUE(dialog.host.workers.empty());
    EXPECT_TRUE(dialog.run._startup_update_restore_root) << "the caller reveals the window";
}

TEST(ModuleUpdateRun, ResultAfterTheRunWentIsDropped) {
    Host host;
    host.server.set_body(kFfmpegRelease, "{}");
    std::mutex lock;
    mq::core::UiStateMachine states{lock, {}};
    mq::test::ScriptedDialogs dialogs;
    ManualTimer timers;
    std::vector<bool> finished;
    auto run = std::make_unique<mq::ui::ModuleUpdateRun>(host, states, dialogs, timers);
    run->run_module_update_dialog([&](bool ok) { finished.push_back(ok); }, nullptr, true, false);
    // No event loop has turned yet, so even a worker that is already done has not delivered its
    // result. show_error is on and the release has no asset, so a delivered result would leave a
    // trace in each of the checks below.
    run.reset();
    host.join_workers();
    QTest::qWait(20);
    EXPECT_TRUE(finished.empty());
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_FALSE(host.status_cleared);
}

}  // namespace

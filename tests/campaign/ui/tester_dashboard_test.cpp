/*
 * Drives the tester dashboard window through its accessors and button clicks, with a local HTTPS
 * server behind the module and doubles for dialogs, timer, judge and desktop. A test first puts
 * blocks into the store, then calls open(), because the window restores its run, draft and package
 * from there. Actions such as run_testset() or create_result() return before their work is done,
 * so tests wait with wait_for(), which keeps the event loop turning. The hold flags stall the
 * background work at a known point, so a test can look at the window, close it or reopen it
 * meanwhile.
 */
#include "campaign/ui/tester_dashboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "campaign/tester_journal.h"
#include "campaign/ui/star_rating.h"
#include "core/texts.h"
#include "test_https_server.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/qt_gui_dispatcher.h"

namespace mq::campaign::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records what would be shown instead of opening modal windows, which would block the test. Each
// yes/no question gets the current value of `answer`, so a test sets it before the action that
// asks.
struct AnsweringDialogs : mq::ui::Dialogs {
    std::vector<std::string> infos, warnings, questions;
    std::vector<QWidget*> info_parents;
    // Yes by default; only the test of a repeated transmission switches it to no.
    bool answer = true;
    void show_info(QWidget* parent, const QString&, const QString& text) override {
        infos.push_back(text.toStdString());
        info_parents.push_back(parent);
    }
    void show_warning(QWidget*, const QString&, const QString& text) override {
        warnings.push_back(text.toStdString());
    }
    void show_error(QWidget*, const QString&, const QString&) override {}
    bool ask_yes_no(QWidget*, const QString&, const QString& text) override {
        questions.push_back(text.toStdString());
        return answer;
    }
    QString choose_open_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString choose_save_file(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
};

// One-shot calls that run only when the test fires them.
struct ManualTimer : core::Scheduler {
    // Maps each handle to its delay in milliseconds and its call. Tests find calls by delay, since
    // they never see the handles.
    std::map<core::TimerId, std::pair<int, std::function<void()>>> pending;
    // Starts at 1 and only grows, so 0 is never handed out and no handle is used twice.
    core::TimerId next = 1;
    core::TimerId start(int delay, std::function<void()> call) override {
        pending[next] = {delay, std::move(call)};
        return next++;
    }
    // Erasing a handle that has already fired or was never given out does nothing.
    void cancel(core::TimerId handle) override { pending.erase(handle); }
    int count(int delay) const {
        int n = 0;
        // The comparison adds 1 for an entry with this delay and 0 for the others.
        for (const auto& [handle, entry] : pending) n += entry.first == delay;
        return n;
    }
    void fire(int delay) {
        // Walks a copy because a call may start or cancel timers, which would change `pending`
        // under the loop. Calls started meanwhile are not in the copy and wait for the next
        // fire().
        auto copy = pending;
        for (auto& [handle, entry] : copy) {
            if (entry.first != delay) continue;
            // Removed before it runs, as a one-shot call is spent by then; a call that starts
            // itself again gets a new entry that stays.
            pending.erase(handle);
            entry.second();
        }
    }
};

// The German texts, built on first use and shared by the tests after that. Expected strings in
// this file are German because services() translates through this function.
const core::Texts& german() {
    static const std::unique_ptr<core::Texts> texts = [] {
        auto t = std::make_unique<core::Texts>(
            core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"}));
        t->set_language("de");
        return t;
    }();
    return *texts;
}

// Runs the deletions a closed window asked for.
void flush_deletes() {
    // Deferred deletions have to be asked for by type: processEvents() alone, called outside a
    // running event loop, leaves them in the queue.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Holds the module and what it depends on. The module keeps a raw pointer to the store, so `store`
// is declared first and destroyed last. The hold flags, the mutex and `opened` are declared after
// `module` and die before it, although its workers use them; that is why TearDown() shuts the
// module down while they still exist.
class DashboardTest : public ::testing::Test {
protected:
    testing::TestHttpsServer server{testing::shared_test_certificate()};
    testing::ScratchDir dir{"dashboard"};
    QObject receiver;
    mq::ui::QtGuiDispatcher gui{&receiver};
    json settings = json::object();
    std::unique_ptr<TesterStore> store;
    std::unique_ptr<TesterModule> module;
    std::unique_ptr<QWidget> main_window = std::make_unique<QWidget>();
    AnsweringDialogs dialogs;
    ManualTimer timer;
    // Counts finished judgements, one per clip, so a second run of the test set would show up as a
    // doubled number. Atomic because the judge runs off the test's thread.
    std::atomic<int> judged{0};
    std::atomic<bool> hold_judge{false};
    std::atomic<bool> hold_package{false};
    std::atomic<bool> hold_opener{false};
    std::mutex opened_mutex;
    std::vector<std::string> opened;  // by the transmission's worker
    // Given to both the module and the window. A stored run or package with this value counts as
    // made by the running program version.
    std::string version = "3.1.0";

    void SetUp() override {
        // Points the module at the local server on its current port and hands over the server's
        // own certificate as the extra CA. This is in place before the store is built from the
        // settings.
        settings["campaign_endpoints"] = {
            {"host", "127.0.0.1:" + std::to_string(server.port())},
            {"admin_email", "team@mediqor.test"},
            {"extra_ca", testing::shared_test_certificate().cert.string()}};
        // The callback only answers Ok, so it writes nothing to disk.
        store = std::make_unique<TesterStore>(settings, [] { return Status(Ok{}); });
        TesterModule::Deps deps;
        deps.store = store.get();
        deps.gui = &gui;
        deps.user_data_dir = dir.path();
        // Pauses return at once, so whatever the module waits for between steps costs the test no
        // time.
        deps.sleep = [](std::chrono::milliseconds) {};
        deps.app_version = version;
        // Gives "rot" for an input that contains "bad" and "gruen" for the others. As
        // serve_testset() expects "gruen" for each clip, a name such as bad.mkv produces a failed
        // check.
        deps.judge = [this](const std::string& input, const std::string&,
                            const std::optional<std::string>&) {
            // The limit keeps a worker from spinning forever when a failed assertion leaves the
            // flag set.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (hold_judge && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            ++judged;
            return std::string(input.find("bad") != std::string::npos ? "rot" : "gruen");
        };
        // The package build asks for the system information, so stalling here keeps a package
        // under construction for as long as `hold_package` is set.
        deps.redaction.system_info = [this] {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (hold_package && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            return std::string("system");
        };
        // Passes the text through unchanged; redaction is not what these tests look at.
        deps.redaction.redact = [](const std::string& text) { return text; };
        deps.machine_id = [] { return std::string("MQ-1"); };
        // A desktop that may take its time, as a mail program starting up does.
        deps.opener = [this](const std::string& target, std::stop_token stop) -> Status {
            {
                // The lock ends before the wait below. Held any longer, it would block
                // opened_count() on the test's thread while the opener is stalled.
                std::lock_guard lock(opened_mutex);
                opened.push_back(target);
            }
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            // Unlike the other two stalls, this one also ends when a stop is requested.
            while (hold_opener && !stop.stop_requested() &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(5ms);
            }
            return Ok{};
        };
        module = std::make_unique<TesterModule>(std::move(deps));
        // The starting point of each test is an enrolled tester without a run, draft or package;
        // set_block() adds to this block.
        store->store(json{{"enrolled", true}, {"machine_id", "MQ-1"}, {"email", "t@x.de"}});
    }

    void TearDown() override {
        // The flags fall before shutdown(), otherwise a held worker would go on spinning until its
        // 20 seconds are over.
        hold_judge = false;
        hold_package = false;
        hold_opener = false;
        module->shutdown();
        // Handles events still queued for this thread while the fixture's members exist.
        QCoreApplication::processEvents();
    }

    // Bundles pointers to fixture members, so a window opened with it must not be used after the
    // fixture is gone.
    DashboardServices services() {
        DashboardServices s;
        s.campaign.module = module.get();
        s.campaign.main_window = main_window.get();
        s.campaign.tr = [](std::string_view key, const core::TextParams& params) {
            return german().tr(key, params);
        };
        s.campaign.design_mode = "design_dark";
        s.campaign.language = "de";
        s.campaign.machine_id = "MQ-1";
        s.campaign.dialogs = &dialogs;
        s.app_version = version;
        s.tool_paths = [] {
            return std::pair{std::string("ffmpeg"), std::optional<std::string>()};
        };
        // With the manual timer, the delayed refresh after typing and the animated button text
        // move only when a test calls fire().
        s.scheduler = &timer;
        return s;
    }

    // The QPointer turns null when the window is destroyed, which is how tests tell a deleted
    // window from one that is merely hidden.
    QPointer<TesterDashboardDialog> open() { return open_tester_dashboard(services()); }

    // store() takes the whole block, so the current one is copied, changed in one key and stored
    // again; the other keys survive.
    void set_block(const std::string& key, json value) {
        json block = store->data();
        block[key] = std::move(value);
        store->store(block);
    }

    // A journal that meets every minimum: 20 checks, three full checks and three diagnostics,
    // the containers mp4, mkv, avi and ts, three video codecs.
    void write_full_journal() {
        const char* containers[] = {"mp4", "mkv", "avi", "ts"};
        const char* codecs[] = {"h264", "hevc", "vp9"};
        for (int i = 0; i < 20; ++i) {
            JournalFacts facts;
            // For i from 0 to 19 this gives three "full", three "diagnostic" and fourteen
            // "integrity" entries. The modulo below spreads the four containers evenly, five each,
            // and the codecs seven, seven and six.
            facts.stage = i < 3 ? "full" : (i < 6 ? "diagnostic" : "integrity");
            facts.container = containers[i % 4];
            facts.vcodec = codecs[i % 3];
            facts.ampel = "gruen";
            // An ASSERT inside a helper leaves only the helper; the calling test runs on, though
            // it is marked as failed.
            ASSERT_TRUE(
                module->journal().append(journal_entry(facts, "2026-06-11T14:03:22+02:00")));
        }
    }

    // Builds a stored run whose parts are independent: `passed` and `total` feed the status text,
    // `results` sets how many orbs get a colour. The entries alternate between "gelb" and "rot"
    // and never match, even for 8 of 8, so a test can tell which part the window reads.
    json run_record(int passed, int total, int results, const std::string& app_version) {
        json list = json::array();
        for (int i = 0; i < results; ++i) {
            list.push_back({{"name", "c" + std::to_string(i)},
                            {"soll", "gruen"},
                            {"ist", i % 2 ? "rot" : "gelb"},
                            {"match", false}});
        }
        return json{{"passed", passed},
                    {"total", total},
                    {"results", list},
                    {"deviations", json::array()},
                    {"app_version", app_version}};
    }

    // Rates each feedback axis, which the gate for the package demands. The default of 4 turns up
    // again in the stored draft.
    void rate_all(TesterDashboardDialog& dashboard, int value = 4) {
        for (std::string_view axis : FEEDBACK_AXES) dashboard.stars(axis)->set(value);
    }

    // With every duty met and every axis rated, the package is made and shown.
    void make_package(TesterDashboardDialog& dashboard) {
        // Needs a full journal and a passed run in place before the window is used, since ratings
        // alone do not open the gate. refresh() then works out the score and enables the button.
        rate_all(dashboard);
        dashboard.refresh();
        ASSERT_TRUE(dashboard.create_button()->isEnabled());
        dashboard.create_result();
        // The build goes on after create_result() returns; the path may be read only once
        // creating() has fallen.
        ASSERT_TRUE(wait_for([&] { return !dashboard.creating(); }));
        ASSERT_TRUE(dashboard.package_path());
    }

    std::size_t opened_count() {
        std::lock_guard lock(opened_mutex);
        return opened.size();
    }

    // Publishes a test set with one small clip per name and the list that describes them. The
    // scratch file exists only because file_sha256() reads from disk; it is overwritten for each
    // clip, while the served body comes from memory.
    void serve_testset(const std::vector<std::string>& names) {
        json files = json::array();
        for (const auto& name : names) {
            const std::string bytes = "clip " + name;
            // The temporary stream closes at the end of this statement, so the bytes are on disk
            // before the hash is taken.
            std::ofstream(dir / "clip.bin", std::ios::binary) << bytes;
            files.push_back({{"name", name},
                             {"sha256", *file_sha256(dir / "clip.bin")},
                             {"soll_ampel", "gruen"}});
            server.set_body("/tester/testset/" + name, bytes);
        }
        server.set_body("/tester/testset/testset.json", json{{"files", files}}.dump());
    }

    // Keeps processing events until the condition holds, which lets results from the workers reach
    // the window. Gives up with false after 20 seconds.
    bool wait_for(const std::function<bool()>& done) { return QTest::qWaitFor(done, 20000); }
};

// Without journal, run or ratings the score is 0, all ten orbs are grey and no section is marked.
// Only the test set can be started.
TEST_F(DashboardTest, NewTesterSeesNothingDoneYet) {
    auto dashboard = open();
    ASSERT_TRUE(dashboard);
    const json score = dashboard->refresh();
    EXPECT_EQ(score["score"], 0);
    ASSERT_FALSE(dashboard->gauge_label()->pixmap().isNull());
    EXPECT_EQ(dashboard->orb_levels(), std::vector<std::string>(10, "grau"));
    EXPECT_EQ(dashboard->status_label()->text().toStdString(), "Testset noch nicht ausgeführt");
    for (const char* key : {"testset", "div", "fb"})
        EXPECT_TRUE(dashboard->mark(key)->text().isEmpty());
    EXPECT_FALSE(dashboard->create_button()->isEnabled());
    EXPECT_TRUE(dashboard->run_button()->isEnabled());
    EXPECT_EQ(dashboard->tile_label("pruef")->pixmap().size(), QSize(122, 86));
    EXPECT_EQ(dashboard->tile_label("codec")->pixmap().size(), QSize(378, 64));
    EXPECT_TRUE(dashboard->isVisible());
    // Blocks the window it belongs to, not the entire application.
    EXPECT_EQ(dashboard->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dashboard->parentWidget(), main_window.get());
}

TEST_F(DashboardTest, DutiesFulfilledOpenTheGateAndMarkEverySection) {
    write_full_journal();
    set_block("testset_result", run_record(8, 8, 8, version));
    auto dashboard = open();
    json score = dashboard->refresh();
    // The formats come back in alphabetical order, not in the order the journal first names them.
    EXPECT_EQ(score["containers"], json({"avi", "mkv", "mp4", "ts"}));
    EXPECT_EQ(dashboard->mark("testset")->text(), QString(QChar(0x2714)));
    EXPECT_EQ(dashboard->mark("div")->text(), QString(QChar(0x2714)));
    // Two of three sections are done here, and the missing ratings alone keep the button shut.
    EXPECT_TRUE(dashboard->mark("fb")->text().isEmpty());
    EXPECT_FALSE(dashboard->create_button()->isEnabled());
    // Four axes are not enough: the gate needs all five, and the score stops at 99.
    for (const char* key : {"best", "improve", "notes"}) {
        dashboard->free_text(key)->setPlainText(QStringLiteral("gut"));
    }
    for (std::string_view axis : FEEDBACK_AXES) {
        if (axis != "support") dashboard->stars(axis)->set(5);
    }
    score = dashboard->refresh();
    EXPECT_EQ(score["score"], 99);
    EXPECT_FALSE(dashboard->create_button()->isEnabled());
    // One star is enough: the gate and the score ask whether an axis is rated, not how well. The
    // score goes from 99 to 100 with the lowest rating there is.
    dashboard->stars("support")->set(1);
    score = dashboard->refresh();
    EXPECT_EQ(score["score"], 100);
    EXPECT_EQ(dashboard->mark("fb")->text(), QString(QChar(0x2714)));
    EXPECT_TRUE(dashboard->create_button()->isEnabled());
}

// Reopens the window on differing stored runs. The button is shut only when a run passed
// completely on the current version; an older version or a failed check opens it again.
TEST_F(DashboardTest, StoredRunRestoresOrbsStatusAndRunButton) {
    struct Case {
        int passed, total, results;
        std::string version;
        bool run_enabled;
        std::string status;
        QString colour;
        int coloured_orbs;
    };
    // The second case passed 8 of 8 but on 2.0.0, so the version notice replaces the count and
    // another run is offered. The third has 12 results for ten orbs, so the last two have none.
    // The fourth colours three and leaves 10 - 3 = 7 grey.
    const Case cases[] = {
        {8, 8, 8, version, false, "8 von 8 bestanden", "#6ec07a", 8},
        {8, 8, 8, "2.0.0", true, "Neue Testset-Version verfügbar", "#e0a030", 8},
        {5, 12, 12, version, true, "5 von 12 bestanden", "#e0a030", 10},
        {1, 3, 3, version, true, "1 von 3 bestanden", "#e0a030", 3},
    };
    for (const Case& c : cases) {
        set_block("testset_result", run_record(c.passed, c.total, c.results, c.version));
        auto dashboard = open();
        EXPECT_EQ(dashboard->run_button()->isEnabled(), c.run_enabled) << c.status;
        EXPECT_EQ(dashboard->status_label()->text().toStdString(), c.status);
        EXPECT_EQ(dashboard->status_color(), c.colour) << c.status;
        EXPECT_EQ(dashboard->progress_bar()->value(), 100);
        const auto& orbs = dashboard->orb_levels();
        EXPECT_EQ(std::count(orbs.begin(), orbs.end(), "grau"), 10 - c.coloured_orbs) << c.status;
        // Another program version's full run still counts for the score and the gate.
        EXPECT_EQ(dashboard->refresh()["testset_ok"], c.passed == c.total) << c.status;
        // The window must be gone before the next case, so that open() reads the newly stored run.
        dashboard->close_window();
        flush_deletes();
    }
}

// Everything else would allow the actions: the journal is full, the run passed, all axes are
// rated, and the older version would enable another run. What keeps the buttons shut is therefore
// the ended phase, which also wins over the active flag set beside it.
TEST_F(DashboardTest, EndedPhaseKeepsEveryActionShutUnderItsBanner) {
    write_full_journal();
    set_block("testset_result", run_record(8, 8, 8, "2.0.0"));
    set_block("action_active", true);
    set_block("action_ended", true);
    set_block("feedback_draft", {{"ratings",
                                  {{"workflow", 5},
                                   {"usability", 5},
                                   {"performance", 5},
                                   {"support", 5},
                                   {"recommendation", 5}}},
                                 {"free_text", {{"best", "alles"}}}});
    auto dashboard = open();
    ASSERT_TRUE(dashboard->ended_banner());
    EXPECT_EQ(dashboard->phase(), "ended");
    dashboard->refresh();
    EXPECT_FALSE(dashboard->run_button()->isEnabled());
    EXPECT_FALSE(dashboard->create_button()->isEnabled());
    EXPECT_FALSE(dashboard->transmit_button()->isEnabled());
    // Called directly, past the disabled buttons, because the methods have to refuse on their own.
    dashboard->run_testset();
    dashboard->create_result();
    EXPECT_FALSE(dashboard->testset_running_here());
    EXPECT_FALSE(dashboard->creating());
    // The banner's panel follows its size.
    QWidget* banner = dashboard->ended_banner();
    // The property counts how often the panel was painted. A new size adds exactly one, at once
    // and without a turn of the event loop; resizing to the same size adds none.
    const int before = banner->property("mqPanelPaints").toInt();
    EXPECT_GE(before, 1);
    banner->resize(banner->width() + 20, banner->height());
    EXPECT_EQ(banner->property("mqPanelPaints").toInt(), before + 1);
    banner->resize(banner->size());
    EXPECT_EQ(banner->property("mqPanelPaints").toInt(), before + 1);
    // Later still keeps the draft.
    dashboard->stars("workflow")->set(2);
    dashboard->save_later();
    EXPECT_EQ(store->data()["feedback_draft"]["ratings"]["workflow"], 2);
}

TEST_F(DashboardTest, EndDateNoteInTheLivePhase) {
    set_block("action_active", true);
    // Month and day are written without leading zeros on purpose; the note must still show
    // 01.07.2026.
    set_block("action_end_at", "2026-7-1");
    auto dashboard = open();
    ASSERT_TRUE(dashboard->ends_at_note());
    EXPECT_NE(dashboard->ends_at_note()->text().indexOf(QStringLiteral("01.07.2026")), -1);
    EXPECT_FALSE(dashboard->ended_banner());
}

// Seven keystrokes leave a single pending call, so the score is worked out once after a pause and
// not for each letter.
TEST_F(DashboardTest, TypingRefreshesOnce400MsAfterTheLastKey) {
    auto dashboard = open();
    QPlainTextEdit* field = dashboard->free_text("best");
    const int before = dashboard->refresh_count();
    QTest::keyClicks(field, QStringLiteral("schnell"));
    EXPECT_EQ(timer.count(400), 1);
    EXPECT_EQ(dashboard->refresh_count(), before);
    timer.fire(400);
    EXPECT_EQ(dashboard->refresh_count(), before + 1);
    // This explicit call counts as a refresh too, which is why the star click ends at before + 3:
    // the timer, this line and the click.
    EXPECT_EQ(dashboard->refresh()["filled_texts"], 1);
    // A star click refreshes at once.
    QTest::mouseClick(dashboard->stars("usability")->star(3), Qt::LeftButton);
    EXPECT_EQ(dashboard->refresh_count(), before + 3);
}

TEST_F(DashboardTest, NeverLargerThan97PercentOfTheScreen) {
    auto dashboard = open();
    // The limit is cut to whole pixels: a screen 1920 wide allows 1862, not 1862.4.
    const QRect screen = dashboard->screen()->geometry();
    EXPECT_LE(dashboard->width(), static_cast<int>(screen.width() * 0.97));
    EXPECT_LE(dashboard->height(), static_cast<int>(screen.height() * 0.97));
    EXPECT_GE(dashboard->y(), 0);
    EXPECT_GE(dashboard->x(), 0);
    // Not resizable.
    EXPECT_EQ(dashboard->minimumSize(), dashboard->maximumSize());
}

// a.mp4 gets the expected "gruen" and bad.mkv gets "rot", so one of two passes. The orbs follow
// the order of the list, and the button opens again because the run was not perfect.
TEST_F(DashboardTest, TestsetRunShowsProgressAndStoresItsResult) {
    serve_testset({"a.mp4", "bad.mkv"});
    auto dashboard = open();
    dashboard->run_testset();
    EXPECT_FALSE(dashboard->run_button()->isEnabled());
    ASSERT_TRUE(wait_for([&] { return !dashboard->testset_running_here(); }));
    EXPECT_EQ(dashboard->orb_levels()[0], "gruen");
    EXPECT_EQ(dashboard->orb_levels()[1], "rot");
    EXPECT_EQ(dashboard->orb_levels()[2], "grau");
    EXPECT_EQ(dashboard->status_label()->text().toStdString(), "1 von 2 bestanden");
    EXPECT_EQ(dashboard->status_color(), "#e0a030");
    EXPECT_TRUE(dashboard->run_button()->isEnabled());
    ASSERT_TRUE(module->last_testset_result_());
    // The stored version is what later decides whether the run counts as current when the window
    // is reopened.
    EXPECT_EQ((*module->last_testset_result_())["app_version"], version);
}

TEST_F(DashboardTest, TestsetFailureShowsTheErrorAndAllowsAnotherTry) {
    auto dashboard = open();  // no test set on the server
    dashboard->run_testset();
    ASSERT_TRUE(wait_for([&] { return !dashboard->testset_running_here(); }));
    EXPECT_EQ(dashboard->status_label()->text().toStdString(),
              "Testset konnte nicht ausgeführt werden.");
    // Red stands for a run that could not be carried out; one with failed checks gets the amber
    // #e0a030 instead.
    EXPECT_EQ(dashboard->status_color(), "#e06666");
    EXPECT_TRUE(dashboard->run_button()->isEnabled());
}

// The run belongs to the module, not to the window: it outlives the first window, and the second
// picks it up instead of starting its own.
TEST_F(DashboardTest, ReopenedWhileARunIsUnderWayShowsItAndStartsNoSecond) {
    serve_testset({"a.mp4", "b.mp4"});
    hold_judge = true;
    auto first = open();
    first->run_testset();
    // Waits until both clips are counted while judging has not begun to show. The held judge keeps
    // the run from finishing, so closing and reopening happen in the middle of it.
    ASSERT_TRUE(wait_for([&] {
        const auto& progress = module->testset_progress();
        return !progress.judging && progress.total == 2 && progress.done == 2;
    }));
    first->close_window();
    flush_deletes();
    EXPECT_FALSE(first);

    auto second = open();
    EXPECT_TRUE(second->testset_running_here());
    EXPECT_FALSE(second->run_button()->isEnabled());
    // Tries both ways to start, the method and the button. Neither may add a run.
    second->run_testset();
    QTest::mouseClick(second->run_button(), Qt::LeftButton);
    hold_judge = false;
    ASSERT_TRUE(wait_for([&] { return !second->testset_running_here(); }));
    // Once per clip; a second run would have brought the count to 4.
    EXPECT_EQ(judged, 2);
    EXPECT_EQ(second->status_label()->text().toStdString(), "2 von 2 bestanden");
    EXPECT_FALSE(second->run_button()->isEnabled());
    EXPECT_EQ(second->orb_levels()[1], "gruen");
}

// Follows one package through its whole life: built, shown, restored in a new window, sent, and
// finally passed over once its version no longer fits.
TEST_F(DashboardTest, CreateShowTransmitAndRestoreThePackage) {
    write_full_journal();
    set_block("testset_result", run_record(8, 8, 8, version));
    auto dashboard = open();
    rate_all(*dashboard);
    dashboard->refresh();
    ASSERT_TRUE(dashboard->create_button()->isEnabled());
    QTest::mouseClick(dashboard->create_button(), Qt::LeftButton);
    EXPECT_TRUE(dashboard->creating());
    EXPECT_FALSE(dashboard->create_button()->isEnabled());
    EXPECT_TRUE(dashboard->create_button()->text().startsWith(QChar(0x25D3)));
    // Moves the busy sign on by one step, from one half-filled circle to the next. The second half
    // of the check allows for a package that is already finished.
    timer.fire(130);
    EXPECT_TRUE(dashboard->create_button()->text().startsWith(QChar(0x25D1)) ||
                !dashboard->creating());
    ASSERT_TRUE(wait_for([&] { return !dashboard->creating(); }));
    ASSERT_TRUE(dashboard->package_path());
    EXPECT_TRUE(fs::exists(*dashboard->package_path()));
    EXPECT_TRUE(dashboard->result_frame()->isVisible());
    EXPECT_FALSE(dashboard->create_button()->isVisible());
    EXPECT_EQ(dashboard->file_label()->text().toStdString(),
              dashboard->package_path()->filename().string());
    // Creating the package has kept the ratings as a draft, without the later button being
    // pressed.
    EXPECT_EQ(store->data()["feedback_draft"]["ratings"]["workflow"], 4);
    dashboard->close_window();
    flush_deletes();

    // Reopened: the package is shown again; a repeated transmission asks first.
    set_block("feedback_submitted_at", "2026-06-11T14:03:22+02:00");
    auto again = open();
    ASSERT_TRUE(again->package_path());
    EXPECT_TRUE(again->result_frame()->isVisible());
    // A no must leave everything as it is: nothing is opened and the window stays.
    dialogs.answer = false;
    again->transmit();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_NE(dialogs.questions[0].find("2026-06-11T14:03:22+02:00"), std::string::npos);
    EXPECT_EQ(opened_count(), 0u);
    EXPECT_TRUE(again);
    dialogs.answer = true;
    QTest::mouseClick(again->transmit_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for([&] { return dialogs.infos.size() == 1; }));
    EXPECT_EQ(opened_count(), 2u);  // the outbox folder and the mail
    // Starts from a missing counter, so it becomes 1 although a date of submission was stored
    // above.
    EXPECT_EQ(store->data()["feedback_submit_count"], 1);
    ASSERT_EQ(dialogs.infos.size(), 1u);
    // The message belongs to the main window because the dashboard closes after sending and would
    // take a child with it.
    EXPECT_EQ(dialogs.info_parents[0], main_window.get());
    EXPECT_NE(dialogs.infos[0].find(module->feedback_outbox_dir().string()), std::string::npos);
    flush_deletes();
    EXPECT_FALSE(again);

    // A package of another program version is not offered again.
    set_block("result", {{"path", store->data()["result"]["path"]}, {"app_version", "0.9"}});
    auto other = open();
    EXPECT_FALSE(other->package_path());
    EXPECT_FALSE(other->result_frame()->isVisible());
}

// The desktop takes its time to open the folder and the mail: the window goes on answering
// (a heartbeat timer keeps ticking, typing reaches a field) until the answer arrives.
TEST_F(DashboardTest, SendWithASlowDesktopKeepsTheWindowResponsive) {
    write_full_journal();
    set_block("testset_result", run_record(8, 8, 8, version));
    auto dashboard = open();
    make_package(*dashboard);

    // The opener records its target and then stalls, so the count stays at 1 until the flag falls:
    // the second target has to wait for the first.
    hold_opener = true;
    QTest::mouseClick(dashboard->transmit_button(), Qt::LeftButton);
    EXPECT_TRUE(dashboard->transmitting());
    EXPECT_FALSE(dashboard->transmit_button()->isEnabled());
    int beats = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++beats; });
    heartbeat.start(10);
    // Twenty ticks can only arrive if the event loop keeps running while the opener is held.
    ASSERT_TRUE(wait_for([&] { return beats >= 20 && opened_count() == 1; }));
    QTest::keyClicks(dashboard->free_text("notes"), QStringLiteral("ok"));
    EXPECT_EQ(dashboard->free_text("notes")->toPlainText(), QStringLiteral("ok"));
    EXPECT_TRUE(dashboard->isVisible());
    dashboard->transmit();  // pressed again while the desktop works: nothing new starts
    EXPECT_TRUE(dialogs.infos.empty());
    // The submission is counted when the desktop has answered, not when the button is pressed.
    EXPECT_FALSE(store->data().contains("feedback_submit_count"));

    hold_opener = false;
    ASSERT_TRUE(wait_for([&] { return dialogs.infos.size() == 1; }));
    EXPECT_EQ(opened_count(), 2u);
    EXPECT_EQ(store->data()["feedback_submit_count"], 1);
    flush_deletes();
    EXPECT_FALSE(dashboard);
}

// Hand-edited stored values of the wrong type are read as missing: the window opens, and a
// package can still be made.
TEST_F(DashboardTest, BadStoredValuesAreReadAsMissing) {
    write_full_journal();
    set_block("testset_result", run_record(8, 8, 8, version));
    set_block("email", json::array());
    set_block("machine_id", 5);
    // Three ways for the stored package to be unusable: no path at all, a number as the path, and
    // a value that is not even an object.
    for (const json& result : {json{{"app_version", version}}, json{{"path", 7}}, json(3)}) {
        set_block("result", result);
        auto dashboard = open();
        ASSERT_TRUE(dashboard) << result;
        EXPECT_FALSE(dashboard->package_path()) << result;
        EXPECT_FALSE(dashboard->result_frame()->isVisible()) << result;
        dashboard->close_window();
        flush_deletes();
    }
    // The last broken value, 3, is still stored here together with the bad email and machine id,
    // so building a package must cope with them and replace the result.
    auto dashboard = open();
    make_package(*dashboard);
    ASSERT_TRUE(dashboard->package_path());
    // rfind() from position 0 tests for a prefix. The name carries MQ-1 even though the stored
    // machine id is the number 5.
    EXPECT_EQ(dashboard->package_path()->filename().string().rfind("Mediqor_Tester_MQ-1_", 0), 0u);
}

// As with the test set, the build belongs to the module and goes on without its window; a second
// window must join it.
TEST_F(DashboardTest, ReopenedWhileAPackageIsBuiltShowsItAndStartsNoSecond) {
    write_full_journal();
    set_block("testset_result", run_record(8, 8, 8, version));
    hold_package = true;
    auto first = open();
    rate_all(*first);
    first->refresh();
    first->create_result();
    ASSERT_TRUE(module->package_running());
    first->close_window();
    flush_deletes();

    auto second = open();
    // Meets the gate in the new window too, so only the running build can be the reason for the
    // disabled button.
    rate_all(*second);
    second->refresh();
    EXPECT_TRUE(second->creating());
    EXPECT_FALSE(second->create_button()->isEnabled());
    second->create_result();
    hold_package = false;
    ASSERT_TRUE(wait_for([&] { return !second->creating(); }));
    ASSERT_TRUE(second->package_path());
    EXPECT_TRUE(second->result_frame()->isVisible());
    int packages = 0;
    for (const auto& entry : fs::directory_iterator(module->feedback_outbox_dir())) {
        // Adds 1 for each archive in the outbox; exactly one proves that the second
        // create_result() started nothing.
        packages += entry.path().extension() == ".zip";
    }
    EXPECT_EQ(packages, 1);
}

TEST_F(DashboardTest, FailedPackageShowsTheErrorAndAllowsAnotherTry) {
    write_full_journal();
    set_block("testset_result", run_record(8, 8, 8, version));
    {
        std::ofstream blocker(module->feedback_outbox_dir());  // a file where the folder goes
    }
    auto dashboard = open();
    rate_all(*dashboard);
    dashboard->refresh();
    dashboard->create_result();
    ASSERT_TRUE(wait_for([&] { return !dashboard->creating(); }));
    EXPECT_FALSE(dashboard->package_path());
    EXPECT_FALSE(dashboard->error_label()->isHidden());
    // Only the beginning is compared, since the reason that follows depends on the system.
    EXPECT_TRUE(dashboard->error_label()->text().startsWith(
        QStringLiteral("Das Feedback-Paket konnte nicht erstellt werden: ")));
    EXPECT_TRUE(dashboard->create_button()->isEnabled());
    // The busy sign is gone and the usual caption is back, so the user can try again.
    EXPECT_EQ(dashboard->create_button()->text().toStdString(), "Ergebnis erstellen");
}

// A rating above the scale, 9, is read as 5, and an axis missing from the draft as 0, which means
// not rated.
TEST_F(DashboardTest, DraftIsRestoredStoredByLaterAndCutAtWholeCharacters) {
    set_block("feedback_draft", {{"ratings", {{"workflow", 3}, {"support", 9}}},
                                 {"free_text", {{"improve", "mehr Formate"}}}});
    auto dashboard = open();
    EXPECT_EQ(dashboard->stars("workflow")->get(), 3);
    EXPECT_EQ(dashboard->stars("support")->get(), 5);
    EXPECT_EQ(dashboard->stars("usability")->get(), 0);
    EXPECT_EQ(dashboard->free_text("improve")->toPlainText().toStdString(), "mehr Formate");
    EXPECT_TRUE(dashboard->free_text("best")->toPlainText().isEmpty());

    // 999 letters and an emoji fill the limit of 1000; a second emoji is cut whole.
    const QString best = QString(999, QLatin1Char('a')) + QStringLiteral("\U0001F600\U0001F600");
    dashboard->free_text("best")->setPlainText(best + QStringLiteral("\n"));
    dashboard->free_text("notes")->setPlainText(QStringLiteral("  \n"));
    auto [ratings, texts] = dashboard->collect();
    EXPECT_EQ(QString::fromStdString(texts["best"].get<std::string>()),
              QString(999, QLatin1Char('a')) + QStringLiteral("\U0001F600"));
    EXPECT_EQ(texts["notes"], "  ");  // kept as typed, without its final line end
    // The two are "best" and the restored "improve". The notes hold only spaces and do not count
    // as filled.
    EXPECT_EQ(dashboard->refresh()["filled_texts"], 2);
    QTest::mouseClick(dashboard->later_button(), Qt::LeftButton);
    const json draft = store->data()["feedback_draft"];
    // The corrected 5 is stored, so the 9 does not come back with the next window.
    EXPECT_EQ(draft["ratings"]["support"], 5);
    EXPECT_EQ(draft["free_text"]["improve"], "mehr Formate");
    flush_deletes();
    EXPECT_FALSE(dashboard);
}

}  // namespace
}  // namespace mq::campaign::ui

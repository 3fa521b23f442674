/*
 * Runs the cleanup tab on real files in a scratch folder, with real workers and scripted message
 * boxes. A click on the run button leads from an estimate to a question, then to a worker, and its
 * result comes back through the Qt event loop as a message box, a last-run label and a settings
 * entry. Tests therefore pump events while they wait and compare three things separately: the
 * labels, the files left on disk, and the settings in memory or in the file. Message boxes are
 * answered from a queue that must be filled before the click.
 */
#include "preferences/storage/storage_tab.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "core/texts.h"
#include "fakes/scripted_dialogs.h"
#include "qtbridge/qt_text.h"
#include "support/wait.h"
#include "test_https_server.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::preferences::CleanupPaths;
using mq::preferences::StorageTab;
using mq::preferences::StorageTabContext;
using Json = nlohmann::ordered_json;
using mq::to_std;

namespace {

// Upper limit for a wait. The waits end as soon as their condition holds, so a generous value
// costs time only when a test fails.
constexpr int WAIT_MS = 10000;

// Creates the parent folders as well. The size is exact because the tests compare formatted byte
// counts; 0 gives an empty file.
void write_bytes(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Works on folders too. Apply it after filling a folder, since adding an entry renews the folder's
// own time.
void set_age(const fs::path& path, int seconds_ago) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

class StorageTabTest : public ::testing::Test {
protected:
    // The texts are set to German because the tests compare many labels and messages with literal
    // German strings.
    StorageTabTest() {
        settings.load();
        texts.set_language("de");
    }

    // The data folder is the same one the runtime and the settings model use, so the preview cache
    // and the settings file lie under one root.
    CleanupPaths paths() const {
        return {root.path() / "plugins", root.path() / "data", root.path() / "temp"};
    }

    // Returns a tab whose first inventory has arrived. The label of the temp area serves as the
    // signal: it shows an em dash until figures exist. The wait runs the event loop, without which
    // the worker's result would not reach the tab.
    std::unique_ptr<StorageTab> make_tab() {
        StorageTabContext context{settings,        texts,   dialogs,      runtime.workers,
                                  &runtime.logger, paths(), "design_dark"};
        auto tab = std::make_unique<StorageTab>(context);
        // A fixed clock makes the last run predictable: the file holds this string, the label
        // shows "16.12.2026 10:05".
        tab->now_iso = [] { return std::string("2026-12-16T10:05:00"); };
        tab->start_inventory();
        // The first inventory, scheduled when the tab is built.
        EXPECT_TRUE(mq::test::wait_until([&] { return current_text(*tab, "temp") != "\u2014"; },
                                         std::chrono::milliseconds(WAIT_MS),
                                         [] { QTest::qWait(5); }));
        return tab;
    }

    // The area name is part of the object name: "ffmpeg" leads to cleanup_current_ffmpeg here, and
    // to cleanup_ffmpeg_value and cleanup_ffmpeg_enabled in the next two helpers.
    static QString current_text(StorageTab& tab, const char* area) {
        return tab.findChild<QLabel*>(QString("cleanup_current_%1").arg(area))->text();
    }
    static QComboBox* combo(StorageTab& tab, const char* area) {
        return tab.findChild<QComboBox*>(QString("cleanup_%1_value").arg(area));
    }
    static QCheckBox* check(StorageTab& tab, const char* area) {
        return tab.findChild<QCheckBox*>(QString("cleanup_%1_enabled").arg(area));
    }
    static QPushButton* run_button(StorageTab& tab) {
        return tab.findChild<QPushButton*>("cleanup_run_now_button");
    }

    // Three backup folders, the oldest holding 1.5 MiB.
    void three_backups() {
        write_bytes(root.path() / "plugins" / "ffmpeg_backup_20260101_000000" / "bin" / "ffmpeg",
                    1'572'864);
        write_bytes(root.path() / "plugins" / "ffmpeg_backup_20260201_000000" / "ffmpeg", 10);
        write_bytes(root.path() / "plugins" / "ffmpeg_backup_20260301_000000" / "ffmpeg", 10);
        // The ages are set once the files are in place. They agree with the dates in the names, so
        // "oldest" means the same folder by either measure.
        set_age(root.path() / "plugins" / "ffmpeg_backup_20260101_000000", 3000);
        set_age(root.path() / "plugins" / "ffmpeg_backup_20260201_000000", 2000);
        set_age(root.path() / "plugins" / "ffmpeg_backup_20260301_000000", 1000);
    }

    // Reads the file again and bypasses the model, to tell a value that was written from one that
    // is merely held in memory.
    Json file_settings() const { return mq::core::load_settings(settings.settings_path()); }

    // Counts by kind, because a question usually precedes the result box that a test waits for.
    size_t boxes(const QString& kind) const {
        return static_cast<size_t>(std::count_if(dialogs.shown.begin(), dialogs.shown.end(),
                                                 [&](const auto& s) { return s.kind == kind; }));
    }

    // Declared first so that the folder exists before runtime and settings use it, and is
    // destroyed after them.
    mq::testing::ScratchDir root{"storage_tab"};
    mq::core::MediqorRuntime runtime{root.path() / "data"};
    mq::core::SettingsModel settings{root.path() / "data"};
    mq::core::Texts texts{mq::core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"})};
    mq::test::ScriptedDialogs dialogs;
};

TEST_F(StorageTabTest, StoredLimitsSelectTheClosestOptionAndTheBlockCarriesTheirValues) {
    // Worked examples: 7 lies nearer to 5 than to 10; 150 is equally far from 100 and 200 and
    // takes the smaller; 3000 falls to the largest limit, 1000. Zero and negative numbers mean no
    // limit and come back as -1. Text that is no number and null give the defaults 2 and 200,
    // while the text "10" counts as 10.
    struct Case {
        Json stored;  // ffmpeg keep_count, preview max_mb, hangs keep_count
        const char* ffmpeg_label;
        const char* preview_label;
        const char* hangs_label;
        std::int64_t ffmpeg, preview, hangs;
    } cases[] = {
        {Json::array({7, 150, 20}), "5 jüngste behalten", "max. 100 MB", "20 jüngste behalten", 5,
         100, 20},
        {Json::array({1, 3000, 50}), "1 jüngsten behalten", "max. 1000 MB", "50 jüngste behalten",
         1, 1000, 50},
        {Json::array({0, -1, -5}), "alle behalten", "unbegrenzt", "alle behalten", -1, -1, -1},
        {Json::array({"abc", nullptr, "10"}), "2 jüngste behalten", "max. 200 MB",
         "10 jüngste behalten", 2, 200, 10},
    };
    for (const auto& c : cases) {
        // The block is incomplete on purpose: two targets have no enabled key, and one has the
        // number 0 in place of false.
        settings.settings()["cleanup"] = {
            {"run_on_startup", false},
            {"targets",
             {{"ffmpeg_backups", {{"keep_count", c.stored[0]}}},
              {"preview_cache", {{"enabled", false}, {"max_mb", c.stored[1]}}},
              {"hang_dumps", {{"keep_count", c.stored[2]}}},
              {"update_temp", {{"enabled", 0}}}}}};
        auto tab = make_tab();
        EXPECT_EQ(combo(*tab, "ffmpeg")->currentText(), QString::fromUtf8(c.ffmpeg_label));
        EXPECT_EQ(combo(*tab, "preview")->currentText(), QString::fromUtf8(c.preview_label));
        EXPECT_EQ(combo(*tab, "hangs")->currentText(), QString::fromUtf8(c.hangs_label));
        // The collected block holds the values of the chosen entries, not the stored ones, so a
        // stored 7 is returned as 5.
        const Json block = tab->_collect_cleanup_settings_dict();
        EXPECT_EQ(block["run_on_startup"], false);
        // A missing enabled key counts as true.
        EXPECT_EQ(block["targets"]["ffmpeg_backups"],
                  (Json{{"enabled", true}, {"keep_count", c.ffmpeg}}));
        EXPECT_EQ(block["targets"]["preview_cache"],
                  (Json{{"enabled", false}, {"max_mb", c.preview}}));
        EXPECT_EQ(block["targets"]["hang_dumps"]["keep_count"], c.hangs);
        // The number 0 is read as false and returned as a proper boolean.
        EXPECT_EQ(block["targets"]["update_temp"], (Json{{"enabled", false}}));
        // Before any run the key is left out, not written as an empty string.
        EXPECT_FALSE(block.contains("last_run_iso"));
        EXPECT_EQ(combo(*tab, "ffmpeg")->count(), 5);
        EXPECT_EQ(combo(*tab, "preview")->count(), 6);
    }
}

TEST_F(StorageTabTest, RunNowPrunesWithTheValuesOnScreenAndRecordsTheLastRun) {
    three_backups();
    write_bytes(root.path() / "data" / "preview_cache" / "a.jpg", 100);
    // The stored limit of 10 would remove none of the three backups, so a deletion below proves
    // that the run used the value on screen.
    settings.settings()["cleanup"] = {{"run_on_startup", true},
                                      {"targets", {{"ffmpeg_backups", {{"keep_count", 10}}}}}};
    ASSERT_TRUE(settings.write_settings());
    auto tab = make_tab();
    EXPECT_EQ(current_text(*tab, "ffmpeg"), "Aktuell: 3 (1.5 MB)");
    EXPECT_EQ(current_text(*tab, "preview"), "Aktuell: 1 (100 B)");
    EXPECT_EQ(tab->findChild<QLabel*>("cleanup_last_run")->text(), "Noch kein Cleanup ausgeführt");

    // Unsaved: keep 2 backups, and the cache unticked.
    combo(*tab, "ffmpeg")->setCurrentText("2 jüngste behalten");
    check(*tab, "preview")->setChecked(false);
    dialogs.yes_no_answers = {true};
    run_button(*tab)->click();
    // The three folders hold 1,572,884 bytes, about 524,295 each. One folder is over the limit of
    // 2, so the question speaks of 512.0 KB. The real run frees 1.5 MB, because the oldest folder
    // is the large one.
    ASSERT_EQ(dialogs.shown.at(0).kind, "question");
    // The estimate takes the average folder size.
    EXPECT_TRUE(dialogs.shown.at(0).text.contains("512.0 KB")) << to_std(dialogs.shown.at(0).text);
    // Still busy at this point even if the worker has finished, as its result is handled once the
    // event loop runs.
    EXPECT_TRUE(tab->cleanup_busy());
    QTRY_VERIFY_WITH_TIMEOUT(boxes("info") == 1, WAIT_MS);
    EXPECT_FALSE(tab->cleanup_busy());
    EXPECT_TRUE(run_button(*tab)->isEnabled());
    EXPECT_EQ(run_button(*tab)->text(), "Jetzt aufräumen");
    EXPECT_EQ(dialogs.shown.back().text, "1.5 MB freigegeben (1 Einträge entfernt).");

    EXPECT_FALSE(fs::exists(root.path() / "plugins" / "ffmpeg_backup_20260101_000000"));
    EXPECT_TRUE(fs::exists(root.path() / "plugins" / "ffmpeg_backup_20260201_000000"));
    // The cache file stays because its area was unticked, although that too was not saved.
    EXPECT_TRUE(fs::exists(root.path() / "data" / "preview_cache" / "a.jpg"));
    EXPECT_EQ(tab->findChild<QLabel*>("cleanup_last_run")->text(),
              "Letzter Cleanup: 16.12.2026 10:05 — 1.5 MB freigegeben");
    // Only the last run is written; the unsaved limits are not.
    const Json stored = file_settings()["cleanup"];
    EXPECT_EQ(stored["last_run_iso"], "2026-12-16T10:05:00");
    EXPECT_EQ(stored["last_run_bytes_freed"], 1'572'864);
    EXPECT_EQ(stored["targets"]["ffmpeg_backups"]["keep_count"], 10);
    // The tab takes a new inventory after the run: two folders of 10 bytes each remain.
    QTRY_COMPARE_WITH_TIMEOUT(current_text(*tab, "ffmpeg"), QString("Aktuell: 2 (20 B)"), WAIT_MS);
    // The collected block carries the run as well, so saving that block does not lose it.
    EXPECT_EQ(tab->_collect_cleanup_settings_dict()["last_run_iso"], "2026-12-16T10:05:00");

    // Reopened, the tab shows the stored run.
    auto again = make_tab();
    EXPECT_EQ(again->findChild<QLabel*>("cleanup_last_run")->text(),
              "Letzter Cleanup: 16.12.2026 10:05 — 1.5 MB freigegeben");
}

TEST_F(StorageTabTest, NothingToFreeAsksNothingAndRecordsNoRun) {
    // An empty leftover is found but has no bytes to free, so the estimate is zero and no question
    // is asked.
    write_bytes(root.path() / "temp" / "Mediqor_update.exe", 0);
    auto tab = make_tab();
    run_button(*tab)->click();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "info");
    EXPECT_EQ(dialogs.shown[0].title, "Nichts zu tun");
    EXPECT_FALSE(tab->cleanup_busy());
    EXPECT_FALSE(file_settings().contains("cleanup"));
}

TEST_F(StorageTabTest, YoungInstallerLeftoverIsEstimatedButKept) {
    write_bytes(root.path() / "temp" / "Mediqor_update-Setup.exe", 3000);
    // One minute old: the run spares so young a file, while the estimate does not look at the age.
    set_age(root.path() / "temp" / "Mediqor_update-Setup.exe", 60);
    auto tab = make_tab();
    dialogs.yes_no_answers = {true};
    run_button(*tab)->click();
    // 3000 / 1024 = 2.93, shown as 2.9 KB. The estimate promises space that the run then does not
    // free, hence the "no changes" message below.
    EXPECT_TRUE(dialogs.shown.at(0).text.contains("2.9 KB"));
    QTRY_VERIFY_WITH_TIMEOUT(boxes("info") == 1, WAIT_MS);
    EXPECT_EQ(dialogs.shown.back().text,
              "Keine Änderungen — alle Bereiche waren bereits innerhalb der Limits.");
    EXPECT_TRUE(fs::exists(root.path() / "temp" / "Mediqor_update-Setup.exe"));
}

TEST_F(StorageTabTest, DecliningOrABusyToolPanelStartsNoRun) {
    three_backups();
    auto tab = make_tab();
    bool panel_busy = true;
    // The callback captures the variable by reference, so changing it later changes what the tab
    // sees on the next click.
    tab->set_tool_panel_busy([&] { return panel_busy; });
    // A busy tool panel stops the click before the estimate: no box appears, not even an
    // explanation.
    run_button(*tab)->click();
    EXPECT_TRUE(dialogs.shown.empty());
    panel_busy = false;
    run_button(*tab)->click();  // answered no
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_FALSE(tab->cleanup_busy());
    EXPECT_TRUE(fs::exists(root.path() / "plugins" / "ffmpeg_backup_20260101_000000"));
}

TEST_F(StorageTabTest, RunThatCannotStartRecordsNoLastRunAndSaysSo) {
    three_backups();
    // The tab has to be built before the workers are shut down, because make_tab waits for an
    // inventory that needs one.
    auto tab = make_tab();
    runtime.workers.shutdown(std::chrono::milliseconds(2000));  // no worker can start now
    dialogs.yes_no_answers = {true};
    run_button(*tab)->click();
    // The question and then the error. Both are there right after the click, since the failure to
    // start is noticed at once and needs no event loop.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].kind, "error");
    EXPECT_TRUE(dialogs.shown[1].text.startsWith("Der Cleanup ist fehlgeschlagen"));
    // Busy state and button must be released on this path too, or the tab would stay locked with
    // no worker left to unlock it.
    EXPECT_FALSE(tab->cleanup_busy());
    EXPECT_TRUE(run_button(*tab)->isEnabled());
    EXPECT_EQ(tab->findChild<QLabel*>("cleanup_last_run")->text(), "Noch kein Cleanup ausgeführt");
    EXPECT_FALSE(file_settings().contains("cleanup"));
    EXPECT_EQ(current_text(*tab, "ffmpeg"), "\u2014");  // the inventory could not run either
}

TEST_F(StorageTabTest, FailedLastRunWriteKeepsThePreviousFile) {
    three_backups();
    settings.settings()["language"] = "de";
    ASSERT_TRUE(settings.write_settings());
    const std::string before = mq::testing::read_file(settings.settings_path());
    // Installed after the first write, which must succeed. From here on each save fails just
    // before the finished temporary file would replace the settings file.
    settings.file().set_before_rename_hook([](const fs::path&, const fs::path&) -> mq::Status {
        return mq::Error{"io", "disk full"};
    });
    auto tab = make_tab();
    combo(*tab, "ffmpeg")->setCurrentText("2 jüngste behalten");
    dialogs.yes_no_answers = {true};
    run_button(*tab)->click();
    // The run itself succeeded, so the user gets the normal result box although the last run could
    // not be stored.
    QTRY_VERIFY_WITH_TIMEOUT(boxes("info") == 1, WAIT_MS);
    EXPECT_EQ(mq::testing::read_file(settings.settings_path()), before);
    // The abandoned temporary file must not remain beside the settings file.
    for (const auto& entry : fs::directory_iterator(settings.settings_path().parent_path()))
        EXPECT_FALSE(entry.path().filename().string().find(".tmp") != std::string::npos)
            << entry.path();
    // Shown and kept in memory for the next save.
    EXPECT_EQ(tab->findChild<QLabel*>("cleanup_last_run")->text(),
              "Letzter Cleanup: 16.12.2026 10:05 — 1.5 MB freigegeben");
    EXPECT_EQ(settings.settings()["cleanup"]["last_run_bytes_freed"], 1'572'864);
}

TEST_F(StorageTabTest, ClosingDuringARunDropsItsResultAndShutdownJoinsTheWorker) {
    three_backups();
    auto tab = make_tab();
    combo(*tab, "ffmpeg")->setCurrentText("2 jüngste behalten");
    dialogs.yes_no_answers = {true};
    run_button(*tab)->click();
    // The tab is destroyed without any event handling after the click, so the run's result cannot
    // have been delivered yet.
    tab.reset();
    // Joining first makes the next check definite: afterwards no worker can post anything more.
    runtime.workers.shutdown(std::chrono::milliseconds(WAIT_MS));
    EXPECT_EQ(runtime.workers.live_workers(), 0u);
    // The worker has ended: whatever it posted is queued, and runs now without a receiver.
    QCoreApplication::sendPostedEvents();
    // With the receiver gone, the result is dropped: no box appears and no last run is recorded.
    EXPECT_EQ(boxes("info"), 0u);
    EXPECT_FALSE(file_settings().contains("cleanup"));
}

}  // namespace

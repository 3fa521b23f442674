/*
 * Tests the tool status panel on a folder of fake tools and a local HTTPS server, first alone and
 * then inside the real settings dialog. A local refresh finishes within the call, while a remote
 * check goes to a worker and needs the event loop. An install passes the paths to the host, which
 * must save them before it is asked to run; the fake host then keeps the callback, and the test
 * ends the install by calling it. Through each of these paths the tests follow the three buttons,
 * the texts and the busy state.
 */
#include "preferences/tools/tool_status_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "core/texts.h"
#include "engine/tool_runner.h"
#include "fakes/scripted_dialogs.h"
#include "preferences/dialog/settings_dialog.h"
#include "preferences/dialog/settings_host.h"
#include "preferences/storage/storage_tab.h"
#include "qtbridge/qt_text.h"
#include "support/app_log_fakes.h"
#include "support/quiet_settings_host.h"
#include "support/tool_status_fakes.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::to_qt;
using mq::plugins::Json;
using mq::plugins::ToolPaths;
using mq::preferences::ToolStatusPanel;
using mq::testing::fake_tool;
using mq::testing::write_file;

namespace {

constexpr int WAIT_MS = 15000;
// Request paths under which the server publishes its release answers. The MediaInfo path also
// serves to find the panel's request in the server's log.
const char* kFfmpegRelease = "/repos/Kvex/FFmpeg-Builds/releases/latest";
const char* kMiRelease = "/repos/MediaArea/MediaInfo/releases/latest";

// The application side of the panel: the real tool status on a fixture tool folder whose
// sources point at the test's HTTPS server on 127.0.0.1.
class Host : public mq::preferences::ToolPanelHost, public mq::testing::ToolFixture {
public:
    // The folder root belongs to the ToolFixture base, which is constructed before the members, so
    // the runtime can already use it here.
    Host() : runtime(root.path() / "data") { texts_.set_language("de"); }

    const mq::core::Texts& texts() const override { return texts_; }
    // Builds a new status object on each call from the fixture's present state, with the real
    // runner that starts the fake tools.
    std::shared_ptr<const mq::plugins::ToolStatus> tool_status() override {
        return std::make_shared<mq::plugins::ToolStatus>(tool_context(texts_, managers, protocol),
                                                         runner);
    }
    ToolPaths tool_paths() const override { return paths; }
    mq::core::WorkerManager& workers() override { return runtime.workers; }
    // The pair is recorded before the failure is reported, so a test can see what was handed over
    // even when the write fails.
    mq::Status apply_ffmpeg_paths_and_save(const std::string& ffmpeg,
                                           const std::string& ffprobe) override {
        applied.emplace_back(ffmpeg, ffprobe);
        if (fail_write) return mq::Error{"io", "disk full"};
        return mq::Ok{};
    }
    // Runs nothing: it keeps the callback, so the install counts as running until the test calls
    // finish with the outcome. This allows checks in the middle of an install.
    void run_module_update(std::function<void(bool)> on_finish, QWidget*) override {
        ++updates;
        finish = std::move(on_finish);
    }
    std::string last_update_message() const override { return update_message; }

    // Sets up the state in which nothing is missing. ffplay is present but not required, so its
    // absence would not matter; magika is switched off and so gets no row in the panel.
    void install_all() {
        // The fake tools print version lines in the style of the real ones; the panel should cut
        // "N-1-gkvex" out of this one.
        for (const char* tool : {"ffmpeg", "ffprobe", "ffplay"})
            write_file(shared() / "ffmpeg" / tool,
                       fake_tool(std::string(tool) + " version N-1-gkvex x"), true);
        write_file(shared() / "mediainfo" / "mediainfo", fake_tool("MediaInfoLib - v25.04"), true);
        configure(Json{{"ffmpeg", {{"required_binaries", {"ffmpeg", "ffprobe"}}}},
                       {"mediainfo", {{"required_binaries", {"mediainfo"}}}},
                       {"magika", {{"enabled", false}, {"required_binaries", {"magika"}}}}});
    }
    // ffmpeg has the tag t1 both on disk and on the server and is up to date. MediaInfo has v25.04
    // on disk and v25.05 on the server, so exactly one tool has an update.
    void offer_mediainfo_update() {
        write_file(shared() / "ffmpeg" / "mq_meta.json", Json{{"release_tag", "t1"}}.dump());
        write_file(shared() / "mediainfo" / "mq_meta.json", Json{{"release_tag", "v25.04"}}.dump());
        server.set_body(kFfmpegRelease, Json{{"tag_name", "t1"}, {"assets", Json::array()}}.dump());
        server.set_body(kMiRelease, Json{{"tag_name", "v25.05"}}.dump());
    }

    mq::core::MediqorRuntime runtime;
    mq::core::Texts texts_{mq::core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"})};
    const mq::engine::DirectToolRunner runner;
    mq::test::RecordingModuleManagers managers{root.path(), shared(), endpoints};
    mq::test::RecordingProtocolLog protocol;
    ToolPaths paths{"tools/ffmpeg/ffmpeg.exe", "tools/ffmpeg/ffprobe.exe",
                    "tools/mediainfo/MediaInfo.exe", "tools/magika/magika.exe"};
    std::vector<std::pair<std::string, std::string>> applied;
    bool fail_write = false;
    int updates = 0;
    // Empty until run_module_update has been called; calling it earlier would throw
    // std::bad_function_call.
    std::function<void(bool)> finish;
    std::string update_message;
};

class ToolStatusPanelTest : public ::testing::Test {
protected:
    // The tool files must be in place before this call, as the local refresh at its end reads them
    // and sets the first button state.
    std::unique_ptr<ToolStatusPanel> make_panel() {
        auto panel = std::make_unique<ToolStatusPanel>(host, dialogs, "design_dark");
        // Connected before the first refresh, so the log would also show a busy change caused by
        // the local check.
        panel->on_busy_changed = [this](bool busy) { busy_log.push_back(busy); };
        panel->refresh_ff_module_status_local();
        return panel;
    }
    static QString text(ToolStatusPanel& p, const QString& name) {
        return p.findChild<QLabel*>(name)->text();
    }
    // check_updates, download_ff_modules, update_now
    static std::array<bool, 3> buttons(ToolStatusPanel& p) {
        return {p.findChild<QPushButton*>("check_updates")->isEnabled(),
                p.findChild<QPushButton*>("download_ff_modules")->isEnabled(),
                p.findChild<QPushButton*>("update_now")->isEnabled()};
    }

    Host host;
    mq::test::ScriptedDialogs dialogs;
    std::vector<bool> busy_log;
};

TEST_F(ToolStatusPanelTest, ButtonTable) {
    // One row of the table: which files and checks apply, and the message and buttons that follow.
    // For the remote row the message stays unchecked.
    struct Case {
        const char* name;
        bool drop_ffprobe;
        bool remote;
        const char* message;
        std::array<bool, 3> buttons;
    } cases[] = {
        {"all present, local",
         false,
         false,
         "Nur lokale Komponentenprüfung durchgeführt",
         {true, false, false}},
        {"ffprobe missing",
         true,
         false,
         "Plug-ins fehlen. Download ist direkt möglich.",
         {false, true, false}},
        {"remote check finds an update", false, true, "", {true, false, true}},
    };
    for (const auto& c : cases) {
        // Each round starts from an empty folder; otherwise a removed ffprobe or the release files
        // of an earlier round could change the next result.
        fs::remove_all(host.shared());
        host.install_all();
        // ffprobe is a required binary, so its absence allows the download and blocks the update
        // check.
        if (c.drop_ffprobe) fs::remove(host.shared() / "ffmpeg" / "ffprobe");
        auto panel = make_panel();
        if (c.remote) {
            host.offer_mediainfo_update();
            panel->refresh_ff_module_status_remote();
            // The busy state is set before the call returns, which keeps a second action from
            // starting while the worker is on its way.
            EXPECT_TRUE(panel->settings_busy());
            EXPECT_EQ(buttons(*panel), (std::array<bool, 3>{false, false, false})) << c.name;
            EXPECT_EQ(text(*panel, "ffmpeg_status"), "wird geprüft");
            // Running the event loop is what lets the worker's result arrive and clear the busy
            // state.
            QTRY_VERIFY_WITH_TIMEOUT(!panel->settings_busy(), WAIT_MS);
            EXPECT_EQ(panel->last_update_action(), "update");
            // Versions appear after a remote check; a purely local one shows a dash in their
            // place. The leading v of "v25.04" is dropped.
            EXPECT_EQ(text(*panel, "mediainfo_version"), "Version: 25.04");
            EXPECT_EQ(text(*panel, "ffmpeg_version"), "Version: N-1-gkvex");
            // Makes sure that the update was found by asking the server and not derived from local
            // files.
            bool asked_server = false;
            for (const auto& r : host.server.requests()) asked_server |= r.path == kMiRelease;
            EXPECT_TRUE(asked_server);
        } else {
            EXPECT_EQ(text(*panel, "ff_status_message"), QString::fromUtf8(c.message)) << c.name;
            EXPECT_EQ(text(*panel, "ffmpeg_version"), "Version: \u2013");
        }
        EXPECT_EQ(buttons(*panel), c.buttons) << c.name;
        // VLC stays planned and grey.
        EXPECT_EQ(text(*panel, "vlc_status"), "geplant");
        EXPECT_EQ(panel->findChild<QLabel*>("vlc_indicator")->property("indicatorColor"),
                  "#999999");
        EXPECT_FALSE(panel->has_row("magika"));
    }
    // A local refresh after the remote check shows the dash again.
    host.install_all();
    auto panel = make_panel();
    EXPECT_EQ(text(*panel, "mediainfo_version"), "Version: \u2013");
}

TEST_F(ToolStatusPanelTest, RemoteCheckThatCannotRunEndsWithTheShortTextAndLocalButtons) {
    host.install_all();
    auto panel = make_panel();
    // The panel is built first; from here on no worker can start, so the remote check has to end
    // within its own call.
    host.runtime.workers.shutdown(std::chrono::milliseconds(2000));
    panel->refresh_ff_module_status_remote();
    EXPECT_FALSE(panel->settings_busy());
    // Busy is reported exactly once on and once off. Listeners that lock controls on true depend
    // on the matching false.
    EXPECT_EQ(busy_log, (std::vector<bool>{true, false}));
    EXPECT_EQ(panel->last_update_action(), "none");
    EXPECT_EQ(text(*panel, "ff_status_message"),
              to_qt(host.texts().tr("module_download_failed_short")));
    // The panel falls back to the result of the local check, so the user can simply try again.
    EXPECT_EQ(buttons(*panel), (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(text(*panel, "ffmpeg_status"), "installiert");
}

TEST_F(ToolStatusPanelTest, InstallWithoutAnAvailableActionOnlyExplains) {
    host.install_all();
    auto panel = make_panel();
    // Everything is installed and no remote check has found news, so there is nothing to do. The
    // panel explains this and hands no paths to the host.
    panel->install_or_update_ff();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.startsWith("Der Vorgang ist derzeit nicht freigegeben"));
    EXPECT_TRUE(host.applied.empty());
    EXPECT_EQ(host.updates, 0);
}

TEST_F(ToolStatusPanelTest, InstallHandsThePathsOverAndReportsAFailedRun) {
    host.install_all();
    fs::remove(host.shared() / "ffmpeg" / "ffprobe");
    auto panel = make_panel();
    // Stands in for the dialog's entry fields, whose text may be unsaved and padded; the blanks
    // must be gone when the paths reach the host.
    panel->dialog_ffmpeg_paths = [] {
        return std::pair<std::string, std::string>{"  /opt/ff/ffmpeg ", "/opt/ff/ffprobe"};
    };
    panel->findChild<QPushButton*>("download_ff_modules")->click();
    ASSERT_EQ(host.updates, 1);
    EXPECT_EQ(host.applied.back(),
              (std::pair<std::string, std::string>{"/opt/ff/ffmpeg", "/opt/ff/ffprobe"}));
    EXPECT_TRUE(panel->module_update_running());
    EXPECT_TRUE(panel->settings_busy());
    EXPECT_EQ(text(*panel, "ff_status_message"), "Module werden verarbeitet ... Bitte warten.");
    EXPECT_EQ(buttons(*panel), (std::array<bool, 3>{false, false, false}));
    panel->refresh_ff_module_status_remote();  // ignored while busy
    // No remote check came before this point, so an empty request log proves that the busy panel
    // sent nothing.
    EXPECT_TRUE(host.server.requests().empty());

    // Set before finish(), because the panel fetches this text from the host as soon as it learns
    // of the failure.
    host.update_message = "Download abgebrochen";
    host.finish(false);
    EXPECT_FALSE(panel->module_update_running());
    EXPECT_FALSE(panel->settings_busy());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "warning");
    EXPECT_EQ(dialogs.shown[0].title, "Plug-ins konnten nicht geladen werden");
    EXPECT_EQ(dialogs.shown[0].text, "Download abgebrochen");
    // ffprobe is still missing after the failed run, so the download is offered again.
    EXPECT_EQ(buttons(*panel), (std::array<bool, 3>{false, true, false}));
}

TEST_F(ToolStatusPanelTest, FailedSettingsWriteStartsNoInstall) {
    host.install_all();
    fs::remove(host.shared() / "ffmpeg" / "ffprobe");
    auto panel = make_panel();
    host.fail_write = true;
    // The paths are saved first, and a failed save ends the action there: the host is never asked
    // to install, and the panel does not stay busy.
    panel->install_or_update_ff();
    EXPECT_EQ(host.updates, 0);
    EXPECT_FALSE(panel->settings_busy());
    EXPECT_FALSE(panel->module_update_running());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_EQ(buttons(*panel), (std::array<bool, 3>{false, true, false}));
}

// The dialog as the application opens it: both parts in their slots, and the panel's busy state
// holding the dialog's controls and its close button.
class DialogHost : public mq::test::QuietSettingsHost {
public:
    // The model uses the same data folder as the tool host, so both sides of the dialog work on
    // one scratch folder.
    DialogHost(Host& tools, mq::ui::Dialogs& dialogs)
        : tools_(tools), dialogs_(dialogs), model_(tools.root.path() / "data") {
        model_.load();
    }
    const mq::core::Texts& texts() const override { return tools_.texts(); }
    mq::core::SettingsModel& settings() override { return model_; }
    mq::ui::Dialogs& dialogs() override { return dialogs_; }
    QWidget* main_window() override { return &window_; }
    // Keeps the magika box disabled for a reason of its own, which matters once the install has
    // ended.
    bool magika_available() override { return false; }
    // Workers, logger and panel host are supplied here for the real storage tab and tool panel
    // that open_settings places in the dialog.
    mq::core::WorkerManager* workers() override { return &tools_.runtime.workers; }
    mq::core::DebugLogger* logger() override { return &tools_.runtime.logger; }
    mq::preferences::ToolPanelHost* tool_panel_host() override { return &tools_; }

private:
    Host& tools_;
    mq::ui::Dialogs& dialogs_;
    mq::core::SettingsModel model_;
    QWidget window_;
};

TEST_F(ToolStatusPanelTest, DialogCarriesBothPartsAndIsHeldWhileAnInstallRuns) {
    host.install_all();
    fs::remove(host.shared() / "ffmpeg" / "ffprobe");
    DialogHost dialog_host(host, dialogs);
    // A guarded pointer, because the dialog deletes itself after closing and the last check reads
    // the pointer again.
    QPointer<mq::preferences::SettingsDialog> dialog = mq::preferences::open_settings(dialog_host);
    ASSERT_TRUE(dialog);
    auto* panel = dialog->findChild<ToolStatusPanel*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(dialog->findChild<mq::preferences::StorageTab*>(), nullptr);
    EXPECT_EQ(buttons(*panel), (std::array<bool, 3>{false, true, false}));
    auto* ffmpeg_entry = dialog->findChild<QLineEdit*>("ffmpeg_entry");
    // Typed but never saved: the panel must take the path from the dialog's field, trimmed, when
    // the install starts.
    ffmpeg_entry->setText(" /opt/ff/ffmpeg ");
    // The storage inventory starts once the dialog shows.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->findChild<QLabel*>("cleanup_current_temp")->text() != "\u2014",
                             WAIT_MS);

    panel->findChild<QPushButton*>("download_ff_modules")->click();
    ASSERT_EQ(host.updates, 1);
    EXPECT_EQ(host.applied.back().first, "/opt/ff/ffmpeg");
    // While the install runs, the panel's busy state locks the dialog's controls, so the settings
    // cannot be saved or closed halfway.
    for (const char* name : {"save_button", "cancel_button", "ffmpeg_search_button"})
        EXPECT_FALSE(dialog->findChild<QWidget*>(name)->isEnabled()) << name;
    for (const char* name : {"language_combo", "design_mode_combo", "preview_mode_combo"})
        EXPECT_FALSE(dialog->findChild<QComboBox*>(name)->isEnabled()) << name;
    // The compact mode is not among the held controls and stays usable.
    EXPECT_TRUE(dialog->findChild<QComboBox*>("compact_mode_combo")->isEnabled());
    EXPECT_FALSE(ffmpeg_entry->isEnabled());
    // The window's close is refused as well, not just the cancel button.
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());

    host.finish(true);
    EXPECT_TRUE(dialog->findChild<QWidget*>("save_button")->isEnabled());
    EXPECT_TRUE(dialog->findChild<QComboBox*>("language_combo")->isEnabled());
    // These two were disabled before the install began. Releasing the hold must not enable them
    // along with the rest.
    EXPECT_FALSE(dialog->findChild<QWidget*>("vlc_search_button")->isEnabled());
    EXPECT_FALSE(dialog->findChild<QWidget*>("magika_enabled_check")->isEnabled());
    // The same call that was refused during the install now closes the dialog and schedules its
    // deletion.
    dialog->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
}

}  // namespace

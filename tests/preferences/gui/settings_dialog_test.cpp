/*
 * Drives the settings dialog through its widgets and checks what reaches the settings file, the
 * host and the message boxes. A test may write a settings file first, then builds a TestHost on
 * its own temporary folder, then the dialog on that host, since the host loads the file while it
 * is constructed. Widgets are found by object name and combo entries by their translated text.
 * Dialogs that get saved or closed live on the heap and go through Qt's deferred deletion, so
 * those tests send the pending delete events by hand before the host leaves scope; the others stay
 * on the stack.
 */
#include "preferences/dialog/settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "core/display_names.h"
#include "core/settings.h"
#include "core/texts.h"
#include "fakes/scripted_dialogs.h"
#include "preferences/dialog/settings_host.h"
#include "qtbridge/qt_text.h"

namespace fs = std::filesystem;
using mq::preferences::SettingsDialog;
using nlohmann::ordered_json;

namespace {

// Application side of the dialog. Public fields script the answers the dialog gets, and the
// callbacks store their argument or count their calls, so a test can tell "not called" from
// "called with the old value".
class TestHost : public mq::preferences::SettingsHost {
public:
    // The language is set after load() so that the argument wins over a stored language. It goes
    // to the model and to the texts, because the dialog selects its entry from one and takes its
    // labels from the other.
    explicit TestHost(const fs::path& dir, const std::string& language = "de")
        : texts_(mq::core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"})),
          model_(dir) {
        model_.load();
        model_.values().language = language;
        texts_.set_language(language);
    }
    const mq::core::Texts& texts() const override { return texts_; }
    mq::core::SettingsModel& settings() override { return model_; }
    mq::ui::Dialogs& dialogs() override { return dialogs_; }
    QWidget* main_window() override { return &window_; }
    bool ui_is_idle() const override { return idle; }
    // The throw flag is looked at first and so outranks the magika field; a test can leave that
    // field as it is and still get the exception.
    bool magika_available() override {
        if (magika_throws) throw std::runtime_error("tool sources unreadable");
        return magika;
    }
    void set_cpu_mode(const std::string& mode) override { cpu_mode = mode; }
    void clear_preview() override { ++previews_cleared; }
    void apply_language_refresh() override {
        ++refreshes;
        // The rebuild reads the saved file, as the application's does.
        refreshed_language = model_.values().language;
    }
    void set_status_text(const std::string& text) override { status = text; }
    void check_app_update_now() override { ++update_checks; }
    void center_window(QWidget*) override {}

    // Declared before the window: members are destroyed in reverse order, so a dialog that is
    // still a child of window_ goes while texts, model and message boxes exist.
    mq::core::Texts texts_;
    mq::core::SettingsModel model_;
    mq::test::ScriptedDialogs dialogs_;
    QWidget window_;
    bool idle = true, magika = true, magika_throws = false;
    std::string cpu_mode, status, refreshed_language;
    int previews_cleared = 0, refreshes = 0, update_checks = 0;
};

class SettingsDialogTest : public ::testing::Test {
protected:
    // Process id and test name keep parallel runs apart. The folder is removed before it is
    // created because an earlier run with the same id may have left files in it.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("mq_settings_dialog_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    // Pending events run before the folder is removed, so handlers that still touch it find it in
    // place.
    void TearDown() override {
        QApplication::processEvents();
        fs::remove_all(dir_);
    }
    // Call this before building a TestHost, which reads the file once in its constructor. The
    // temporary stream closes at the end of the statement, so the file is complete on return.
    void write_settings(const ordered_json& record) {
        std::ofstream(dir_ / "mediqor_settings.json") << record.dump(2);
    }
    // Parses the file anew on each call, so a check sees what was written and not what the model
    // holds in memory. A missing or broken file makes parse() throw, which fails the test.
    ordered_json read_settings() {
        return ordered_json::parse(std::ifstream(dir_ / "mediqor_settings.json"));
    }
    // Matches type and object name together: a widget of another type under the right name counts
    // as missing. The failure message carries the name.
    template <typename T>
    static T* find(QWidget* dialog, const char* name) {
        T* widget = dialog->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Takes the visible label, so callers pass the text in the language the dialog was built with.
    // The assertion ends this helper and not the calling test.
    static void select(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << mq::to_std(text);
        combo->setCurrentIndex(index);
    }

    fs::path dir_;
};

// Widget and storage part in one object, which is why tests pass the same pointer twice to
// set_storage_tab. Its block has a single key, so a merge with stored keys is easy to recognise.
class StorageStub : public QWidget, public mq::preferences::StorageTabPart {
public:
    ordered_json cleanup = {{"ffmpeg_backups_keep", 2}};
    ordered_json _collect_cleanup_settings_dict() const override { return cleanup; }
};

// Tool panel whose busy state the test switches by hand, to see whether the dialog may close.
class ToolPanelStub : public QWidget, public mq::preferences::ToolPanelPart {
public:
    bool busy = false;
    int refreshes = 0;
    bool is_busy() const override { return busy; }
    // The first call counts to 1 and returns false, the second counts to 2 and returns true. This
    // makes the dialog's delayed retry visible as a second refresh.
    bool refresh_ff_module_status_local() override { return ++refreshes > 1; }
};

TEST_F(SettingsDialogTest, FiveTabsInOrderAndTheLanguageListIsFixedInEveryLanguage) {
    // Host and dialog are rebuilt for each language, because the labels are compared with the
    // texts of that host.
    for (const char* language : {"de", "en", "zh"}) {
        TestHost host(dir_, language);
        SettingsDialog dialog(host, nullptr);
        auto* tabs = dialog.notebook();
        ASSERT_EQ(tabs->count(), 5);
        const char* keys[] = {"settings_tab_check_test", "settings_tab_display",
                              "settings_tab_tools", "settings_tab_updates", "settings_tab_storage"};
        // Qt reads a single & in a tab label as a shortcut marker, so a literal one is stored
        // doubled. The doubling is undone on the returned copy before the comparison.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(tabs->tabText(i).replace("&&", "&"), mq::to_qt(host.texts().tr(keys[i])))
                << language;
        EXPECT_EQ(tabs->currentIndex(), 0);
        auto* languages = find<QComboBox>(&dialog, "language_combo");
        // These names are compared with literals and not with tr(), as each language is listed
        // under its own name whatever language is active.
        ASSERT_EQ(languages->count(), 3);
        EXPECT_EQ(languages->itemText(0), "Deutsch");
        EXPECT_EQ(languages->itemText(1), "English");
        EXPECT_EQ(languages->itemText(2), QString::fromUtf8("中文"));
        EXPECT_EQ(dialog.windowTitle(), mq::to_qt(host.texts().tr("settings_title")));
    }
}

TEST_F(SettingsDialogTest, SizeRuleOnALaptopScreen) {
    TestHost host(dir_);
    SettingsDialog dialog(host, nullptr);
    auto* tall = new QWidget();
    // 1200 px of content cannot fit a 768 px screen, which forces the capped and resizable case.
    // The page comes without a storage part, since its size is what counts here.
    tall->setMinimumSize(300, 1200);
    dialog.set_storage_tab(tall, nullptr);
    // The height limit is the screen less 80 px: 768 - 80 = 688. The content wants more, so the
    // dialog takes the limit and lets the user change the height from 400 px upwards.
    const auto size = dialog.apply_size({1366, 768});
    EXPECT_EQ(size.height, 688);
    EXPECT_EQ(dialog.height(), 688);
    EXPECT_TRUE(size.height_resizable);
    EXPECT_EQ(dialog.minimumHeight(), 400);
    EXPECT_GT(dialog.maximumHeight(), 688);
    EXPECT_EQ(dialog.minimumWidth(), dialog.maximumWidth());  // never wider or narrower
    EXPECT_GE(dialog.width(), 760);
    EXPECT_LE(dialog.width(), 1366 - 80);

    // A small screen: no wider than the screen less 80 px, but never below 680 px.
    EXPECT_EQ(dialog.apply_size({700, 500}).width, 680);
    // 700 - 80 = 620 lies under the floor, so 680 wins, in the returned size and in the widget
    // itself.
    EXPECT_EQ(dialog.width(), 680);
}

TEST_F(SettingsDialogTest, ShortContentKeepsItsHeightAndIsNotResizable) {
    TestHost host(dir_);
    SettingsDialog dialog(host, nullptr);
    // Without the tall page the content fits into 1080 px. Minimum and maximum height then
    // coincide, which is how Qt fixes a height.
    const auto size = dialog.apply_size({1920, 1080});
    EXPECT_FALSE(size.height_resizable);
    EXPECT_EQ(dialog.minimumHeight(), dialog.maximumHeight());
    EXPECT_GE(size.width, 760);
}

TEST_F(SettingsDialogTest, SaveWritesEveryValueClosesAndRebuildsTheWindow) {
    // Compact and preview mode are stored as the values the dialog will save again, so neither
    // counts as changed. The last-run keys and the tester block have no widget in the dialog and
    // must survive the save.
    write_settings(
        {{"language", "de"},
         {"compact_mode", "auto"},
         {"preview_mode", "auto"},
         {"cleanup", {{"last_run_iso", "2026-01-02T03:04:05"}, {"last_run_bytes_freed", 4096}}},
         {"tester", {{"name", "kept"}}}});
    TestHost host(dir_);
    // On the heap, because a successful save closes the dialog and schedules its deletion.
    auto* dialog = new SettingsDialog(host, host.main_window());
    auto* storage = new StorageStub();
    dialog->set_storage_tab(storage, storage);
    dialog->present();
    QPointer<SettingsDialog> alive(dialog);

    // Blanks around the path must be trimmed before it is stored.
    find<QLineEdit>(dialog, "ffmpeg_entry")->setText("  /opt/ff/ffmpeg  ");
    // The timeout is kept as trimmed text: " abc " becomes "abc" and is not refused for being no
    // number.
    find<QLineEdit>(dialog, "timeout_entry")->setText(" abc ");
    find<QCheckBox>(dialog, "strict_mode_check")->setChecked(false);
    find<QCheckBox>(dialog, "external_module_startup_update_check")->setChecked(false);
    find<QCheckBox>(dialog, "mediqor_startup_update_check")->setChecked(false);
    select(find<QComboBox>(dialog, "language_combo"), "English");
    // The labels stay German although English was just chosen: nothing switches the host's texts
    // during the test, so tr() gives the entries this dialog shows.
    select(find<QComboBox>(dialog, "design_mode_combo"),
           mq::to_qt(host.texts().tr("design_mode_plex")));
    select(find<QComboBox>(dialog, "network_source_policy_combo"),
           mq::to_qt(host.texts().tr("network_source_policy_block")));

    find<QPushButton>(dialog, "save_button")->click();

    const ordered_json saved = read_settings();
    EXPECT_EQ(saved["ffmpeg"], "/opt/ff/ffmpeg");
    EXPECT_EQ(saved["timeout"], "abc");
    EXPECT_EQ(saved["strict_mode"], false);
    EXPECT_EQ(saved["language"], "en");
    EXPECT_EQ(saved["design_mode"], "plex");
    EXPECT_EQ(saved["network_source_policy"], "block");
    // Both startup boxes were unticked above; this key is expected false together with the two
    // keys that follow.
    EXPECT_EQ(saved["update_check_on_start"], false);
    EXPECT_EQ(saved["external_module_update_check_on_start"], false);
    EXPECT_EQ(saved["mediqor_update_check_on_start"], false);
    EXPECT_EQ(saved["compact_mode"], "auto");
    // The cleanup block is merged and not replaced: the stub delivers its keep count of 2, and the
    // last-run keys come from the file.
    EXPECT_EQ(saved["cleanup"]["ffmpeg_backups_keep"], 2);
    EXPECT_EQ(saved["cleanup"]["last_run_iso"], "2026-01-02T03:04:05");
    EXPECT_EQ(saved["cleanup"]["last_run_bytes_freed"], 4096);
    EXPECT_EQ(saved["tester"]["name"], "kept");

    EXPECT_EQ(host.refreshes, 1);
    // The fake refresh notes the language at the moment it is called, so "en" proves that the new
    // values were in the model before the rebuild began.
    EXPECT_EQ(host.refreshed_language, "en");
    EXPECT_EQ(host.status, host.texts().tr("settings_saved"));
    // No CPU mode was stored or picked here; saving still hands the balanced default to the host.
    EXPECT_EQ(host.cpu_mode, "Ausgeglichen");
    EXPECT_EQ(host.previews_cleared, 0);       // same preview mode
    EXPECT_TRUE(host.dialogs_.shown.empty());  // no restart hint: compact mode unchanged
    QApplication::processEvents();
    // processEvents() does not deliver deferred deletes, so they are sent explicitly before the
    // pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SettingsDialogTest, FailedWriteShowsAnErrorAndKeepsTheDialogOpen) {
    TestHost host(dir_);
    // The settings path is a folder: the write's rename cannot replace it.
    fs::create_directories(dir_ / "mediqor_settings.json" / "x");
    auto* dialog = new SettingsDialog(host, host.main_window());
    // Shown first, so that the visibility check after the failed save means something.
    dialog->present();
    QPointer<SettingsDialog> alive(dialog);
    select(find<QComboBox>(dialog, "preview_mode_combo"),
           mq::to_qt(host.texts().tr("preview_mode_poster")));

    EXPECT_FALSE(dialog->save());
    ASSERT_EQ(host.dialogs_.shown.size(), 1u);
    EXPECT_EQ(host.dialogs_.shown[0].kind, "error");
    EXPECT_TRUE(host.dialogs_.shown[0].had_parent);
    EXPECT_TRUE(dialog->isVisible());
    // Refresh, preview and status belong after a successful write. All three stay untouched when
    // it fails.
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_EQ(host.previews_cleared, 0);
    EXPECT_TRUE(host.status.empty());
    // The applied values stay until the program ends; a second Save tries the whole sequence.
    EXPECT_EQ(host.settings().values().preview_mode, "poster");
    // With the folder gone the rename has a free target again, and the same dialog can save
    // without any new input.
    fs::remove_all(dir_ / "mediqor_settings.json");
    EXPECT_TRUE(dialog->save());
    EXPECT_EQ(host.previews_cleared, 0);  // the remembered mode is already "poster"
    EXPECT_EQ(read_settings()["preview_mode"], "poster");
    EXPECT_EQ(host.refreshes, 1);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

TEST_F(SettingsDialogTest, HandingFfmpegPathsReportsAFailedWrite) {
    TestHost host(dir_);
    fs::create_directories(dir_ / "mediqor_settings.json" / "x");
    SettingsDialog dialog(host, nullptr);
    find<QLineEdit>(&dialog, "ffprobe_entry")->setText(" /x/ffprobe ");
    // The trimmed path enters the model before the write is tried. The failure is reported by the
    // return value and an error box, and the path stays in memory.
    EXPECT_FALSE(dialog.hand_ffmpeg_paths_to_app());
    ASSERT_EQ(host.dialogs_.shown.size(), 1u);
    EXPECT_EQ(host.dialogs_.shown[0].kind, "error");
    EXPECT_EQ(host.settings().values().ffprobe, "/x/ffprobe");
}

TEST_F(SettingsDialogTest, HighPerformanceAsksAndNoKeepsBalanced) {
    struct Case {
        bool answer;
        const char* stored;
    };
    // The stored value is an internal name, not the translated label: answering no gives
    // "Ausgeglichen", answering yes gives "High-Performance".
    for (const Case c : {Case{false, "Ausgeglichen"}, Case{true, "High-Performance"}}) {
        TestHost host(dir_);
        // The answer is queued before save(), which asks its question while it runs.
        host.dialogs_.yes_no_answers.push_back(c.answer);
        auto* dialog = new SettingsDialog(host, host.main_window());
        auto* combo = find<QComboBox>(dialog, "default_cpu_mode_combo");
        select(combo, mq::to_qt(host.texts().tr("cpu_mode_high")));
        ASSERT_TRUE(dialog->save());
        // Other boxes may follow the question, so the test fixes the kind of the first one and not
        // the number.
        ASSERT_GE(host.dialogs_.shown.size(), 1u);
        EXPECT_EQ(host.dialogs_.shown[0].kind, "question");
        EXPECT_EQ(read_settings()["default_cpu_mode"], c.stored);
        EXPECT_EQ(host.cpu_mode, c.stored);
        // Reading the combo after save() works because deletion is deferred: the closed dialog
        // exists until the delete events are sent below. After a no, it must show the balanced
        // entry again.
        EXPECT_EQ(combo->currentText(),
                  mq::to_qt(mq::core::cpu_mode_display_name(host.texts(), c.stored)));
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(SettingsDialogTest, CompactChangeShowsTheRestartHintAndPreviewChangeClearsThePreview) {
    write_settings({{"compact_mode", "weird"}});
    TestHost host(dir_);
    auto* dialog = new SettingsDialog(host, host.main_window());
    // An unknown stored compact mode shows the automatic entry.
    EXPECT_EQ(find<QComboBox>(dialog, "compact_mode_combo")->currentText(),
              mq::to_qt(host.texts().tr("compact_mode_auto")));
    select(find<QComboBox>(dialog, "preview_mode_combo"),
           mq::to_qt(host.texts().tr("preview_mode_slideshow")));
    // Saving replaces "weird" by "auto". That differs from the stored value and so counts as a
    // compact change, although the combo was not touched.
    ASSERT_TRUE(dialog->save());
    EXPECT_EQ(read_settings()["compact_mode"], "auto");
    EXPECT_EQ(host.previews_cleared, 1);
    ASSERT_EQ(host.dialogs_.shown.size(), 1u);
    EXPECT_EQ(host.dialogs_.shown[0].title,
              mq::to_qt(host.texts().tr("compact_mode_restart_title")));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SettingsDialogTest, UnknownLanguageShowsRawAndSavesGerman) {
    TestHost host(dir_, "fr");
    auto* dialog = new SettingsDialog(host, host.main_window());
    EXPECT_EQ(find<QComboBox>(dialog, "language_combo")->currentText(), "fr");
    // "fr" is not among the three fixed entries. It is displayed as it stands, but saving falls
    // back to "de".
    ASSERT_TRUE(dialog->save());
    EXPECT_EQ(read_settings()["language"], "de");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SettingsDialogTest, CloseIsRefusedWhileTheToolPanelIsBusy) {
    TestHost host(dir_);
    auto* dialog = new SettingsDialog(host, host.main_window());
    auto* panel = new ToolPanelStub();
    dialog->set_tool_status_panel(panel, panel);
    dialog->present();
    QPointer<SettingsDialog> alive(dialog);
    // The first local refresh fails; one more follows 120 ms later.
    EXPECT_EQ(panel->refreshes, 1);
    // The macro runs the event loop while it waits, which lets the dialog's timer fire; it returns
    // as soon as the count reaches 2.
    QTRY_COMPARE_WITH_TIMEOUT(panel->refreshes, 2, 2000);

    panel->busy = true;
    // Cancel and the window's own close are both tried, since the busy panel has to block either
    // way out.
    find<QPushButton>(dialog, "cancel_button")->click();
    dialog->close();
    // Flushes any scheduled delete first, so a dialog that had wrongly accepted the close would be
    // gone by the next check.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(alive.isNull());
    EXPECT_TRUE(dialog->isVisible());

    panel->busy = false;
    find<QPushButton>(dialog, "cancel_button")->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    EXPECT_FALSE(fs::exists(dir_ / "mediqor_settings.json"));  // Cancel writes nothing
}

TEST_F(SettingsDialogTest, OpeningOutsideIdleShowsPleaseWait) {
    TestHost host(dir_);
    host.idle = false;
    // Outside idle no dialog is created: the caller gets null, and the user sees a message without
    // a parent window.
    EXPECT_EQ(mq::preferences::open_settings(host), nullptr);
    ASSERT_EQ(host.dialogs_.shown.size(), 1u);
    EXPECT_EQ(host.dialogs_.shown[0].text, mq::to_qt(host.texts().tr("please_wait")));
    EXPECT_FALSE(host.dialogs_.shown[0].had_parent);

    host.idle = true;
    QPointer<SettingsDialog> dialog = mq::preferences::open_settings(host);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isModal());
    dialog->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(SettingsDialogTest, ToolChooserAndClassifierAvailability) {
    TestHost host(dir_);
    host.magika = false;
    // The answers are used in order: the empty string stands for a cancelled file chooser, the
    // path for the second click.
    host.dialogs_.file_answers = {QString(), "/usr/local/bin/ffprobe"};
    SettingsDialog dialog(host, nullptr);
    auto* magika = find<QCheckBox>(&dialog, "magika_enabled_check");
    EXPECT_FALSE(magika->isEnabled());
    EXPECT_TRUE(magika->isChecked());  // keeps its value

    auto* entry = find<QLineEdit>(&dialog, "ffprobe_entry");
    const QString before = entry->text();
    find<QPushButton>(&dialog, "ffprobe_search_button")->click();
    EXPECT_EQ(entry->text(), before);  // cancelled
    find<QPushButton>(&dialog, "ffprobe_search_button")->click();
    EXPECT_EQ(entry->text(), "/usr/local/bin/ffprobe");
    EXPECT_FALSE(find<QLineEdit>(&dialog, "vlc_entry")->isEnabled());
    EXPECT_FALSE(find<QPushButton>(&dialog, "vlc_search_button")->isEnabled());

    // host.magika is still false, so the enabled box in the next dialog comes from the exception:
    // a check that fails does not lock the setting.
    host.magika_throws = true;
    SettingsDialog second(host, nullptr);
    EXPECT_TRUE(find<QCheckBox>(&second, "magika_enabled_check")->isEnabled());
    find<QPushButton>(&second, "check_mediqor_update_now_button")->click();
    EXPECT_EQ(host.update_checks, 1);
}

}  // namespace

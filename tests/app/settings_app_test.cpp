/*
 * Drives the settings dialog inside a running application and checks what a save, a failed save
 * and a refused opening leave behind. Each test builds its own fixture, opens the dialog through
 * the menu or the application, and finds it again among Qt's top-level widgets. Choices are made
 * by visible text and saved by clicking the real button. Closed dialogs are then flushed before
 * the tests look at which dialog is open, at the language and at the recorded message boxes.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/app_fixture.h"
#include "core/settings.h"
#include "preferences/dialog/settings_dialog.h"
#include "qtbridge/qt_text.h"
#include "ui/main_window/app_menu.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"

namespace fs = std::filesystem;

namespace mq::test {
namespace {

// Returns the first visible settings dialog; null means that none is open, which some tests
// expect.
preferences::SettingsDialog* open_dialog() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* dialog = dynamic_cast<preferences::SettingsDialog*>(top);
            dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// A failed ASSERT leaves only this helper, not the calling test. The text must match an entry
// exactly, because findText gives -1 otherwise.
void select(QWidget* dialog, const char* name, const QString& text) {
    auto* combo = dialog->findChild<QComboBox*>(name);
    ASSERT_NE(combo, nullptr) << name;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << to_std(text);
    combo->setCurrentIndex(index);
}

// Delivers pending deleteLater() requests at once; no event loop runs between the test's steps to
// do it.
void drop_closed_dialogs() {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The settings entry of the menu opens the dialog; Save writes the real settings file and the
// window comes back in the saved language and design.
TEST(SettingsApp, MenuEntryOpensTheDialogAndSaveRebuildsTheWindow) {
    AppFixture f("settings_save");
    f.app->window().menu().settings_action()->trigger();
    auto* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());

    // Picks the language not in use, so the save has to change something: from "en" the target is
    // "de" and the entry is "Deutsch".
    const bool english_now = f.app->language() == "en";
    const std::string target = english_now ? "de" : "en";
    select(dialog, "language_combo", english_now ? "Deutsch" : "English");
    // The entry is looked up by its label in the language still active, so this has to come before
    // the save.
    select(dialog, "design_mode_combo", to_qt(f.app->tr("design_mode_plex")));
    dialog->findChild<QPushButton*>("save_button")->click();
    drop_closed_dialogs();

    EXPECT_EQ(open_dialog(), nullptr);
    const auto saved =
        nlohmann::ordered_json::parse(std::ifstream(f.app->settings().settings_path()));
    EXPECT_EQ(saved["language"], target);
    EXPECT_EQ(saved["design_mode"], "plex");
    EXPECT_EQ(f.app->language(), target);
    EXPECT_EQ(f.app->design_mode(), "plex");
    // The window is fetched anew after the save, because a reference taken before the rebuild
    // could be stale.
    const QString menu_text = f.app->window().menu().settings_action()->text();
    EXPECT_TRUE(menu_text.contains(to_qt(f.app->texts().tr_in(target, "settings"))))
        << to_std(menu_text);
    EXPECT_EQ(f.app->window().status_line().status(), to_qt(f.app->tr("settings_saved")));
}

// A save that cannot write reports an error, leaves the dialog open and changes no language. The
// write is made to fail by putting a non-empty folder where the settings file belongs.
TEST(SettingsApp, FailedWriteKeepsTheDialogAndTheWindow) {
    AppFixture f("settings_write_fails");
    const fs::path path = f.app->settings().settings_path();
    fs::remove(path);
    fs::create_directories(path / "blocked");  // the rename cannot replace a folder
    const std::string language = f.app->language();

    f.app->open_settings();
    auto* dialog = open_dialog();
    ASSERT_NE(dialog, nullptr);
    select(dialog, "language_combo", language == "en" ? "Deutsch" : "English");
    dialog->findChild<QPushButton*>("save_button")->click();
    drop_closed_dialogs();

    // Compares pointers: it must be the same dialog, not a newly opened one.
    ASSERT_EQ(open_dialog(), dialog);
    ASSERT_FALSE(f.dialogs.shown.empty());
    EXPECT_EQ(f.dialogs.shown.back().kind, "error");
    EXPECT_EQ(f.app->language(), language);  // no rebuild
    fs::remove_all(path);
    dialog->close();
    drop_closed_dialogs();
}

TEST(SettingsApp, OpeningWhileBusyShowsPleaseWait) {
    AppFixture f("settings_busy");
    ASSERT_TRUE(f.app->set_ui_state(core::BusyState::precheck_running, "precheck_start"));
    f.app->open_settings();
    EXPECT_EQ(open_dialog(), nullptr);
    // Exactly one message is expected; the ASSERT also guards the index below.
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].text, to_qt(f.app->tr("please_wait")));
}

}  // namespace
}  // namespace mq::test

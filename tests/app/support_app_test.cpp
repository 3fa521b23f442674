#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_fixture.h"
#include "app/tool_feature.h"
#include "core/debug_logger.h"
#include "core/folders.h"
#include "core/machine_identity.h"
#include "core/settings.h"
#include "plugins/zip_archive.h"
#include "qtbridge/qt_text.h"
#include "ui/main_window/app_menu.h"

namespace fs = std::filesystem;

namespace mq::test {
namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void trigger_support_pack(AppFixture& f) {
    const QString label = to_qt(f.app->tr("menu_support_pack"));
    for (QAction* action : f.app->window().menu().help_menu->actions())
        if (action->text().contains(label)) return action->trigger();
    ADD_FAILURE() << "no support pack entry in the help menu";
}

// The help menu's entry writes the pack where the user chose; cleaned, the report and the logs
// lose the user's traces, and the pack is logged.
TEST(SupportApp, MenuEntryWritesTheCleanedPack) {
    AppFixture f("support_pack");
    f.app->logger().info("Pfad " + f.home.root.string() + "/x.mkv von 192.168.7.9");
    const fs::path target = f.home.root / "pack.zip";
    f.dialogs.yes_no_answers = {false};  // clean
    f.dialogs.file_answers = {to_qt(target)};
    trigger_support_pack(f);
    ASSERT_EQ(f.dialogs.shown.back().kind, "info") << to_std(f.dialogs.shown.back().text);
    EXPECT_TRUE(f.dialogs.shown.back().text.contains(to_qt(target.string())));

    auto reader = plugins::ZipReader::open(target);
    ASSERT_TRUE(reader.ok());
    const auto& entries = reader->entries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "mq_support_info.txt");
    EXPECT_EQ(entries[1].name, "mq_system_info.log");
    bool runtime_log = false;
    for (const auto& e : entries) {
        ASSERT_TRUE(reader->extract_entry(e, f.home.root / "member").ok());
        const std::string text = read_all(f.home.root / "member");
        EXPECT_EQ(text.find("192.168.7.9"), std::string::npos) << e.name;
        EXPECT_EQ(text.find(f.home.root.string()), std::string::npos) << e.name;
        runtime_log |= e.name == "logs/runtime.log";
        if (e.name == "mq_support_info.txt") {
            EXPECT_NE(text.find("Benutzername, Hostname, IP/MAC und Pfade bereinigt"),
                      std::string::npos);
        }
        if (e.name == "mq_system_info.log") {
            EXPECT_NE(text.find("NETZWERK"), std::string::npos);
        }
    }
    EXPECT_TRUE(runtime_log);
    EXPECT_NE(read_all(f.app->logger().runtime_log()).find("PACK_CREATED"), std::string::npos);
}

// A pack that cannot be written keeps the previous file, leaves nothing beside it and shows an
// error instead of the success box; cancelling the file dialog writes nothing.
TEST(SupportApp, FailedOrCancelledPackKeepsThePreviousFile) {
    AppFixture f("support_pack_fail");
    f.app->logger().info("eine Zeile");
    const fs::path target = f.home.root / "out" / "pack.zip";
    fs::create_directories(target);  // a folder where the archive should go: the rename fails
    f.dialogs.yes_no_answers = {true};
    f.dialogs.file_answers = {to_qt(target)};
    trigger_support_pack(f);
    ASSERT_EQ(f.dialogs.shown.back().kind, "error");
    EXPECT_TRUE(fs::is_directory(target));
    for (const auto& entry : fs::directory_iterator(target.parent_path()))
        EXPECT_EQ(entry.path(), target);
    EXPECT_EQ(read_all(f.app->logger().runtime_log()).find("PACK_CREATED"), std::string::npos);

    const std::size_t shown = f.dialogs.shown.size();
    trigger_support_pack(f);  // answered yes, then cancelled
    EXPECT_EQ(f.dialogs.shown.size(), shown + 2);
    EXPECT_EQ(f.dialogs.shown.back().kind, "save_file");
}

// The protocol tab's buttons save the running protocol and the last action with CR LF line
// ends; an empty text only says so.
TEST(SupportApp, ProtocolButtonsSaveTheTexts) {
    AppFixture f("protocol_export");
    auto* full = f.app->window().findChild<QPushButton*>("save_full_log_button");
    auto* action = f.app->window().findChild<QPushButton*>("save_action_excerpt_button");
    ASSERT_NE(full, nullptr);
    ASSERT_NE(action, nullptr);
    f.app->app_log().clear_log();
    full->click();
    EXPECT_EQ(f.dialogs.shown.back().text, to_qt(f.app->tr("report_missing")));

    f.app->log("erste Zeile");
    f.app->log("zweite Zeile");
    const fs::path target = f.home.root / "protokoll.txt";
    std::ofstream(target) << "alt";
    f.dialogs.file_answers = {to_qt(target)};
    full->click();
    ASSERT_EQ(f.dialogs.shown.back().kind, "info");
    const std::string saved = read_all(target);
    EXPECT_NE(saved.find("erste Zeile\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("zweite Zeile"), std::string::npos);
    EXPECT_EQ(saved.find("alt"), std::string::npos);

    const fs::path blocked = f.home.root / "folder.txt";
    fs::create_directories(blocked);
    f.dialogs.file_answers = {to_qt(blocked)};
    full->click();
    EXPECT_EQ(f.dialogs.shown.back().kind, "error");
    EXPECT_TRUE(fs::is_directory(blocked));
}

// The start-up component check runs the storage cleanup with the stored block: three backups
// with keep 2 lose the oldest; switched off, nothing goes; a broken block is logged and the
// start goes on.
TEST(StartupCleanupApp, ComponentCheckRunsTheCleanup) {
    AppFixture f("startup_cleanup");
    const fs::path plugins = core::get_shared_plugins_dir();
    const auto backup = [&](int day, int age) {
        const fs::path folder = plugins / ("ffmpeg_backup_202612" + std::to_string(10 + day));
        fs::create_directories(folder);
        std::ofstream(folder / "ffmpeg") << "x";
        fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(age));
        return folder;
    };
    const fs::path oldest = backup(1, 30), middle = backup(2, 20), newest = backup(3, 10);
    auto& settings = f.app->settings().settings();

    settings["cleanup"] = {{"run_on_startup", false}};
    f.app->tools().perform_startup_component_check(nullptr);
    EXPECT_TRUE(fs::exists(oldest));

    settings["cleanup"] = {{"targets", {{"ffmpeg_backups", {{"keep_count", 2}}}}}};
    f.app->tools().perform_startup_component_check(nullptr);
    EXPECT_FALSE(fs::exists(oldest));
    EXPECT_TRUE(fs::exists(middle));
    EXPECT_TRUE(fs::exists(newest));
    const std::string log = read_all(f.app->logger().runtime_log());
    EXPECT_NE(log.find("Cleanup abgeschlossen: 1 Einträge entfernt"), std::string::npos) << log;

    settings["cleanup"] = "kaputt";
    f.app->tools().perform_startup_component_check(nullptr);
    EXPECT_NE(
        read_all(f.app->logger().runtime_log()).find("CleanupEngine beim Start fehlgeschlagen"),
        std::string::npos);
    EXPECT_TRUE(fs::exists(middle));
}

}  // namespace
}  // namespace mq::test

/*
 * Runs two one-time settings migrations on real files in a temporary folder: one switches a
 * disabled classifier back on, the other moves tool folders from the user's profile to a shared
 * place. Each has a flag in the settings file that keeps it from running again, so most tests look
 * at the flag together with the files and the log. The flag is set when the work is finished or
 * there is none to do, and left out when a later start should try again. A model has to load its
 * settings before it migrates, since the flag is read from there.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/settings.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace mq::core {
namespace {

// Collects what a model logs. The callbacks made by sink hold a pointer to this object, so it must
// outlive the model and must not be moved meanwhile.
struct RecordedLog {
    std::vector<std::string> lines;
    std::vector<std::string> exceptions;
    SettingsLog sink() {
        return SettingsLog{
            [this](std::string_view level, std::string_view message) {
                lines.push_back(std::string(level) + " " + std::string(message));
            },
            [this](std::string_view context) { exceptions.emplace_back(context); },
        };
    }
};

TEST(MagikaMigration, EnablesAnExplicitlyDisabledClassifierOnce) {
    struct Case {
        const char* sources;  // nullptr: no tool sources file
        const char* expected_sources;
        bool logs_change;
        bool flag_set;
    };
    // Only a literal false is switched to true. An absent key and the number 0 leave the file as
    // it is, yet the flag is set, as it is when there is no sources file at all. A file that
    // cannot be parsed is left alone without a flag, so the migration gets another chance once the
    // file is readable.
    const Case cases[] = {
        {R"({"modules": {"magika": {"enabled": false, "url": "ü"}}})",
         R"({"modules": {"magika": {"enabled": true, "url": "ü"}}})", true, true},
        {R"({"modules": {"magika": {"url": "x"}}})", R"({"modules": {"magika": {"url": "x"}}})",
         false, true},
        {R"({"modules": {"magika": {"enabled": 0}}})", R"({"modules": {"magika": {"enabled": 0}}})",
         false, true},
        {nullptr, nullptr, false, true},
        {"{not json", "{not json", false, false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        if (c.sources) tmp.write("module_sources.json", c.sources);
        RecordedLog log;
        SettingsModel model(tmp.path(), log.sink());
        model.load();
        model._migrate_magika_enabled_v147();
        const std::string label = c.sources ? c.sources : "(none)";
        if (c.expected_sources) {
            const std::string after = read_file(tmp / "module_sources.json");
            if (c.logs_change) {
                // A changed file is written anew with an indent of two and with "ü" as itself, not
                // as an escape. An unchanged file is compared with its exact input text below, so
                // rewriting it in another layout would fail.
                EXPECT_EQ(after, ordered_json::parse(c.expected_sources).dump(2, ' ', false))
                    << label;
            } else {
                EXPECT_EQ(after, c.expected_sources) << label;
            }
        }
        EXPECT_EQ(log.lines.size(), c.logs_change ? 1u : 0u) << label;
        if (c.logs_change) {
            EXPECT_EQ(log.lines[0], "INFO Magika auto-migration: enabled False -> True");
        }
        EXPECT_EQ(load_settings(model.settings_path()).contains("magika_module_migration_done"),
                  c.flag_set)
            << label;
        EXPECT_EQ(log.exceptions.size(), c.flag_set ? 0u : 1u) << label;
        if (!c.flag_set) {
            EXPECT_EQ(log.exceptions[0], "Fehler in _migrate_magika_enabled_v147");
        }
    }
}

TEST(MagikaMigration, DoesNothingOnceItsFlagIsSet) {
    TempDir tmp;
    tmp.write("module_sources.json", R"({"modules": {"magika": {"enabled": false}}})");
    tmp.write("mediqor_settings.json", R"({"magika_module_migration_done": true})");
    SettingsModel model(tmp.path());
    model.load();
    model._migrate_magika_enabled_v147();
    // Someone who disables the classifier again after the migration keeps that choice.
    EXPECT_EQ(read_file(tmp / "module_sources.json"),
              R"({"modules": {"magika": {"enabled": false}}})");
}

class ToolsMigration : public ::testing::Test {
protected:
    TempDir tmp;
    // Both paths are built from tmp and rely on being declared after it.
    fs::path user = tmp / "user";
    fs::path shared = tmp / "shared";
    RecordedLog log;

    void migrate(const fs::path& shared_dir) {
        // Every call builds and loads a new model, as a program start would, so the flag is taken
        // from disk and not from an earlier call's memory.
        SettingsModel model(user, log.sink());
        model.load();
        model._migrate_plugins_to_programdata_v148(shared_dir);
    }
    bool flag_written() const {
        // With no settings file the result is an empty object, and the default false then stands
        // for a flag not written.
        return load_settings(user / "mediqor_settings.json")
            .value("plugins_programdata_migration_done", false);
    }
};

TEST_F(ToolsMigration, MovesKeepsAndSkipsEntries) {
    tmp.write("user/tools/ffmpeg/ffmpeg.exe", "old");  // target holds files: old one deleted
    tmp.write("shared/ffmpeg/ffmpeg.exe", "new");
    tmp.write("user/tools/mediainfo/MediaInfo.exe", "mi");  // target empty folder: replaced
    fs::create_directories(shared / "mediainfo");
    tmp.write("user/tools/magika/magika.exe", "mg");  // no target: moved
    tmp.write("user/tools/notes.txt", "mine");        // target is a file: fails, stays
    tmp.write("shared/notes.txt", "theirs");

    migrate(shared);

    EXPECT_EQ(read_file(shared / "ffmpeg/ffmpeg.exe"), "new");
    EXPECT_FALSE(fs::exists(user / "tools/ffmpeg"));
    EXPECT_EQ(read_file(shared / "mediainfo/MediaInfo.exe"), "mi");
    EXPECT_EQ(read_file(shared / "magika/magika.exe"), "mg");
    EXPECT_EQ(read_file(user / "tools/notes.txt"), "mine");
    EXPECT_EQ(read_file(shared / "notes.txt"), "theirs");
    EXPECT_TRUE(fs::exists(user / "tools")) << "a folder that still holds entries stays";
    EXPECT_TRUE(flag_written()) << "the flag is set even when single entries failed";
    // One failed entry is recorded by name and does not stop the others from being moved.
    ASSERT_EQ(log.exceptions.size(), 1u);
    EXPECT_EQ(log.exceptions[0], "Plug-in-Migration fehlgeschlagen: notes.txt");
    ASSERT_EQ(log.lines.size(), 1u);
    // The moved names follow the folder listing's order, which the file system decides.
    const std::string& line = log.lines[0];
    EXPECT_EQ(line.rfind("INFO Plug-in-Migration v1.4.8 abgeschlossen — verschoben: [", 0), 0u)
        << line;
    EXPECT_NE(line.find("'magika'"), std::string::npos) << line;
    EXPECT_NE(line.find("'mediainfo'"), std::string::npos) << line;
    // ffmpeg counts as skipped although its old copy was deleted: the shared folder already held
    // files, so nothing was moved there.
    EXPECT_NE(line.find("], übersprungen: ['ffmpeg']"), std::string::npos) << line;
}

TEST_F(ToolsMigration, RemovesTheEmptiedUserFolderAndWritesKeineForEmptyLists) {
    tmp.write("user/tools/ffmpeg/ffmpeg.exe", "x");
    // The shared folder does not exist at this point; the migration creates it.
    migrate(shared);
    EXPECT_FALSE(fs::exists(user / "tools"));
    EXPECT_TRUE(fs::exists(shared / "ffmpeg/ffmpeg.exe"));
    ASSERT_EQ(log.lines.size(), 1u);
    // An empty list is written as the single entry 'keine' in place of a bare pair of brackets.
    EXPECT_EQ(log.lines[0],
              "INFO Plug-in-Migration v1.4.8 abgeschlossen — verschoben: ['ffmpeg'], übersprungen: "
              "['keine']");
}

TEST_F(ToolsMigration, SameFolderOnlySetsTheFlag) {
    tmp.write("user/tools/ffmpeg/ffmpeg.exe", "x");
    fs::create_directory_symlink(user, tmp / "link");
    // Three spellings of one folder: direct, through a link, and through "x/..", where x does not
    // exist. If one were taken for a different folder, its ffmpeg would look like a target that
    // already holds files, and the user's only copy would be deleted as the old one.
    for (const fs::path& same :
         {user / "tools", tmp / "link" / "tools", user / "x" / ".." / "tools"}) {
        // Drops the flag of the previous pass; otherwise the migration would return early and the
        // new spelling would not be tested.
        fs::remove(user / "mediqor_settings.json");
        migrate(same);
        EXPECT_EQ(read_file(user / "tools/ffmpeg/ffmpeg.exe"), "x") << same;
        EXPECT_TRUE(flag_written()) << same;
    }
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(log.exceptions.empty());
}

TEST_F(ToolsMigration, NoUserToolsFolderOnlySetsTheFlag) {
    migrate(shared);
    EXPECT_TRUE(flag_written());
    // With nothing to move, the target is not even created.
    EXPECT_FALSE(fs::exists(shared));
}

// A folder where creating a subfolder is refused for lack of rights. Root passes file
// permissions, so it gets a place in /sys, where the kernel refuses new folders.
fs::path refused_target(const TempDir& tmp) {
    if (geteuid() != 0) {
        fs::create_directories(tmp / "locked");
        // Read and execute let the folder be entered, but without write permission nothing can be
        // created in it.
        fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        return tmp / "locked" / "Mediqor" / "tools";
    }
    const fs::path target = "/sys/mq_migration_probe/tools";
    std::error_code ec;
    fs::create_directories(target, ec);
    // Only a refusal for lack of rights counts. Success or some other error, such as a read-only
    // file system, falls through to the empty path, which tells the caller to skip the test.
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
        return target;
    }
    return {};
}

TEST_F(ToolsMigration, UnwritableTargetDefersTheMigration) {
    const fs::path target = refused_target(tmp);
    if (target.empty()) GTEST_SKIP() << "no folder here refuses a new subfolder";
    tmp.write("user/tools/ffmpeg/ffmpeg.exe", "x");
    migrate(target);
    // Without the flag the move is tried again at a later start, and until then the tools stay
    // where the user has them. Lack of rights is an expected state, so it gives one warning and no
    // recorded exception.
    EXPECT_FALSE(flag_written());
    EXPECT_TRUE(fs::exists(user / "tools/ffmpeg/ffmpeg.exe"));
    EXPECT_TRUE(log.exceptions.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0],
              "WARNING Plug-in-Migration vertagt: ProgramData\\Mediqor\\tools nicht schreibbar. "
              "Plug-ins bleiben einstweilen im User-Profil.");
}

TEST_F(ToolsMigration, TargetThatCannotBeCreatedIsRecordedAndRetried) {
    tmp.write("user/tools/ffmpeg/ffmpeg.exe", "x");
    tmp.write("blocker", "a file where a folder should be");
    // A path below a regular file cannot be created whatever the rights are. This is handled as an
    // error and recorded as an exception, unlike the refused folder above, but it leaves the flag
    // unset in the same way.
    migrate(tmp / "blocker" / "tools");
    EXPECT_FALSE(flag_written());
    ASSERT_EQ(log.exceptions.size(), 1u);
    EXPECT_EQ(log.exceptions[0], "Fehler beim Anlegen des Migrationsziels");
}

}  // namespace
}  // namespace mq::core

/*
 * Tests the settings file from reading to writing, with a temporary folder for each case. The
 * model holds three layers: the raw JSON as read, the editable values that windows change, and the
 * effective numbers worked out from typed texts. Loading fills the values and replaces unusable
 * entries by defaults, while saving refreshes the numbers, builds a new record and swaps it in by
 * renaming a temporary file. Other tests break that path on purpose, with damaged content, a
 * failing rename, two writers at once or a worker reading meanwhile, and check that neither the
 * user's data nor a reader suffers.
 */
#include "core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace mq::core {
namespace {

TEST(Settings, SaveWritesTheRecordByteForByte) {
    TempDir tmp;
    SettingsModel model(tmp.path());
    // Starts from raw JSON that mixes an unknown key, an untidy "ON " and a flag given as 1 with
    // nested sections. The comparison with the saved file thus covers what is dropped, tidied and
    // carried over.
    model.settings() = ordered_json::parse(R"({
        "old_program_key": 1,
        "compact_mode": "ON ",
        "magika_module_migration_done": 1,
        "plugins_programdata_migration_done": true,
        "tester": {"first": "Zoë", "last": "李", "enrolled": true, "scores": [1, 2, 3], "extra": {}},
        "cleanup": {"ffmpeg_backups": {"enabled": true, "keep": 2},
                    "last_run": "2026-03-07T12:00:00", "targets": []}
    })");
    // A reference into the model, so the edits below take effect without being handed back. Blanks
    // around texts and empty fields are deliberate.
    SettingValues& v = model.values();
    v.language = "zh";
    v.ffmpeg = " C:/Werkzeuge/Prüfung/ffmpeg.exe ";
    v.ffprobe = "";
    v.ffplay = "tools/ffmpeg/ffplay.exe";
    v.mediainfo = "tools/mediainfo/MediaInfo.exe";
    v.magika = "   ";
    v.magika_enabled = false;
    v.strict_mode = true;
    v.confirm_replace = false;
    v.timeout = " 30 ";
    v.log_limit = "";
    v.default_cpu_mode = "High-Performance";
    v.design_mode = "plex";
    v.update_check_on_start = true;
    v.external_module_update_check_on_start = false;
    v.mediqor_update_check_on_start = true;
    v.network_source_policy = "block";
    v.preview_mode = "slideshow";

    ASSERT_TRUE(model.save_settings().ok());
    // A comparison of bytes also covers key order, indentation and the form of non-ASCII letters,
    // which comparing parsed JSON could let pass.
    EXPECT_EQ(read_file(model.settings_path()),
              read_file(fs::path(MQ_FIXTURES_DIR) / "settings" / "saved_settings.json"));
    EXPECT_FALSE(model.settings().contains("old_program_key"));
    // The typed " 30 " counts as 30, and the emptied log limit below falls back to 10000.
    EXPECT_EQ(model.timeout_seconds_value(), 30);
    EXPECT_EQ(model.log_limit_value(), 10000);
}

// Reads one field after loading a settings file with the given content.
struct ReadCase {
    const char* file;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // model as their argument.
    std::string (*field)(const SettingsModel&);
    const char* expected;
};

std::string yes_no(bool value) {
    return value ? "true" : "false";
}

TEST(Settings, DefaultsAndValidationOfEveryKey) {
    using M = const SettingsModel&;
    // Switches go by whether a value is empty, not by its meaning: 0, "", null and [] are false,
    // but the text "no" is true. Choices differ in tolerance: the CPU mode must match exactly, the
    // design mode may have blanks around it, and the network policy may also differ in case, so "
    // BLOCK " reads as "block". An unknown choice gives the default. The update check for external
    // modules follows the general one unless it has a key of its own.
    const ReadCase cases[] = {
        {"{}", [](M m) { return m.values().ffmpeg; }, "tools/ffmpeg/ffmpeg.exe"},
        {"{}", [](M m) { return m.values().ffprobe; }, "tools/ffmpeg/ffprobe.exe"},
        {"{}", [](M m) { return m.values().ffplay; }, "tools/ffmpeg/ffplay.exe"},
        {"{}", [](M m) { return m.values().mediainfo; }, "tools/mediainfo/MediaInfo.exe"},
        {"{}", [](M m) { return m.values().magika; }, "tools/magika/magika.exe"},
        {R"({"ffmpeg": "/opt/ff/ffmpeg"})", [](M m) { return m.values().ffmpeg; },
         "/opt/ff/ffmpeg"},
        {"{}", [](M m) { return yes_no(m.values().magika_enabled); }, "true"},
        {R"({"magika_enabled": 0})", [](M m) { return yes_no(m.values().magika_enabled); },
         "false"},
        {R"({"strict_mode": ""})", [](M m) { return yes_no(m.strict_mode_value()); }, "false"},
        {R"({"strict_mode": "no"})", [](M m) { return yes_no(m.values().strict_mode); }, "true"},
        {R"({"confirm_replace_on_new_file": null})",
         [](M m) { return yes_no(m.values().confirm_replace); }, "false"},
        {R"({"confirm_replace_on_new_file": []})",
         [](M m) { return yes_no(m.values().confirm_replace); }, "false"},
        {"{}", [](M m) { return yes_no(m.values().confirm_replace); }, "true"},
        {"{}",
         [](M m) { return m.values().timeout + "|" + std::to_string(m.timeout_seconds_value()); },
         "0|0"},
        {R"({"timeout": " 45 "})",
         [](M m) { return m.values().timeout + "|" + std::to_string(m.timeout_seconds_value()); },
         " 45 |45"},
        {R"({"timeout": "-5"})", [](M m) { return std::to_string(m.timeout_seconds_value()); },
         "0"},
        {R"({"timeout": 12})", [](M m) { return m.values().timeout; }, "12"},
        {"{}", [](M m) { return m.values().log_limit + "|" + std::to_string(m.log_limit_value()); },
         "10000|10000"},
        {R"({"log_limit": "viele"})", [](M m) { return std::to_string(m.log_limit_value()); },
         "10000"},
        {R"({"log_limit": "0"})", [](M m) { return std::to_string(m.log_limit_value()); }, "0"},
        {"{}", [](M m) { return m.values().default_cpu_mode; }, "Ausgeglichen"},
        {R"({"default_cpu_mode": "Schonend"})", [](M m) { return m.values().default_cpu_mode; },
         "Schonend"},
        {R"({"default_cpu_mode": "schonend"})", [](M m) { return m.values().default_cpu_mode; },
         "Ausgeglichen"},
        {R"({"default_cpu_mode": " Schonend"})", [](M m) { return m.values().default_cpu_mode; },
         "Ausgeglichen"},
        {"{}", [](M m) { return m.values().design_mode; }, "design_dark"},
        {R"({"design_mode": " plex "})", [](M m) { return m.values().design_mode; }, "plex"},
        {R"({"design_mode": "PLEX"})", [](M m) { return m.values().design_mode; }, "design_dark"},
        {"{}", [](M m) { return yes_no(m.values().update_check_on_start); }, "true"},
        {R"({"update_check_on_start": false})",
         [](M m) { return yes_no(m.values().external_module_update_check_on_start); }, "false"},
        {R"({"update_check_on_start": false, "external_module_update_check_on_start": true})",
         [](M m) { return yes_no(m.values().external_module_update_check_on_start); }, "true"},
        {"{}", [](M m) { return yes_no(m.values().mediqor_update_check_on_start); }, "true"},
        {"{}", [](M m) { return m.values().network_source_policy; }, "warn"},
        {R"({"network_source_policy": " BLOCK "})",
         [](M m) { return m.values().network_source_policy; }, "block"},
        {R"({"network_source_policy": ""})", [](M m) { return m.values().network_source_policy; },
         "warn"},
        {R"({"network_source_policy": "deny"})",
         [](M m) { return m.values().network_source_policy; }, "warn"},
        {"{}", [](M m) { return m.values().preview_mode; }, "auto"},
        {R"({"preview_mode": " poster"})", [](M m) { return m.values().preview_mode; }, "poster"},
        {R"({"preview_mode": "off"})", [](M m) { return m.values().preview_mode; }, "auto"},
        {R"({"preview_mode": null})", [](M m) { return m.values().preview_mode; }, "auto"},
        {"{}", [](M m) { return m.compact_mode(); }, "auto"},
        {R"({"compact_mode": "ON "})", [](M m) { return m.compact_mode(); }, "on"},
        {R"({"compact_mode": "ON "})", [](M m) { return yes_no(m.compact_layout(2000)); }, "true"},
        {R"({"compact_mode": "off"})", [](M m) { return yes_no(m.compact_layout(600)); }, "false"},
        {R"({"compact_mode": "x"})", [](M m) { return yes_no(m.compact_layout(820)); }, "true"},
        {"{}", [](M m) { return yes_no(m.compact_layout(821)); }, "false"},
        {"{}", [](M m) { return m.values().language; }, "de"},
        {R"({"language": "fr"})", [](M m) { return m.values().language; }, "fr"},
    };
    // A typed number is kept as text beside its effective value: " 45 " stays as typed and counts
    // as 45, while "-5" counts as 0. In automatic layout the compact form holds up to a width of
    // 820 and ends at 821; "on" and "off" ignore the width.
    for (const auto& c : cases) {
        TempDir tmp;
        tmp.write("mediqor_settings.json", c.file);
        SettingsModel model(tmp.path());
        model.load();
        EXPECT_EQ(c.field(model), c.expected) << c.file;
    }
}

TEST(Settings, AbsoluteDefaultToolPathInTheUserDataFolderReadsAsTheDefault) {
    TempDir tmp;
    tmp.write("tools/mediainfo/MediaInfo.exe", "x");
    // The first path takes a detour through "..", so it equals the default location only once it
    // is normalised. It then reads as the short relative form, whereas a path outside the default
    // location stays absolute.
    ordered_json file = {{"mediainfo", (tmp / "tools/../tools/mediainfo/MediaInfo.exe").string()},
                         {"magika", (tmp / "elsewhere/magika.exe").string()}};
    tmp.write("mediqor_settings.json", file.dump());
    SettingsModel model(tmp.path());
    model.load();
    EXPECT_EQ(model.values().mediainfo, "tools/mediainfo/MediaInfo.exe");
    EXPECT_EQ(model.values().magika, (tmp / "elsewhere/magika.exe").string());
}

TEST(Settings, ParseIntValue) {
    struct Case {
        const char* text;
        long long fallback;
        long long expected;
    };
    // Accepted are whole decimal numbers with at most one sign and white space around them. A
    // fraction, an exponent, a hex prefix, an inner blank or a second sign gives the fallback, and
    // so does the number of twenty nines, which does not fit into 64 bits. Most failing rows use a
    // fallback other than 0, so it cannot be mistaken for a parsed zero.
    const Case cases[] = {
        {"30", 0, 30},     {" 30 ", 0, 30}, {"-5", 0, -5},      {"+7", 0, 7},
        {"abc", 0, 0},     {"12.5", 0, 0},  {"", 10000, 10000}, {"1e3", 3, 3},
        {"+-5", 1, 1},     {"--5", 1, 1},   {"5 5", 2, 2},      {"99999999999999999999", 4, 4},
        {"\t42\n", 0, 42}, {"0x10", 9, 9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(_parse_int_value(c.text, c.fallback), c.expected) << "'" << c.text << "'";
    }
}

TEST(Settings, SaveKeepsTheTypedTextsAndRefreshesTheEffectiveValues) {
    struct Case {
        const char* timeout;
        const char* log_limit;
        const char* saved_timeout;
        long long effective_timeout;
        const char* saved_log_limit;
        long long effective_log_limit;
    };
    // The file gets the typed text with its outer blanks removed, even if it is no number, so the
    // user finds it again. Only the effective value is corrected: "abc" is saved as "abc" but
    // counts as 0, and "-1" is saved while the limit in force is 0. An empty text is saved as the
    // default.
    const Case cases[] = {
        {"abc", "", "abc", 0, "10000", 10000}, {" 30 ", "500", "30", 30, "500", 500},
        {"-5", "-1", "-5", 0, "-1", 0},        {"12.5", "x", "12.5", 0, "x", 10000},
        {"", " 0 ", "0", 0, "0", 0},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        SettingsModel model(tmp.path());
        model.values().timeout = c.timeout;
        model.values().log_limit = c.log_limit;
        ASSERT_TRUE(model.save_settings().ok());
        auto saved = load_settings(model.settings_path());
        EXPECT_EQ(saved["timeout"], c.saved_timeout) << c.timeout;
        EXPECT_EQ(model.timeout_seconds_value(), c.effective_timeout) << c.timeout;
        EXPECT_EQ(saved["log_limit"], c.saved_log_limit) << c.log_limit;
        EXPECT_EQ(model.log_limit_value(), c.effective_log_limit) << c.log_limit;
    }
}

TEST(Settings, AWorkersSnapshotStaysAsTakenWhileTheWindowsEditAndSave) {
    TempDir tmp;
    SettingsModel model(tmp.path());
    model.values().ffmpeg = "/opt/a/ffmpeg";
    model.values().timeout = "30";
    ASSERT_TRUE(model.save_settings().ok());
    std::atomic<bool> edits_done{false};
    std::atomic<int> changed_reads{0};
    // The snapshot is taken while the lambda is being created, on this thread and before the
    // worker starts. From then on the worker owns it and never touches the model that is edited
    // below.
    std::thread worker([settings = model.snapshot(), &edits_done, &changed_reads] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The body comes before the condition so that at least one read takes place even if the
        // edits finish first. The deadline keeps the worker from spinning for ever should
        // edits_done not be set.
        do {
            if (settings.values.ffmpeg != "/opt/a/ffmpeg" || settings.timeout_seconds != 30)
                ++changed_reads;
        } while (!edits_done && std::chrono::steady_clock::now() < deadline);
    });
    for (int i = 0; i < 200; ++i) {
        model.values().ffmpeg = "/opt/b/ffmpeg-" + std::to_string(i);
        model.values().timeout = std::to_string(i);
        EXPECT_TRUE(model.save_settings().ok());
    }
    edits_done = true;
    worker.join();
    EXPECT_EQ(changed_reads, 0);
    // The loop's last pass wrote 199, so a new snapshot shows the edits that the worker's older
    // one had to leave out.
    EXPECT_EQ(model.snapshot().timeout_seconds, 199);
    EXPECT_EQ(model.snapshot().values.ffmpeg, "/opt/b/ffmpeg-199");
}

TEST(Settings, RawWritesKeepUnknownKeysAndSaveDropsThem) {
    TempDir tmp;
    // Holds one key the program does not know, one section of the wrong type and one proper
    // section, which fare differently in the two kinds of writing below.
    tmp.write(
        "mediqor_settings.json",
        R"({"language": "en", "legacy_option": [1], "cleanup": "broken", "tester": {"a": 1}})");
    SettingsModel model(tmp.path());
    model.load();
    // There is no tools folder here, so the migration has nothing to move and just adds its flag
    // to the raw settings. Such a write must leave the keys it does not know in place.
    model._migrate_plugins_to_programdata_v148(tmp / "shared");
    auto after_raw = load_settings(model.settings_path());
    EXPECT_EQ(after_raw["legacy_option"], ordered_json::parse("[1]"));
    EXPECT_EQ(after_raw["plugins_programdata_migration_done"], true);

    ASSERT_TRUE(model.save_settings().ok());
    auto after_save = load_settings(model.settings_path());
    EXPECT_FALSE(after_save.contains("legacy_option"));
    // A section is carried over only when it is an object: the text "broken" goes, while the
    // tester object stays.
    EXPECT_FALSE(after_save.contains("cleanup"));
    EXPECT_EQ(after_save["tester"], ordered_json::parse(R"({"a": 1})"));
    EXPECT_EQ(after_save["language"], "en");
    EXPECT_EQ(after_save["plugins_programdata_migration_done"], true);
    // A flag that was never set is left out instead of being written as false, so the migration it
    // belongs to is still due.
    EXPECT_FALSE(after_save.contains("magika_module_migration_done"));
}

TEST(Settings, AnythingButAnObjectCountsAsEmpty) {
    // Valid JSON of another type, damaged JSON and an empty file all give an empty object, so
    // callers can look up keys without checking the type first.
    for (const char* content : {"[1, 2]", "\"text\"", "42", "{broken", ""}) {
        TempDir tmp;
        tmp.write("mediqor_settings.json", content);
        EXPECT_EQ(load_settings(tmp / "mediqor_settings.json"), ordered_json::object()) << content;
    }
    TempDir tmp;
    EXPECT_EQ(load_settings(tmp / "missing.json"), ordered_json::object());
}

// The user's keys of a file that cannot be read survive beside it before any default is written.
TEST(Settings, UnusableFileIsKeptAsBadCopyWithAWarning) {
    // The first content breaks off in the middle of an object; the second is valid JSON of the
    // wrong type. Both count as unusable and have to be kept.
    for (const char* content : {"{\"language\": \"en\", \"timeout\": \"5\",", "[1, 2]"}) {
        TempDir tmp;
        const fs::path file = tmp.write("mediqor_settings.json", content);
        std::vector<std::string> lines;
        SettingsModel model(
            tmp.path(),
            SettingsLog{[&](std::string_view level, std::string_view message) {
                            lines.push_back(std::string(level) + " " + std::string(message));
                        },
                        {}});
        model.load();
        EXPECT_EQ(model.settings(), ordered_json::object()) << content;
        EXPECT_EQ(read_file(tmp / "mediqor_settings.json.bad"), content);
        ASSERT_EQ(lines.size(), 1u) << content;
        EXPECT_EQ(lines[0].rfind("WARNING ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find("mediqor_settings.json.bad"), std::string::npos) << lines[0];
        ASSERT_TRUE(model.load_warning().has_value());

        // This is the first write after the failed load. The copy is compared once more
        // afterwards, because the defaults now stand where the user's content was.
        model.settle_language([] { return std::string("de"); });  // writes the defaults
        EXPECT_EQ(load_settings(file)["language"], "de");
        EXPECT_EQ(read_file(tmp / "mediqor_settings.json.bad"), content);
    }

    // A file that breaks again does not replace the first copy, which may hold the user's keys.
    {
        TempDir tmp;
        // Goes one round past the limit. Rounds 1 to 5 fill ".bad" and ".bad.2" to ".bad.5"; round
        // 6 finds no free name and overwrites the last one, so ".bad.5" ends with "{broken 6" and
        // the number of copies stays bounded.
        for (int n = 1; n <= MAX_BAD_SETTINGS_COPIES + 1; ++n) {
            tmp.write("mediqor_settings.json", "{broken " + std::to_string(n));
            // A new model for each round, as each program start would have.
            SettingsModel model(tmp.path());
            model.load();
        }
        EXPECT_EQ(read_file(tmp / "mediqor_settings.json.bad"), "{broken 1");
        EXPECT_EQ(read_file(tmp / "mediqor_settings.json.bad.2"), "{broken 2");
        EXPECT_EQ(read_file(tmp / "mediqor_settings.json.bad.5"), "{broken 6");
        EXPECT_FALSE(fs::exists(tmp / "mediqor_settings.json.bad.6"));
    }

    // A missing file is no problem: nothing kept, no warning.
    TempDir tmp;
    SettingsModel model(tmp.path());
    model.load();
    EXPECT_FALSE(model.load_warning().has_value());
    EXPECT_FALSE(fs::exists(tmp / "mediqor_settings.json.bad"));
}

// A settings file that is a link to the user's own copy: the link stays, the broken content is
// copied beside it and the defaults go into the linked file.
TEST(Settings, BrokenLinkedFileIsCopiedAndTheLinkKept) {
    TempDir tmp;
    const fs::path target = tmp.write("dotfiles/mediqor.json", "{broken");
    const fs::path link = tmp / "mediqor_settings.json";
    fs::create_symlink(target, link);
    SettingsModel model(tmp.path());
    model.load();
    EXPECT_EQ(read_file(tmp / "mediqor_settings.json.bad"), "{broken");
    // The copy has to be a file of its own. A second link to the same target would show the
    // defaults as soon as they were saved.
    EXPECT_FALSE(fs::is_symlink(tmp / "mediqor_settings.json.bad"));
    ASSERT_TRUE(model.save_settings().ok());
    // Renaming a temporary file over the link itself would replace it and cut the user's file off,
    // so the write has to go to the link's target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(load_settings(target)["language"], "de");
}

TEST(Settings, FailureBeforeTheRenameLeavesThePreviousFile) {
    TempDir tmp;
    const std::string previous = R"({"language": "en", "timeout": "5"})";
    tmp.write("mediqor_settings.json", previous);
    SettingsModel model(tmp.path());
    model.load();
    // The hook runs when the temporary file is complete and nothing has been replaced yet. Its
    // error stands for a failure at the last moment before the swap.
    model.file().set_before_rename_hook([](const fs::path& temporary, const fs::path&) -> Status {
        EXPECT_TRUE(fs::exists(temporary));
        return make_error("io", "disk pulled");
    });
    model.values().timeout = "60";
    Status saved = model.save_settings();
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(read_file(model.settings_path()), previous);
    EXPECT_EQ(model.timeout_seconds_value(), 60) << "effective values are refreshed first";
    EXPECT_EQ(model.settings()["timeout"], "5") << "in-memory settings stay as they were";
    // Counts the entries of the folder: the settings file has to be the only one.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(Settings, ConcurrentWritersNeverLeaveATornFile) {
    TempDir tmp;
    // Two models on one path, each with its own memory, so they can meet only at the file.
    SettingsModel first(tmp.path());
    SettingsModel second(tmp.path());
    first.values().language = "de";
    second.values().language = "zh";
    // Makes the second record about 20000 characters longer than the first, so that a half-written
    // or mixed file is unlikely to parse by chance.
    second.settings()["tester"] = {{"notes", std::string(20000, 'x')}};
    // Puts a complete file in place before the reader starts. A file not yet there also loads as
    // an empty object and would be counted as torn.
    ASSERT_TRUE(first.save_settings().ok());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            // Both writers store a language, so a complete record is never empty. An empty result
            // therefore means that the reader met content it could not parse.
            if (load_settings(first.settings_path()).empty()) ++torn;
        }
    });
    std::thread a([&] {
        for (int i = 0; i < 100; ++i) (void)first.save_settings();
    });
    std::thread b([&] {
        for (int i = 0; i < 100; ++i) (void)second.save_settings();
    });
    a.join();
    b.join();
    // Set only after both writers have ended, so the reader keeps looking during all 200 saves.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

TEST(Settings, FirstStartWritesLanguageAndMigrationFlags) {
    TempDir tmp;
    // The folder does not exist yet; the first write has to create it.
    SettingsModel model(tmp / "Mediqor");
    model.load();
    // The migrations run before the language is settled and each writes its flag to the file. The
    // language is then added to these raw settings, so the file ends with just three keys and not
    // with a full set of defaults.
    model._migrate_magika_enabled_v147();
    model._migrate_plugins_to_programdata_v148(tmp / "shared");
    int detections = 0;
    model.settle_language([&] {
        // Both starts share this counter. It stays at 1 because the second start finds a stored
        // language and does not ask for detection.
        ++detections;
        return std::string("en");
    });
    EXPECT_EQ(detections, 1);
    EXPECT_EQ(model.values().language, "en");
    auto file = load_settings(model.settings_path());
    EXPECT_EQ(file, ordered_json::parse(R"({"magika_module_migration_done": true,
        "plugins_programdata_migration_done": true, "language": "en"})"));

    // A second model on the same folder plays the next program start and knows only what is on
    // disk.
    SettingsModel again(tmp / "Mediqor");
    again.load();
    again.settle_language([&] {
        ++detections;
        return std::string("zh");
    });
    EXPECT_EQ(detections, 1);
    EXPECT_EQ(again.values().language, "en");
}

// A stored language that is not a text counts as none: the detected one takes its place, and its
// JSON form never becomes the language whose texts the buttons show.
TEST(Settings, LanguageOfTheWrongTypeFallsBackToTheDetectedOne) {
    // None of these is a JSON string. ["en"] holds a usable code, but it is not unpacked and
    // counts as no language like the rest.
    for (const char* stored : {R"({"x":1})", "[\"en\"]", "5", "true"}) {
        SCOPED_TRACE(stored);
        TempDir tmp;
        std::filesystem::create_directories(tmp / "Mediqor");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the model loads it.
        std::ofstream(tmp / "Mediqor" / "mediqor_settings.json")
            << R"({"language": )" << stored << "}";
        SettingsModel model(tmp / "Mediqor");
        model.load();
        model.settle_language([] { return std::string("zh"); });
        EXPECT_EQ(model.values().language, "zh");
        // The detected language also replaces the unusable entry on disk, so the next start finds
        // a proper text.
        EXPECT_EQ(load_settings(model.settings_path())["language"], "zh");
    }
}

}  // namespace
}  // namespace mq::core

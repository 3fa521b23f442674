/*
 * Tests the module manager: how it merges the sources file over its built-in table, picks its
 * folders, keeps the install record, writes its log and runs tools to read their version. The
 * fixture gives each test a fresh folder, and most tests write a file there, ask a manager and
 * compare the answer with the built-in defaults. Log lines and version runs take different routes
 * depending on whether a callback or a runtime is supplied, so both are exercised. The last test
 * covers the guard that admits one update check at a time.
 */
#include "plugins/module_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "platform/uuid.h"
#include "support/controller_fakes.h"

namespace mq::plugins {
namespace {

namespace fs = std::filesystem;

class ModuleManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A random name keeps parallel test processes from sharing a folder or deleting each
        // other's files.
        root_ = fs::temp_directory_path() / ("mq_modules_" + platform::random_uuid_hex());
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    static std::string read(const fs::path& path) {
        // Binary mode keeps line endings as they are, so file comparisons are exact to the byte.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // The runtime is null here, so managers made by this helper run version commands directly;
    // tests that need a runtime build their own manager.
    ModuleManager manager(ModuleLogCallback callback = {}) {
        return ModuleManager(root_, root_ / "plugins", nullptr, std::move(callback));
    }

    fs::path root_;
};

TEST_F(ModuleManagerTest, DefaultsAreWrittenWhenMissingInOrderAndFormat) {
    const fs::path path = ensure_default_module_sources(root_);
    EXPECT_EQ(path, root_ / "module_sources.json");
    EXPECT_TRUE(fs::is_directory(root_ / "tools" / "ffmpeg"));
    // Comparing the whole text, not the parsed JSON, also pins key order and whitespace.
    EXPECT_EQ(read(path), read(MQ_FIXTURES_DIR "/module_sources_default.json"));

    // An existing file is never touched, not even a damaged one.
    write(path, "{ not json");
    EXPECT_EQ(ensure_default_module_sources(root_), path);
    EXPECT_EQ(read(path), "{ not json");
}

TEST_F(ModuleManagerTest, FileIsMergedKeyByKeyOverTheBuiltInTable) {
    // This copy of the built-in modules is the base for every case: each case changes a fresh
    // copy, so no expectation carries over into the next one.
    const Json builtin = manager()._default_module_sources()["modules"];
    struct Case {
        std::string file;
        // States the expected difference from the built-in table. Setting download_timeout_seconds
        // to 90 must leave the other ffmpeg keys alone, while a list such as allowed_extensions is
        // replaced whole. An entry that is not an object ("off", 3, null) leaves the built-in
        // module unchanged, and an unknown module is added as written.
        std::function<void(Json&)> expect_change;  // applied to the built-in modules
    };
    const Case cases[] = {
        {R"({"modules": {"ffmpeg": {"download_timeout_seconds": 90}}})",
         [](Json& m) { m["ffmpeg"]["download_timeout_seconds"] = 90; }},
        {R"({"modules": {"ffmpeg": {"allowed_extensions": [".exe"]}}})",
         [](Json& m) { m["ffmpeg"]["allowed_extensions"] = Json::array({".exe"}); }},
        {R"({"modules": {"magika": {"enabled": false, "extra": 1}}})",
         [](Json& m) {
             m["magika"]["enabled"] = false;
             m["magika"]["extra"] = 1;
         }},
        {R"({"modules": {"ffmpeg": "off", "vlc": 3, "mediainfo": null}})", [](Json&) {}},
        {R"({"modules": {"custom": {"provider_name": "Own"}}, "other": true})",
         [](Json& m) {
             m["custom"] = Json{{"provider_name", "Own"}};
         }},
        {R"({"modules": ["ffmpeg"]})", [](Json&) {}},
        {R"([1, 2])", [](Json&) {}},
        {R"({})", [](Json&) {}},
    };
    for (const auto& c : cases) {
        write(root_ / "module_sources.json", c.file);
        Json expected = builtin;
        c.expect_change(expected);
        // A new manager is built for each case, after the file was rewritten. Only "modules" is
        // compared, so the extra top-level key "other" plays no part in the result.
        EXPECT_EQ(manager()._load_module_sources()["modules"], expected) << c.file;
    }
}

TEST_F(ModuleManagerTest, MergeKeepsBuiltInOrderAndAppendsNewKeys) {
    // The file deliberately lists things in the wrong order: "custom" before "ffmpeg", and "zz"
    // before "enabled". Known names must keep their built-in position, and new ones must move to
    // the end at both levels.
    write(root_ / "module_sources.json",
          R"({"modules": {"custom": {}, "ffmpeg": {"zz": 1, "enabled": false}}})");
    const Json modules = manager()._load_module_sources()["modules"];
    std::vector<std::string> names;
    for (const auto& [name, value] : modules.items()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"ffmpeg", "vlc", "mediainfo", "magika", "custom"}));
    EXPECT_EQ(modules["ffmpeg"].begin().key(), "enabled");
    EXPECT_EQ((--modules["ffmpeg"].end()).key(), "zz");
}

TEST_F(ModuleManagerTest, BrokenFileGivesBuiltInsAndLogsEveryAccess) {
    write(root_ / "module_sources.json", "{\"modules\": {");
    std::vector<std::string> lines;
    ModuleManager m = manager([&](const std::string& line) { lines.push_back(line); });
    // The sources are read twice in this test, here and through _get_ffmpeg_config below, and each
    // read logs the parse failure once. Fetching the defaults logs nothing, which gives exactly
    // two lines.
    EXPECT_EQ(m._load_module_sources(), m._default_module_sources());
    EXPECT_EQ(m._get_ffmpeg_config(), m._default_module_sources()["modules"]["ffmpeg"]);
    ASSERT_EQ(lines.size(), 2u);
    // Only the fixed start of the message is compared; rfind with position 0 works as a
    // starts-with test, leaving the parser's own wording open.
    EXPECT_EQ(lines[0].rfind("module_sources.json konnte nicht gelesen werden: ", 0), 0u);
    EXPECT_EQ(m.session_log(), lines);
}

TEST_F(ModuleManagerTest, ModuleConfigLookups) {
    write(root_ / "module_sources.json", R"({"modules": {"ffmpeg": {}}})");
    ModuleManager m = manager();
    // An unknown module yields an empty object, not an exception or null. The file names only
    // ffmpeg, so the mediainfo pattern below must come from the built-in table.
    EXPECT_EQ(m._get_module_config("nosuch"), Json::object());
    EXPECT_EQ(m._get_module_config("mediainfo")["asset_pattern"],
              "MediaInfo_CLI_*_Windows_x64.zip");
    EXPECT_EQ(m._get_ffmpeg_config()["expected_asset_name"], ModuleManager::ASSET_NAME);
    EXPECT_EQ(m.RELEASE_API, m._get_ffmpeg_config()["release_api_url"]);
    EXPECT_EQ(m.DIRECT_ASSET_URL, m._get_ffmpeg_config()["direct_download_url"]);
}

TEST_F(ModuleManagerTest, FoldersFollowTheArguments) {
    // The ".." is resolved in the path text: folder "a" is never created, yet the root comes out
    // as "b". The tools folder, by contrast, is created by the constructor.
    ModuleManager given(root_ / "a" / ".." / "b", root_ / "plugins");
    EXPECT_EQ(given.root_dir, root_ / "b");
    EXPECT_EQ(given.plugins_dir, root_ / "plugins");
    EXPECT_EQ(given.tools_dir, root_ / "plugins" / "ffmpeg");
    EXPECT_TRUE(fs::is_directory(given.tools_dir));

    ModuleManager only_root(root_);
    EXPECT_EQ(only_root.plugins_dir, root_ / "tools");

    ModuleManager program;
    EXPECT_EQ(program.root_dir, core::get_runtime_dir());
    EXPECT_EQ(program.plugins_dir, core::get_runtime_dir() / "tools");

    write(root_ / "blocked", "a file where the plug-in folder should be");
    // Construction has to create the ffmpeg folder below the plug-in folder, which is impossible
    // when a plain file stands there. The error is thrown to the caller, not logged.
    EXPECT_THROW(ModuleManager(root_, root_ / "blocked"), fs::filesystem_error);
}

TEST_F(ModuleManagerTest, InstallRecordRoundTripAndFailures) {
    std::vector<std::string> lines;
    ModuleManager m = manager([&](const std::string& line) { lines.push_back(line); });
    // With no record on disk the answer is an empty object, the same as for a record that is not
    // an object, such as the list "[1]" written further down.
    EXPECT_EQ(m._read_local_meta(), Json::object());

    const Json meta = {{"release_tag", "latest"},
                       {"published_at", nullptr},
                       {"asset_name", "ffmpeg.zip"},
                       {"installed_version", "7.1 – Straße"}};
    m._write_local_meta(meta);
    EXPECT_EQ(m._read_local_meta(), meta);
    EXPECT_NE(read(m._meta_path()).find("Straße"), std::string::npos);  // kept as it is
    EXPECT_EQ(lines.back(), "Installationsmetadaten gespeichert: " + m._meta_path().string());

    const fs::path escaped = root_ / "escaped.json";
    ASSERT_TRUE(write_meta_file(escaped, meta, true).ok());
    EXPECT_NE(read(escaped).find("Stra\\u00dfe"), std::string::npos);
    EXPECT_EQ(read_meta_file(escaped), meta);

    write(m._meta_path(), "[1]");
    EXPECT_EQ(m._read_local_meta(), Json::object());

    fs::remove(m._meta_path());
    fs::create_directory(m._meta_path());  // cannot be replaced by a file
    // The failed write returns normally and shows up only as a log line, so a caller cannot tell
    // from the call itself that the record was not saved.
    m._write_local_meta(meta);
    EXPECT_EQ(lines.back().rfind("Installationsmetadaten konnten nicht gespeichert werden: ", 0),
              0u);
}

TEST_F(ModuleManagerTest, OperationLogReachesCallbackOrRuntime) {
    const engine::DirectToolRunner runner;
    test::RecordingLog log;
    auto runtime = std::make_shared<ModuleRuntime>(runner, log);

    ModuleManager to_runtime(root_, {}, runtime);
    to_runtime._log("Schritt 1");
    // One exception is recorded twice: as an ordinary log line and in the error list. A plain _log
    // call reaches only the former.
    to_runtime._log_exception("Kontext", std::make_exception_ptr(std::runtime_error("kaputt")));
    EXPECT_EQ(log.snapshot_lines(),
              (std::vector<std::string>{"INFO module_manager: Schritt 1",
                                        "INFO module_manager: Kontext: kaputt"}));
    EXPECT_EQ(log.errors, std::vector<std::string>{"module_manager: Kontext: kaputt"});

    // The callback takes precedence; a throwing callback never breaks the operation.
    ModuleManager to_callback(root_, {}, runtime,
                              [](const std::string&) { throw std::runtime_error("sink down"); });
    EXPECT_NO_THROW(to_callback._log("Schritt 2"));
    // Still the two lines from the first manager: even though the callback threw, the runtime does
    // not receive the line as a fallback. The session log keeps it all the same.
    EXPECT_EQ(log.snapshot_lines().size(), 2u);
    EXPECT_EQ(to_callback.session_log(), std::vector<std::string>{"Schritt 2"});
    to_callback._clear_session_log();
    EXPECT_TRUE(to_callback.session_log().empty());
}

TEST_F(ModuleManagerTest, VersionRunDirectOrThroughTheRuntime) {
    const std::string tool = MQ_FAKES_DIR "/version_tool.sh";
    ModuleManager direct = manager();
    auto out = direct._run_version_command({tool, "-version"}, "ffmpeg_manager.version.ffmpeg");
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(*out, "fake version 1.2\nnote on stderr\n");  // stderr merged in
    EXPECT_FALSE(direct._run_version_command({root_ / "missing"}, "x").ok());

    // A runner that records what it was asked and runs the tool directly.
    struct Recording final : engine::ToolRunner {
        // Keeps a copy of the request before passing it on, so the test can check purpose, timeout
        // and options while the tool still really runs.
        Result<engine::ToolOutput> run(const engine::ToolRequest& request) const override {
            seen = request;
            return engine::DirectToolRunner().run(request);
        }
        // Mutable because run is const in the interface but has to store the request.
        mutable engine::ToolRequest seen;
    } recording;
    test::RecordingLog log;
    auto runtime = std::make_shared<ModuleRuntime>(recording, log);
    ModuleManager logged(root_, {}, runtime);
    out = logged._run_version_command({tool, "-version"}, "ffmpeg_manager.version.ffprobe");
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(*out, "fake version 1.2\n");  // only standard output is read
    EXPECT_EQ(recording.seen.purpose, "ffmpeg_manager.version.ffprobe");
    EXPECT_EQ(recording.seen.timeout, std::chrono::seconds(10));
    EXPECT_TRUE(recording.seen.options.no_console);
}

TEST_F(ModuleManagerTest, DebugRuntimeReceivesLogLinesAndVersionRuns) {
    core::MediqorRuntime debug(root_ / "user");
    ModuleManager m(root_, {}, module_runtime_of(debug));
    m._log("Prüfe Module");
    m._log_exception("Kontext", std::make_exception_ptr(std::runtime_error("kaputt")));
    auto out =
        m._run_version_command({MQ_FAKES_DIR "/version_tool.sh"}, "ffmpeg_manager.version.ffmpeg");
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_EQ(*out, "fake version 1.2\n");
    // A program that cannot be started comes back as a failed result through this runtime too, not
    // as an exception.
    EXPECT_FALSE(m._run_version_command({(root_ / "missing").string()}, "x").ok());

    const std::string runtime_log = read(debug.logger.runtime_log());
    EXPECT_NE(runtime_log.find("module_manager: Prüfe Module"), std::string::npos);
    EXPECT_NE(read(debug.logger.exception_log()).find("module_manager: Kontext"),
              std::string::npos);
    EXPECT_NE(read(debug.logger.subprocess_log()).find("END ffmpeg_manager.version.ffmpeg"),
              std::string::npos);
}

TEST(UpdateCheckGuard, OneCheckAtATimeAcrossThreads) {
    // Held in an optional so that reset can release the guard in the middle of the test.
    std::optional<UpdateCheckGuard> first(std::in_place);
    ASSERT_TRUE(first->held());
    bool other_held = true;
    // The second attempt comes from another thread while this one holds the guard. The temporary
    // lives only until the end of the statement, so even a successful attempt leaves nothing held,
    // and join makes other_held ready to read.
    std::thread([&] { other_held = UpdateCheckGuard().held(); }).join();
    EXPECT_FALSE(other_held);
    first.reset();
    std::thread([&] { other_held = UpdateCheckGuard().held(); }).join();
    EXPECT_TRUE(other_held);
}

}  // namespace
}  // namespace mq::plugins

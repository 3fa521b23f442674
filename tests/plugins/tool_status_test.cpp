/*
 * Checks how configured tool paths are resolved to files, how versions are read from tool output,
 * and how both end up in the module report with its rows, message and offered action. Small shell
 * scripts play the tools, either in the shared folder, which the manager may update, or in
 * root/bin, which acts as the system search path. Release lookups go to the local HTTPS server,
 * whose recorded requests also show when no lookup may happen. Apart from the last test, the
 * expected interface texts are keys in brackets, so wording and language do not matter.
 */
#include "plugins/tool_status.h"

#include <gtest/gtest.h>

#include "core/texts.h"
#include "plugins/update_errors.h"
#include "support/app_log_fakes.h"
#include "support/controller_fakes.h"
#include "support/tool_status_fakes.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::plugins::Json;
using mq::plugins::ModuleManager;
using mq::plugins::ModuleRowState;
using mq::plugins::ToolContext;
using mq::plugins::ToolPaths;
using mq::plugins::ToolStatus;
using mq::testing::fake_tool;
using mq::testing::kFfmpegRelease;
using mq::testing::kKvexBanner;
using mq::testing::kMiRelease;
using mq::testing::write_file;

namespace {

class ToolStatusTest : public ::testing::Test, protected mq::testing::ToolFixture {
protected:
    ToolContext context() { return tool_context(texts, managers, protocol); }

    // Tools in the shared tool folders, answering like kvex builds and MediaInfo.
    void install_all(bool magika = false) {
        // The banner starts with the six letters "ffmpeg", which are replaced by the tool's own
        // name: ffprobe answers "ffprobe version N-1-gkvex x".
        for (const char* tool : {"ffmpeg", "ffprobe", "ffplay"})
            write_file(shared() / "ffmpeg" / tool,
                       fake_tool(std::string(kKvexBanner).replace(0, 6, tool)), true);
        write_file(shared() / "mediainfo" / "mediainfo", fake_tool("MediaInfoLib - v25.04"), true);
        if (magika) write_file(shared() / "magika" / "magika", fake_tool("magika 1.1.0"), true);
    }

    // Names the required binaries without .exe, matching the files install_all() writes. Without
    // this configuration the built-in entries apply, which offer no source for this platform.
    void linux_sources(bool magika_enabled) {
        configure(
            Json{{"ffmpeg", {{"required_binaries", {"ffmpeg", "ffprobe"}}}},
                 {"mediainfo", {{"required_binaries", {"mediainfo"}}}},
                 {"magika", {{"enabled", magika_enabled}, {"required_binaries", {"magika"}}}}});
    }

    // The defaults carry Windows file names on purpose, so resolving them here depends on dropping
    // .exe and looking in the shared folder.
    static ToolPaths default_paths() {
        return {"tools/ffmpeg/ffmpeg.exe", "tools/ffmpeg/ffprobe.exe",
                "tools/mediainfo/MediaInfo.exe", "tools/magika/magika.exe"};
    }

    mq::test::BracketedKeyTexts texts;
    // Needs root and endpoints, which belong to the base class and are therefore complete before
    // this member is built.
    mq::test::RecordingModuleManagers managers{root.path(), shared(), endpoints};
    mq::test::RecordingProtocolLog protocol;
    const mq::engine::DirectToolRunner runner;
};

TEST_F(ToolStatusTest, ResolutionOrderAndPlatformNames) {
    // Created before the files are written, so the lookup has to examine the disk at each call.
    ToolStatus status(context(), runner);
    write_file(shared() / "ffmpeg" / "ffmpeg", "x", true);
    write_file(root / "bin" / "ffprobe", "#!/bin/sh\n", true);
    write_file(root / "bin" / "mediainfo", "#!/bin/sh\n", false);  // not executable: not found
    write_file(root / "custom" / "ffmpeg.exe", "x", true);
    // An existing folder is accepted as a configured value as well; the "folder" case depends on
    // it.
    fs::create_directories(root / "folder");
    // A path that exists below the root wins as it stands, as custom/ffmpeg.exe does with its
    // .exe. Values like tools/ffmpeg/ffmpeg.exe or ffmpeg.exe lead to the shared folder, with .exe
    // dropped. What is not found there is searched by its bare name in root/bin, so
    // nowhere/ffprobe still finds bin/ffprobe. The first two ways give canonical paths; a search
    // hit keeps the folder as it was listed.
    struct Case {
        std::string configured;
        std::optional<fs::path> expected;
    } cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"tools/ffmpeg/ffmpeg.exe", fs::canonical(shared() / "ffmpeg" / "ffmpeg")},
        {"ffmpeg.exe", fs::canonical(shared() / "ffmpeg" / "ffmpeg")},
        {"custom/ffmpeg.exe", fs::canonical(root / "custom" / "ffmpeg.exe")},
        {(root / "custom" / "ffmpeg.exe").string(), fs::canonical(root / "custom" / "ffmpeg.exe")},
        {"folder", fs::canonical(root / "folder")},
        {"ffprobe", root / "bin" / "ffprobe"},
        {"ffprobe.exe", root / "bin" / "ffprobe"},
        {"mediainfo", std::nullopt},
        {"tools/ffmpeg/ffprobe.exe", root / "bin" / "ffprobe"},
        {"nowhere/ffprobe", root / "bin" / "ffprobe"},
        {"nowhere/mytool", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = status._resolve_executable(c.configured);
        EXPECT_EQ(got, c.expected ? std::optional<std::string>(c.expected->string()) : std::nullopt)
            << c.configured;
    }
}

TEST_F(ToolStatusTest, RelativeValueNeverResolvesAgainstTheCurrentFolder) {
    fs::path before = fs::current_path();
    // Both files are executable and would be found if the current folder took part in the lookup,
    // once as a nested path and once by bare name.
    write_file(root / "cwd" / "planted" / "ffmpeg", "#!/bin/sh\n", true);
    write_file(root / "cwd" / "ffprobe", "#!/bin/sh\n", true);
    auto c = context();
    // Two ways to name the current folder in a search path: the dot, and the empty entry after the
    // colon.
    c.path_variable = ".:";
    fs::current_path(root / "cwd");
    auto nested = ToolStatus(c, runner)._resolve_executable("planted/ffmpeg");
    auto bare = ToolStatus(c, runner)._resolve_executable("ffprobe");
    // The current folder belongs to the whole process, so it is restored before the results are
    // checked and before root is deleted.
    fs::current_path(before);
    EXPECT_FALSE(nested);
    EXPECT_FALSE(bare);
}

TEST_F(ToolStatusTest, BinaryVersionFromRealToolsAndFirstLineOnly) {
    ToolStatus status(context(), runner);
    for (const char* kind : {"ffmpeg", "ffprobe"}) {
        std::string path = std::string("/usr/bin/") + kind;
        // Real tools are tested only where they are installed; elsewhere the scripts below have to
        // do.
        if (!fs::exists(path)) continue;
        auto version = status._read_binary_version(path, kind);
        ASSERT_TRUE(version) << kind;
        EXPECT_FALSE(version->empty());
    }
    // The version stands on the second line of the output and must not be picked up.
    write_file(root / "late", "#!/bin/sh\necho hello\necho 'ffmpeg version 7.0'\n", true);
    EXPECT_FALSE(status._read_binary_version((root / "late").string(), "ffmpeg"));
    // Case and the number of blanks do not matter, and the version ends at the next blank, which
    // leaves "7.0-x".
    write_file(root / "upper", fake_tool("FFMPEG VERSION  7.0-x rest"), true);
    EXPECT_EQ(status._read_binary_version((root / "upper").string(), "ffmpeg"), "7.0-x");
    EXPECT_FALSE(status._read_binary_version(std::nullopt, "ffmpeg"));
    EXPECT_FALSE(status._read_binary_version((root / "absent").string(), "ffmpeg"));
    // Three of the calls above give no version, yet exactly one of them may count as an error in
    // the log.
    EXPECT_EQ(protocol.error_contexts(),
              std::vector<std::string>{"Fehler beim Lesen der Version von ffmpeg"});
}

TEST_F(ToolStatusTest, LocalViewTable) {
    struct Case {
        const char* name;
        bool install, drop_mediainfo, linux_config, magika_enabled;
        const char* message;
        const char* action;
        bool can_install, can_check;
    } cases[] = {
        {"complete", true, false, true, true, "[settings_local_component_check]", "none", false,
         true},
        {"mediainfo missing", true, true, true, false, "[external_modules_missing_ready]",
         "download", true, false},
        {"no source for this platform", true, true, false, false,
         "[modules_missing_install_packages]", "none", false, false},
    };
    for (const auto& c : cases) {
        // Each case starts without tools and without a configuration, so nothing carries over from
        // the one before.
        fs::remove_all(shared());
        fs::remove(root / "module_sources.json");
        if (c.install) install_all();
        if (c.drop_mediainfo) fs::remove_all(shared() / "mediainfo");
        if (c.linux_config) linux_sources(c.magika_enabled);
        auto report = ToolStatus(context(), runner).inspect_modules(default_paths(), false);
        EXPECT_EQ(report.message, c.message) << c.name;
        EXPECT_EQ(report.action, c.action) << c.name;
        EXPECT_EQ(report.can_install, c.can_install) << c.name;
        EXPECT_EQ(report.can_check_updates, c.can_check) << c.name;
        // The local view asks no server, so it cannot offer an update.
        EXPECT_FALSE(report.can_update);
        EXPECT_EQ(report.error_kind, "none");
        // The magika row disappears only when a written configuration disables it; without a
        // configuration the built-in entry keeps it.
        EXPECT_EQ(report.row("magika") != nullptr, !c.linux_config || c.magika_enabled) << c.name;
        // The vlc row has a fixed place and state in all cases, whatever is installed.
        ASSERT_EQ(report.rows.at(2).first, "vlc");
        EXPECT_EQ(report.rows.at(2).second.state, ModuleRowState::planned);
        if (c.drop_mediainfo) {
            EXPECT_EQ(report.row("mediainfo")->text, "[not_installed]");
            EXPECT_EQ(report.row("mediainfo")->state, ModuleRowState::missing);
            EXPECT_EQ(report.row("mediainfo")->hint, "[module_install_package_hint]");
        }
        // install_all() leaves magika out here, yet the first case still counts as complete: a
        // missing optional tool changes neither message nor action.
        if (auto* magika = report.row("magika")) {
            EXPECT_FALSE(magika->installed) << "magika stays optional";
        }
    }
}

TEST_F(ToolStatusTest, RemoteViewWithFailedLookupKeepsRowsAndReportsTheErrorKind) {
    install_all(true);
    linux_sources(true);
    mq::testing::TestResponse failure;
    failure.status = 500;
    failure.reason = "Internal Server Error";
    // Only the ffmpeg lookup is given a server error. The rows still have to show what is
    // installed locally, with the versions read from the tools.
    server.set(kFfmpegRelease, failure);
    auto report = ToolStatus(context(), runner).inspect_modules(default_paths(), true);
    EXPECT_EQ(report.error_kind, "network");
    EXPECT_EQ(report.message, "[module_source_unreachable_short]");
    EXPECT_EQ(report.action, "none");
    EXPECT_EQ(report.row("ffmpeg")->text, "[module_current]");
    EXPECT_EQ(report.row("ffprobe")->text, "[module_current]");
    EXPECT_EQ(report.row("mediainfo")->text, "[module_installed]");
    EXPECT_EQ(report.row("magika")->text, "[module_installed]");
    // The version is the word after "version" in the banner; for MediaInfo the leading v is
    // dropped, so v25.04 becomes 25.04.
    EXPECT_EQ(report.row("ffmpeg")->version, "N-1-gkvex");
    EXPECT_EQ(report.row("mediainfo")->version, "25.04");
    EXPECT_EQ(report.row("magika")->version, "1.1.0");
    // The server would also record a request for a path it has no route for, so this proves that
    // MediaInfo was not looked up after the failure.
    for (const auto& r : server.requests()) EXPECT_NE(r.path, kMiRelease);
}

TEST_F(ToolStatusTest, RemoteViewOffersTheMediaInfoUpdate) {
    install_all();
    linux_sources(false);
    // The stored tags are what the releases are compared with: ffmpeg has t1 on both sides and is
    // current, while MediaInfo has v25.04 against v25.05 and gets the update.
    write_file(shared() / "ffmpeg" / "mq_meta.json", Json{{"release_tag", "t1"}}.dump());
    write_file(shared() / "mediainfo" / "mq_meta.json", Json{{"release_tag", "v25.04"}}.dump());
    server.set_body(kFfmpegRelease, Json{{"tag_name", "t1"}, {"assets", Json::array()}}.dump());
    server.set_body(kMiRelease, Json{{"tag_name", "v25.05"}}.dump());
    auto report = ToolStatus(context(), runner).inspect_modules(default_paths(), true);
    EXPECT_EQ(report.message, "[status_modules_current]");
    EXPECT_EQ(report.action, "update");
    EXPECT_TRUE(report.can_update);
    EXPECT_FALSE(report.can_install);
    EXPECT_EQ(report.row("mediainfo")->state, ModuleRowState::update_available);
    EXPECT_EQ(report.row("ffmpeg")->text, "[module_current]");
}

TEST_F(ToolStatusTest, RemoteViewWhileAnotherCheckRuns) {
    install_all();
    linux_sources(false);
    // Marks a check as running for as long as it lives, so it must stay in scope during the call
    // below.
    mq::plugins::UpdateCheckGuard running;
    auto report = ToolStatus(context(), runner).inspect_modules(default_paths(), true);
    EXPECT_EQ(report.message, "[update_check_running]");
    EXPECT_TRUE(report.can_check_updates);
    EXPECT_EQ(report.action, "none");
    // The running check has to be noticed before the first request, not after the lookups.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ToolStatusTest, SystemToolsAreShownButNeverUpdated) {
    // These tools exist only in root/bin, and the shared folder stays empty. The bare names in
    // paths below therefore resolve through the search path, which makes them system tools.
    write_file(root / "bin" / "ffmpeg", fake_tool("ffmpeg version 5.1.8-0+deb12u1 x"), true);
    write_file(root / "bin" / "ffprobe", fake_tool("ffprobe version 5.1.8-0+deb12u1 x"), true);
    write_file(root / "bin" / "mediainfo", fake_tool("MediaInfoLib - v23.04"), true);
    linux_sources(false);
    ToolPaths paths{"ffmpeg", "ffprobe", "mediainfo", "magika"};
    auto report = ToolStatus(context(), runner).inspect_modules(paths, true);
    EXPECT_TRUE(report.row("ffmpeg")->system_managed);
    EXPECT_EQ(report.row("ffmpeg")->version, "5.1.8-0+deb12u1");
    EXPECT_EQ(report.row("mediainfo")->version, "23.04");
    EXPECT_EQ(report.action, "none");
    EXPECT_FALSE(report.can_update);
    EXPECT_FALSE(report.can_install);
    EXPECT_EQ(report.message, "[settings_remote_check_finished]");
    // Tools managed by the system cannot be updated from here, so even the remote view must not
    // ask for releases.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ToolStatusTest, ManagerSentencesTranslateByExactMatch) {
    ToolStatus status(context(), runner);
    // Blanks around the sentence are ignored, but case counts: the lower-case sentence further
    // down matches nothing and comes back unchanged.
    EXPECT_EQ(status._translate_manager_status_text(" Update empfohlen "),
              "[status_update_available]");
    EXPECT_EQ(status._translate_manager_status_text("Plug-ins fehlen"), "[status_modules_missing]");
    EXPECT_EQ(status._translate_manager_status_text("plug-ins fehlen"), "plug-ins fehlen");
}

}  // namespace

namespace {

TEST(ToolContextOfTheApplication, ManagersLogToTheProtocolWithPrefix) {
    mq::testing::ScratchDir dir("context");
    // Real texts in German here, in place of the bracketed keys, so the last check sees the
    // sentence a user would read.
    mq::core::Texts texts(mq::core::_apply_ui_string_overrides(mq::core::FALLBACK_STRINGS()));
    texts.set_language("de");
    mq::test::RecordingProtocolLog protocol;
    const mq::plugins::ProtocolModuleManagers managers(dir.path(), dir / "shared", nullptr,
                                                       protocol);
    const mq::engine::DirectToolRunner runner;
    ToolStatus status({.user_data_dir = dir.path(),
                       .shared_plugins_dir = dir / "shared",
                       .texts = texts,
                       .managers = managers,
                       .log = protocol},
                      runner);
    ModuleManager manager = status._get_module_manager();
    EXPECT_EQ(manager.plugins_dir, dir / "shared");
    manager._log("Archiv wird entpackt");
    // The whole list is compared, so the prefix must be there and creating the manager must not
    // have logged a line of its own.
    EXPECT_EQ(protocol.lines(), std::vector<std::string>{"Modul-Manager: Archiv wird entpackt"});
    // Neither paths nor tools are given, so the ffmpeg row has to report the tool as not
    // installed.
    EXPECT_EQ(status.inspect_modules({}, false).row("ffmpeg")->text, "nicht installiert");
}

}  // namespace

/*
 * Tests the module update worker from request to outcome, against a local server that hands out
 * fake tool archives. The fixture sets up tool sources and server answers, and the worker then
 * reports back through hooks that record path changes and exceptions. The checks look at the
 * outcome, the recorded paths, the server's request list and the files on disk, covering partial
 * failure, sources for another platform and tools the system already manages. Two plain tests
 * cover the progress bar values and the status text fallback.
 */
#include "plugins/module_update_worker.h"

#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/texts.h"
#include "engine/tool_runner.h"
#include "support/app_log_fakes.h"
#include "support/tool_status_fakes.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::plugins::Json;
using mq::plugins::ModuleManager;
using mq::plugins::ModuleUpdateHooks;
using mq::plugins::ModuleUpdateRequest;
using mq::plugins::ToolContext;
using mq::plugins::ToolStatus;
using mq::testing::fake_tool;
using mq::testing::kFfmpegRelease;
using mq::testing::kMiRelease;
using mq::testing::write_file;
using mq::testing::zip_bytes;

namespace {

mq::core::Catalogs catalogs() {
    return mq::core::build_active_strings({fs::path(MQ_SOURCE_DIR) / "languages"});
}

// The members below are built from root, shared() and endpoints. This works because the
// ToolFixture base is constructed before any member of this class.
class ModuleUpdateWorkerTest : public ::testing::Test, protected mq::testing::ToolFixture {
protected:
    ToolContext context() { return tool_context(texts, managers, protocol); }

    // Replaces the Windows file names with ones that can be installed here. Magika is switched
    // off, which leaves ffmpeg and mediainfo as the only tools for the worker to handle.
    void linux_sources() {
        configure(Json{{"ffmpeg",
                        {{"expected_asset_name", "ffmpeg-linux.zip"},
                         {"direct_download_url", server.url("/direct/ffmpeg-linux.zip")},
                         {"allowed_extensions", Json::array()},
                         {"required_binaries", {"ffmpeg", "ffprobe"}}}},
                       {"mediainfo",
                        {{"release_api_url", server.url(kMiRelease)},
                         {"direct_download_url", server.url("/direct/mi.zip")},
                         {"asset_pattern", "MediaInfo_CLI_*_Lnx.zip"},
                         {"required_binaries", {"mediainfo"}}}},
                       {"magika", {{"enabled", false}}}});
    }

    // Serves a release whose asset name fits the pattern MediaInfo_CLI_*_Lnx.zip, together with
    // the archive it points to. Without this call the server has no MediaInfo release prepared by
    // the test.
    void publish_mediainfo() {
        server.set_body(kMiRelease, Json{{"tag_name", "v25.04"},
                                         {"assets",
                                          {{{"name", "MediaInfo_CLI_25.04_Lnx.zip"},
                                            {"browser_download_url", server.url("/rel/mi.zip")}}}}}
                                        .dump());
        server.set_body("/rel/mi.zip",
                        zip_bytes({{"mediainfo", fake_tool("MediaInfoLib - v25.04")}}));
    }

    // The hooks write into members of the fixture through this, so they must not be called after
    // the test has ended.
    ModuleUpdateHooks hooks() {
        ModuleUpdateHooks h;
        h.set_tool_path = [this](const std::string& setting, const std::string& value) {
            paths_set.emplace_back(setting, value);
        };
        h.log_exception = [this](const std::string& context, std::exception_ptr) {
            exceptions.push_back(context);
        };
        return h;
    }

    static ModuleUpdateRequest request() {
        ModuleUpdateRequest r;
        r.paths = {"tools/ffmpeg/ffmpeg.exe", "tools/ffmpeg/ffprobe.exe",
                   "tools/mediainfo/MediaInfo.exe", "tools/magika/magika.exe"};
        return r;
    }

    mq::core::Texts texts{catalogs()};
    mq::test::RecordingModuleManagers managers{root.path(), shared(), endpoints};
    mq::test::RecordingProtocolLog protocol;
    const mq::engine::DirectToolRunner runner;
    std::vector<std::pair<std::string, std::string>> paths_set;
    std::vector<std::string> exceptions;
};

TEST(ModuleUpdateBar, StatusKeysAndDownloadShare) {
    using mq::plugins::update_status_bar_value;
    EXPECT_EQ(update_status_bar_value("update_stage_download_modules"), 10);
    EXPECT_EQ(update_status_bar_value("update_prepare_download"), 14);
    EXPECT_EQ(update_status_bar_value("update_validate_files"), 42);
    EXPECT_EQ(update_status_bar_value("update_extract_archive"), 68);
    EXPECT_EQ(update_status_bar_value("update_create_backup"), 78);
    EXPECT_EQ(update_status_bar_value("update_validate_runtime_files"), 90);
    EXPECT_EQ(update_status_bar_value("update_stage_completed"), 96);
    EXPECT_EQ(update_status_bar_value("update_download_complete"), std::nullopt);
    using mq::plugins::update_download_bar_value;
    // The download fills the stretch from 10 to 40: half of it gives 10 + 15 = 25. More bytes than
    // announced stay at 40, and an unknown total of 0 stays at 10 instead of dividing by zero.
    EXPECT_EQ(update_download_bar_value(0, 100), 10);
    EXPECT_EQ(update_download_bar_value(50, 100), 25);
    EXPECT_EQ(update_download_bar_value(100, 100), 40);
    EXPECT_EQ(update_download_bar_value(300, 100), 40);
    EXPECT_EQ(update_download_bar_value(5000, 0), 10);
}

TEST(ModuleUpdateStatusText, KeyWithoutTextShowsRunning) {
    mq::core::Texts texts{catalogs()};
    EXPECT_EQ(texts.tr("update_dialog_status_running"), "Vorgang läuft ...");
    // A missing key and an empty one both fall back to the general "running" text, so the raw key
    // never appears in the dialog.
    EXPECT_EQ(mq::plugins::_translate_status_key(texts, "no_such_status_key"),
              texts.tr("update_dialog_status_running"));
    EXPECT_EQ(mq::plugins::_translate_status_key(texts, ""),
              texts.tr("update_dialog_status_running"));
    EXPECT_EQ(mq::plugins::_translate_status_key(texts, "update_validate_files"),
              texts.tr("update_validate_files"));
}

TEST_F(ModuleUpdateWorkerTest, FailedFfmpegStillInstallsMediaInfo) {
    linux_sources();
    server.set_body(kFfmpegRelease, "{}");  // no asset, and the direct address answers 404
    publish_mediainfo();
    ToolStatus status(context(), runner);
    auto outcome = mq::plugins::run_module_update_worker(status, texts, request(), hooks());
    EXPECT_FALSE(outcome.success);
    EXPECT_FALSE(outcome.message.empty());
    // Only the tool that was installed gets its path set. The ffmpeg paths stay untouched, and the
    // overall result is still a failure although MediaInfo succeeded.
    EXPECT_EQ(paths_set, (std::vector<std::pair<std::string, std::string>>{
                             {"mediainfo", std::string(mq::core::DEFAULT_MEDIAINFO)}}));
    EXPECT_TRUE(fs::exists(shared() / "mediainfo" / "mediainfo"));
}

TEST_F(ModuleUpdateWorkerTest, SourcesForAnotherPlatformFailFastWithThePackages) {
    // The built-in sources name Windows files.
    ToolStatus status(context(), runner);
    // No sources are configured first, so the built-in ones apply. The message must begin with the
    // hint to install packages and name the tools concerned.
    auto outcome = mq::plugins::run_module_update_worker(status, texts, request(), hooks());
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.message.rfind(texts.tr("modules_missing_install_packages"), 0), 0u);
    EXPECT_NE(outcome.message.find("ffmpeg"), std::string::npos);
    EXPECT_NE(outcome.message.find("mediainfo"), std::string::npos);
    // Shows that the mismatch is noticed before any network access: not even the release
    // information is requested.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(paths_set.empty());
}

TEST_F(ModuleUpdateWorkerTest, SystemManagedToolsAreNeverInstalledOver) {
    linux_sources();
    // A working release is on offer on purpose: if the worker wrongly tried to install MediaInfo,
    // the request list and the folder check below would reveal it.
    publish_mediainfo();
    for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo"})
        write_file(root / "bin" / tool, fake_tool("x"), true);
    ToolStatus status(context(), runner);
    auto outcome = mq::plugins::run_module_update_worker(status, texts, request(), hooks());
    // Having nothing to install counts as success, with a message saying that the tools were
    // skipped.
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.message, texts.tr("update_system_managed_skipped"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(shared() / "mediainfo"));
}

}  // namespace

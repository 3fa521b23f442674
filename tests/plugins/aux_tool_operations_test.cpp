/*
 * Runs the install, update check and version reading of MediaInfo and Magika against a local
 * server and small fake tools. The fixture points the release address and the direct download
 * address of both modules at that server, so a test steers an install by the bodies it sets.
 * Installs are judged by the result, the files left in the plugin folder, the metadata in
 * mq_meta.json and the session log. Several tests prepare an earlier install or a leftover swap
 * folder first, to check what survives a failure.
 */
#include "plugins/aux_tool_operations.h"

#include <gtest/gtest.h>

#include "plugins/install_support.h"
#include "plugins/tool_names.h"
#include "plugins/update_errors.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::plugins::AuxToolOperations;
using mq::plugins::InstallProgressEvent;
using mq::plugins::Json;
using mq::plugins::ToolLog;
using mq::testing::fake_tool;
using mq::testing::kMagikaReleases;
using mq::testing::kMediaInfoBanner;
using mq::testing::kMiRelease;
using mq::testing::read_file;
using mq::testing::write_file;
using mq::testing::zip_bytes;

namespace {

class AuxToolOperationsTest : public ::testing::Test, protected mq::testing::ToolFixture {
protected:
    // The asset patterns decide which release file is taken, so asset names in the tests must
    // match them, or miss them on purpose.
    void SetUp() override {
        configure(Json{{"mediainfo",
                        {{"release_api_url", server.url(kMiRelease)},
                         {"direct_download_url", server.url("/direct/mi.zip")},
                         {"asset_pattern", "MediaInfo_CLI_*_Lnx.zip"},
                         {"required_binaries", {"mediainfo"}}}},
                       {"magika",
                        {{"release_api_url", server.url(kMagikaReleases)},
                         {"direct_download_url", server.url("/direct/magika.zip")},
                         {"asset_pattern", "magika-cli-*-linux.zip"},
                         {"required_binaries", {"magika"}}}}});
    }

    fs::path mi_dir() const { return plugins_dir() / "mediainfo"; }
    fs::path magika_dir() const { return plugins_dir() / "magika"; }

    // Builds one release in the form of GitHub's releases API. The date is the same for each
    // release, so the tests tell releases apart by tag, flags and list order.
    static Json release(const std::string& tag, const std::string& asset_name,
                        const std::string& url, bool prerelease = false, bool draft = false) {
        return Json{{"tag_name", tag},
                    {"published_at", "2025-04-01T00:00:00Z"},
                    {"draft", draft},
                    {"prerelease", prerelease},
                    {"assets", {{{"name", asset_name}, {"browser_download_url", url}}}}};
    }
};

TEST_F(AuxToolOperationsTest, MagikaReleaseSkipsPrereleasesAndForeignTags) {
    auto m = manager();
    AuxToolOperations ops(m);
    Json config = m._get_module_config("magika");
    // In the first list the python tag and the prerelease are passed over, which leaves
    // cli/v1.1.0. In the second only a draft and a prerelease remain, and the first of them,
    // cli/v1.3.0, is still taken. A single object instead of a list is accepted with its tag as it
    // stands, so "v9" passes without the cli prefix. A document that is just text gives no
    // release.
    struct Case {
        Json document;
        std::optional<std::string> tag;
    } cases[] = {
        {Json::array({release("python/v0.6", "a", "u"), release("cli/v1.2.0", "a", "u", true),
                      release("cli/v1.1.0", "a", "u")}),
         "cli/v1.1.0"},
        {Json::array(
             {release("cli/v1.3.0", "a", "u", false, true), release("cli/v1.2.0", "a", "u", true)}),
         "cli/v1.3.0"},
        {Json::array({release("python/v0.6", "a", "u")}), std::nullopt},
        {release("v9", "a", "u"), "v9"},
        {Json("text"), std::nullopt},
    };
    for (const auto& c : cases) {
        server.set_body(kMagikaReleases, c.document.dump());
        auto found = ops._resolve_magika_release(config);
        EXPECT_EQ(
            found ? mq::plugins::optional_text(*found, "tag_name") : std::optional<std::string>(),
            c.tag)
            << c.document.dump();
    }
    // An empty prefix switches the tag filter off, so the python release that was refused above is
    // now found.
    Json no_filter = config;
    no_filter["tag_prefix_filter"] = "";
    server.set_body(kMagikaReleases, Json::array({release("python/v0.6", "a", "u")}).dump());
    EXPECT_TRUE(ops._resolve_magika_release(no_filter));
}

TEST_F(AuxToolOperationsTest, MediaInfoInstallsFromTheMatchingReleaseAsset) {
    server.set_body(
        kMiRelease,
        release("v25.04", "MediaInfo_CLI_25.04_Lnx.zip", server.url("/rel/mi.zip")).dump());
    // The tool lies two folders deep and is spelled with capitals. It must still end up as
    // mediainfo directly in the module folder, while the read-me beside the archive's sub-folder
    // is left out.
    server.set_body("/rel/mi.zip",
                    zip_bytes({{"MediaInfo_CLI/", ""},
                               {"MediaInfo_CLI/sub/MediaInfo", fake_tool(kMediaInfoBanner)},
                               {"MediaInfo_CLI/ReadMe.txt", "read me"}}));
    auto m = manager();
    std::vector<std::string> steps;
    auto result =
        AuxToolOperations(m).perform_mediainfo_install([&](const InstallProgressEvent& e) {
            if (e.kind == "status") steps.push_back(e.status_key);
        });
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_EQ(result.installed_version, "25.04");
    // The exact list also fixes the order: the archive is checked before it is unpacked, and the
    // unpacked files are checked before the install is reported as completed.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"update_prepare_download", "update_validate_files",
                                        "update_extract_archive", "update_validate_runtime_files",
                                        "update_stage_completed"}));
    EXPECT_TRUE(fs::exists(mi_dir() / "mediainfo"));
    EXPECT_FALSE(fs::exists(mi_dir() / "ReadMe.txt"));
    // The stage folder is a work area next to the module folder; one left behind would mean the
    // install did not clean up.
    EXPECT_FALSE(fs::exists(plugins_dir() / "mediainfo_new_stage"));
    Json meta = Json::parse(read_file(mi_dir() / "mq_meta.json"));
    EXPECT_EQ(meta["release_tag"], "v25.04");
    EXPECT_EQ(meta["asset_name"], "MediaInfo_CLI_25.04_Lnx.zip");
    EXPECT_EQ(server.requests().at(0).user_agent, "Mediqor/1.4.0Pre");
}

// MediaInfo_GUI.zip does not match the pattern, so the file comes from the direct address. The tag
// still comes from the release document, so later update checks have something to compare. The
// recorded asset name is a fixed one, not the last part of the address.
TEST_F(AuxToolOperationsTest, ReleaseWithoutMatchingAssetUsesDirectAddressButKeepsTag) {
    server.set_body(kMiRelease,
                    release("v25.05", "MediaInfo_GUI.zip", server.url("/rel/gui.zip")).dump());
    server.set_body("/direct/mi.zip", zip_bytes({{"mediainfo", fake_tool(kMediaInfoBanner)}}));
    auto m = manager();
    auto result = AuxToolOperations(m).perform_mediainfo_install();
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    Json meta = Json::parse(read_file(mi_dir() / "mq_meta.json"));
    EXPECT_EQ(meta["release_tag"], "v25.05");
    EXPECT_EQ(meta["asset_url"], server.url("/direct/mi.zip"));
    EXPECT_EQ(meta["asset_name"], "MediaInfo_CLI_Windows_x64.zip");
}

// An older install with its own metadata is in place before each attempt. Afterwards the tool, its
// tag and the folder layout must be as before, whichever step failed.
TEST_F(AuxToolOperationsTest, FailedInstallLeavesTheWorkingTool) {
    write_file(mi_dir() / "mediainfo", fake_tool("MediaInfoLib - v24.01"), true);
    write_file(mi_dir() / "mq_meta.json", Json{{"release_tag", "v24.01"}}.dump());
    // The first archive holds a script that runs but prints no version, so it counts as not
    // runnable. The second lacks the required file and already fails when the archive's content is
    // searched.
    struct Case {
        std::string archive;
        std::string error;
    } cases[] = {
        {zip_bytes({{"x/mediainfo", "#!/bin/sh\necho broken\n"}}),
         "mediainfo nach Installation nicht ausführbar"},
        {zip_bytes({{"x/readme.txt", "r"}}),
         "Erforderliche Dateien im Archiv nicht gefunden: mediainfo"},
    };
    for (const auto& c : cases) {
        server.set_body("/direct/mi.zip", c.archive);
        auto m = manager();
        auto result = AuxToolOperations(m).perform_mediainfo_install();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(*result.error, c.error);
        EXPECT_NE(read_file(mi_dir() / "mediainfo").find("v24.01"), std::string::npos);
        EXPECT_EQ(Json::parse(read_file(mi_dir() / "mq_meta.json"))["release_tag"], "v24.01");
        EXPECT_FALSE(fs::exists(plugins_dir() / "mediainfo_new_stage"));
        EXPECT_FALSE(fs::exists(plugins_dir() / "mediainfo_old_swap"));
        // A rolled-back stage installed nothing, so nothing is logged as installed.
        for (const auto& line : m.session_log())
            EXPECT_EQ(line.find("installiert"), std::string::npos) << line;
    }
}

// A swap folder holds the previous tool while an install exchanges folders, and can be left behind
// if that is interrupted. The next install must decide between it and the tool folder before doing
// anything else that can fail.
TEST_F(AuxToolOperationsTest, LeftoverSwapNeverReplacesAWorkingToolFolder) {
    const std::string kSilent = "#!/bin/sh\n";  // runs, but tells no version
    struct Tool {
        const char* module;
        std::string working, old;  // version output of the tool folder's and the swap's tool
    } tools[] = {
        {"mediainfo", "MediaInfoLib - v24.01", "MediaInfoLib - v23.01"},
        {"magika", "magika 1.0.0", "magika 0.9.0"},
    };
    // The swap comes back only when it is complete and the tool folder is missing or its tool
    // tells no version. For example, a silent magika with a full swap is replaced by the old
    // 0.9.0, but a working 1.0.0 stays. With a partial swap even a broken tool is left in place,
    // since there is nothing better to restore.
    struct Case {
        const char* name;
        bool tool_present, tool_works, swap_complete;
        bool swap_restored;
    } cases[] = {
        {"working folder, full swap", true, true, true, false},
        {"working folder, partial swap", true, true, false, false},
        {"no folder, full swap", false, false, true, true},
        {"broken folder, full swap", true, false, true, true},
        {"broken folder, partial swap", true, false, false, false},
    };
    for (const auto& tool : tools) {
        const fs::path dir = plugins_dir() / tool.module;
        const fs::path swap = plugins_dir() / mq::plugins::swap_folder_name(tool.module);
        const std::string file = tool.module;
        for (const auto& c : cases) {
            // Both folders are cleared first, because the cases share the same paths and an
            // earlier result would otherwise decide the next one.
            fs::remove_all(dir);
            fs::remove_all(swap);
            if (c.tool_present) {
                write_file(dir / file, c.tool_works ? fake_tool(tool.working) : kSilent, true);
                // The folder is marked as completely installed even for the silent tool, so the
                // mark alone must not be enough to keep it.
                mq::plugins::mark_install_complete(dir);
            }
            // Metadata without the tool's file makes a partial swap; adding the file makes it
            // complete.
            write_file(swap / "mq_meta.json", "{}");
            if (c.swap_complete) write_file(swap / file, fake_tool(tool.old), true);
            auto m = manager();
            AuxToolOperations ops(m);
            // Neither the release document nor the direct address answers.
            auto result = file == "mediainfo" ? ops.perform_mediainfo_install()
                                              : ops.perform_magika_install();
            std::string label = std::string(tool.module) + ": " + c.name;
            // The install has to fail here. A successful one would put a new tool in the folder
            // and hide which of the two old ones was kept.
            ASSERT_FALSE(result.ok()) << label;
            EXPECT_FALSE(fs::exists(swap)) << label;
            // The order of the branches matters: a restored swap is checked first, whatever state
            // the tool folder was in. The last branch expects a broken file to exist, so a new
            // case with neither a folder nor a full swap would need a branch of its own.
            if (c.swap_restored)
                EXPECT_EQ(read_file(dir / file), fake_tool(tool.old)) << label;
            else if (c.tool_works)
                EXPECT_EQ(read_file(dir / file), fake_tool(tool.working)) << label;
            else
                EXPECT_EQ(read_file(dir / file), kSilent) << label;
        }
    }
}

// Unlike MediaInfo, Magika needs the files beside its program, so model.bin is copied too. The
// docs sub-folder is not, and a file already in the module folder stays, so the install merges
// into that folder instead of emptying it.
TEST_F(AuxToolOperationsTest, MagikaInstallCopiesItsWholeFolder) {
    server.set_body(kMagikaReleases,
                    Json::array({release("cli/v1.1.0", "magika-cli-x86_64-linux.zip",
                                         server.url("/rel/magika.zip"))})
                        .dump());
    // MQ_FAKES_DIR is joined to the path as adjacent string literals, so the build must define it
    // as a quoted string.
    server.set_body("/rel/magika.zip",
                    zip_bytes({{"magika-cli/magika", read_file(MQ_FAKES_DIR "/magika")},
                               {"magika-cli/model.bin", "weights"},
                               {"magika-cli/docs/readme.md", "docs"}}));
    write_file(magika_dir() / "old-file", "kept");
    auto m = manager();
    auto result = AuxToolOperations(m).perform_magika_install();
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_EQ(result.installed_version, "1.1.0");
    EXPECT_EQ(read_file(magika_dir() / "model.bin"), "weights");
    EXPECT_FALSE(fs::exists(magika_dir() / "docs"));
    EXPECT_EQ(read_file(magika_dir() / "old-file"), "kept");
    EXPECT_EQ(Json::parse(read_file(magika_dir() / "mq_meta.json"))["release_tag"], "cli/v1.1.0");
    // This copy is taken before the session log is cleared, so that the install's lines and those
    // of the runtime call can be searched together below.
    auto log = m.session_log();
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "magika installiert: " + (magika_dir() / "magika").string()),
              log.end());
    // The runtime libraries concern Windows only; elsewhere neither the install nor the
    // start-up call says anything about them.
    m._clear_session_log();
    EXPECT_EQ(AuxToolOperations(m).ensure_vc_runtime_for_magika(), 0);
    log.insert(log.end(), m.session_log().begin(), m.session_log().end());
    for (const auto& line : log) EXPECT_EQ(line.find("VC++"), std::string::npos) << line;
}

// Only the metadata files are written, no tools, so the status rests on the stored tag alone. "
// v25.04 " equals "v25.04" once trimmed, which means no update, while cli/v1.0.0 differs from
// cli/v1.1.0.
TEST_F(AuxToolOperationsTest, UpdateStatusComparesTrimmedTags) {
    write_file(mi_dir() / "mq_meta.json", Json{{"release_tag", " v25.04 "}}.dump());
    write_file(magika_dir() / "mq_meta.json", Json{{"release_tag", "cli/v1.0.0"}}.dump());
    server.set_body(kMiRelease, release("v25.04", "x", "u").dump());
    server.set_body(kMagikaReleases, Json::array({release("cli/v1.1.0", "x", "u")}).dump());
    auto m = manager();
    AuxToolOperations ops(m);
    auto mi = ops.check_mediainfo_update_status();
    EXPECT_FALSE(mi.update_available);
    EXPECT_FALSE(mi.error);
    auto magika = ops.check_magika_update_status();
    EXPECT_TRUE(magika.update_available);
    EXPECT_EQ(magika.remote_tag, "cli/v1.1.0");

    // With no release under the cli prefix there is no remote tag to compare, and this is reported
    // as an error, not as being up to date.
    server.set_body(kMagikaReleases, Json::array({release("python/v0.6", "x", "u")}).dump());
    EXPECT_EQ(ops.check_magika_update_status().error,
              "Magika Remote-Tag konnte nicht abgefragt werden");
    // A document that cannot be parsed sets the error and leaves update_available false, so a
    // failed check never offers an update.
    server.set_body(kMiRelease, "{broken");
    auto failed = ops.check_mediainfo_update_status();
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(failed.update_available);
}

// Files are compared by size, not content: "xxxx" stays although the source holds "aaaa", while
// the one-byte msvcp140.dll is replaced by the four-byte one. The return value counts the copies
// made, here 1, and a successful copy logs nothing.
TEST(RuntimeLibraries, CopiesMissingOrDifferentOnes) {
    mq::testing::ScratchDir dir("vc");
    write_file(dir / "src/vcruntime140.dll", "aaaa");
    write_file(dir / "src/msvcp140.dll", "bbbb");
    write_file(dir / "dst/vcruntime140.dll", "xxxx");  // same size: kept
    write_file(dir / "dst/msvcp140.dll", "b");
    std::vector<std::string> lines;
    int copied = mq::plugins::copy_runtime_libraries(
        dir / "src", dir / "dst", ToolLog{[&](const std::string& l) { lines.push_back(l); }, {}});
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(read_file(dir / "dst/vcruntime140.dll"), "xxxx");
    EXPECT_EQ(read_file(dir / "dst/msvcp140.dll"), "bbbb");
    EXPECT_TRUE(lines.empty());
}

TEST_F(AuxToolOperationsTest, VersionReadersAgainstRealAndFakeTools) {
    auto m = manager();
    AuxToolOperations ops(m);
    // An installed MediaInfo may have any version, so only the leading digit is checked, and the
    // step is skipped where the tool is absent. The cast is needed because isdigit is undefined
    // for negative char values.
    if (fs::exists("/usr/bin/mediainfo")) {
        auto version = ops._read_mediainfo_version("/usr/bin/mediainfo");
        ASSERT_TRUE(version);
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version->front()))) << *version;
    }
    EXPECT_EQ(ops._read_magika_version(MQ_FAKES_DIR "/magika"), "1.1.0");
    // A program that does not exist gives no version instead of an exception, so callers can treat
    // it like a tool that does not work.
    EXPECT_FALSE(ops._read_magika_version("/nonexistent/magika"));
    EXPECT_EQ(
        mq::plugins::find_mediainfo_version("MediaInfo Command line,\nMediaInfoLib - v23.04\n"),
        "23.04");
    // A bare number is not enough; the number has to follow the library's name, as in the banner
    // above.
    EXPECT_EQ(mq::plugins::find_mediainfo_version("Version 23.04"), std::nullopt);
    // Magika's version needs three numbers: the suffix of 0.6.1-rc2 is cut off, while 1.1 is
    // refused.
    EXPECT_EQ(mq::plugins::find_magika_version("magika 0.6.1-rc2"), "0.6.1");
    EXPECT_EQ(mq::plugins::find_magika_version("magika 1.1"), std::nullopt);
}

}  // namespace

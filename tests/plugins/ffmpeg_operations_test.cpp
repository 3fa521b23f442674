/*
 * Runs FfmpegOperations against a fixture server and a real plug-in folder on disk. The tests put
 * fake tools into that folder, publish a release or archive on the server, create a manager and
 * then call inspection, update check or update. Results are judged by the returned struct and by
 * what is left on disk: tool folder, metadata, backup and swap folder. Later tests break the
 * update at different stages, by bad archives, failing tools, leftover folders or a killed
 * process, and expect a working build to survive.
 */
#include "plugins/ffmpeg_operations.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "plugins/install_leftovers.h"
#include "plugins/install_support.h"
#include "plugins/tool_names.h"
#include "plugins/update_errors.h"
#include "support/child_process.h"
#include "tool_fixture.h"

namespace fs = std::filesystem;
using mq::plugins::FfmpegOperations;
using mq::plugins::InstallProgressEvent;
using mq::plugins::Json;
using mq::plugins::UpdateCheckGuard;
using mq::testing::fake_tool;
using mq::testing::kFfmpegRelease;
using mq::testing::read_file;
using mq::testing::write_file;
using mq::testing::zip_bytes;

namespace {

const char* kKvexBanner =
    "ffmpeg version N-118000-gkvex-20250320 Copyright (c) 2000-2025 the FFmpeg developers";
// Path under which the release asset is served; the direct and mirror addresses use other paths,
// so a test can tell which source supplied the archive.
const char* kAsset = "/dl/ffmpeg-linux.zip";

class FfmpegOperationsTest : public ::testing::Test, protected mq::testing::ToolFixture {
protected:
    void SetUp() override {
        // The required binaries are ffmpeg and ffprobe. ffplay is not among them, so an archive
        // without it can still reach the runtime check, although the install state below counts a
        // folder without ffplay as partial.
        configure(Json{{"ffmpeg",
                        {{"expected_asset_name", "ffmpeg-linux.zip"},
                         {"direct_download_url", server.url("/direct/ffmpeg-linux.zip")},
                         {"allowed_extensions", Json::array()},
                         {"required_binaries", {"ffmpeg", "ffprobe"}}}}});
    }

    fs::path tools_dir() const { return plugins_dir() / "ffmpeg"; }

    // A finished install: the files and, last, the completion marker.
    void install_fake(const std::vector<std::string>& names,
                      const std::string& banner = kKvexBanner) {
        // Files are added to whatever the folder already holds, so callers that need an exact set
        // clear it first. An empty list writes nothing, not even the marker, and the state stays
        // "missing".
        for (const auto& name : names) write_file(tools_dir() / name, fake_tool(banner), true);
        if (!names.empty()) mq::plugins::mark_install_complete(tools_dir());
    }

    // The asset name equals the expected_asset_name set in SetUp. An empty digest leaves the key
    // out of the JSON altogether, which gives a release without a checksum rather than one with a
    // blank checksum.
    void publish_release(const std::string& tag,
                         const std::string& published = "2025-03-20T10:00:00Z",
                         const std::string& digest = "") {
        Json asset{{"name", "ffmpeg-linux.zip"}, {"browser_download_url", server.url(kAsset)}};
        if (!digest.empty()) asset["digest"] = digest;
        server.set_body(kFfmpegRelease, Json{{"tag_name", tag},
                                             {"name", "Latest"},
                                             {"published_at", published},
                                             {"assets", {asset}}}
                                            .dump());
    }

    // The programs and libraries sit one level down in bin, with a licence file outside it. The
    // first-install test relies on this layout to show that bin is flattened into the tool folder
    // and the licence is dropped.
    std::string build_archive(const std::string& banner) {
        std::string tool = fake_tool(banner);
        return zip_bytes({{"ffmpeg-build/", ""},
                          {"ffmpeg-build/LICENSE.txt", "lgpl"},
                          {"ffmpeg-build/bin/ffmpeg", tool},
                          {"ffmpeg-build/bin/ffprobe", tool},
                          {"ffmpeg-build/bin/ffplay", tool},
                          {"ffmpeg-build/bin/libavcodec.so.61", "lib"},
                          {"ffmpeg-build/bin/libavformat.so.61", "lib"},
                          {"ffmpeg-build/bin/libavutil.so.59", "lib"}});
    }

    // Replaces the whole metadata file, so a key not passed here is absent for the update check.
    void write_meta(const Json& meta) { write_file(tools_dir() / "mq_meta.json", meta.dump(2)); }
};

TEST_F(FfmpegOperationsTest, InstallStateFollowsFilesAndLibraries) {
    // With no libraries, the three programs are enough for "complete". Once libraries are present
    // the set must be whole: libavcodec and libavformat without libavutil give "partial", and
    // adding libavutil gives "complete".
    struct Case {
        std::vector<std::string> files;
        const char* state;
    } cases[] = {
        {{}, "missing"},
        {{"ffmpeg", "ffprobe"}, "partial"},
        {{"ffmpeg", "ffprobe", "ffplay"}, "complete"},
        {{"ffmpeg", "ffprobe", "ffplay", "libavcodec.so.61", "libavformat.so.61"}, "partial"},
        {{"ffmpeg", "ffprobe", "ffplay", "libavcodec.so.61", "libavformat.so.61",
          "libavutil.so.59"},
         "complete"},
    };
    for (const auto& c : cases) {
        // Without this, files from the case before would remain and a smaller set would look more
        // complete than it is.
        fs::remove_all(tools_dir());
        auto m = manager();
        install_fake(c.files);
        EXPECT_EQ(FfmpegOperations(m)._infer_local_install_state(), c.state) << c.files.size();
    }
    // Goes on with the folder of the last case, which holds all six files. Taking ffplay away
    // makes it incomplete, yet version and source are still read from the ffmpeg that remains.
    auto m = manager();
    fs::remove(tools_dir() / "ffplay");
    auto inventory = FfmpegOperations(m).inspect_local_modules();
    EXPECT_EQ(inventory.ffmpeg.status, "incomplete");
    EXPECT_EQ(inventory.ffmpeg.status_text, "unvollständig");
    EXPECT_EQ(inventory.ffmpeg.version, "N-118000-gkvex-20250320");
    EXPECT_EQ(inventory.local_source, "kvex");
}

TEST(FfmpegSource, DetectsPublisherFromVersionAndBanner) {
    // Either input can decide alone: the plom row has the name just in the version, and "built by
    // kvex" has no version at all. The N- prefix counts in upper case and in the version, so
    // "n7.1-12-g0abc" and a first line starting with "n-marker" both stay unknown.
    struct Case {
        std::optional<std::string> version, line;
        const char* source;
    } cases[] = {
        {"n7.1-12-g0abc", "ffmpeg version n7.1-12-g0abc", "unknown"},
        {"N-118000-g1", "ffmpeg version N-118000-g1", "kvex"},
        {"7.1-essentials_build-www.plom.builds", "ffmpeg version 7.1-essentials_build", "plom"},
        {"5.1.8-0+deb12u1", "ffmpeg version 5.1.8-0+deb12u1 Copyright", "unknown"},
        {std::nullopt, "n-marker on a foreign first line", "unknown"},
        {std::nullopt, "built by kvex", "kvex"},
        {std::nullopt, std::nullopt, "unknown"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FfmpegOperations::_detect_source(c.version, c.line), c.source)
            << c.line.value_or("-");
}

TEST_F(FfmpegOperationsTest, VersionLineComesFromTheFirstLineOnly) {
    auto m = manager();
    FfmpegOperations ops(m);
    // The version is the word after "version", whatever the case of the tool name, so "FFprobe
    // Version x9 more" gives "x9". A banner on the second line is ignored: the version is empty
    // and the first line is "hello". Empty output leaves both values unset.
    struct Case {
        std::string output;
        std::optional<std::string> version, line;
    } cases[] = {
        {"ffmpeg version 6.1 Copyright", "6.1", "ffmpeg version 6.1 Copyright"},
        {"FFprobe Version x9 more", "x9", "FFprobe Version x9 more"},
        {"ffmpeg version", std::nullopt, "ffmpeg version"},
        {"hello\nffmpeg version 6.1", std::nullopt, "hello"},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The text lands in a single-quoted printf format inside a shell script, so table entries
        // must not contain single quotes, percent signs or backslashes. A real newline inside the
        // quotes is fine.
        write_file(tools_dir() / "ffmpeg", "#!/bin/sh\nprintf '" + c.output + "\\n'\n", true);
        auto got = ops._read_version_line(tools_dir() / "ffmpeg");
        EXPECT_EQ(got.version, c.version) << c.output;
        EXPECT_EQ(got.first_line, c.line) << c.output;
    }
    // Runs just on hosts that have a system ffprobe, as a check against real output. The rfind
    // call with position 0 is a prefix test: the first line must begin with the tool name and the
    // version that was read.
    if (fs::exists("/usr/bin/ffprobe")) {
        auto debian = ops._read_version_line("/usr/bin/ffprobe");
        ASSERT_TRUE(debian.version);
        EXPECT_EQ(debian.first_line->rfind("ffprobe version " + *debian.version, 0), 0u);
        EXPECT_EQ(FfmpegOperations::_detect_source(debian.version, debian.first_line), "unknown");
    }
    // A missing program is reported as two empty values, not as an exception.
    auto none = ops._read_version_line(tools_dir() / "absent");
    EXPECT_FALSE(none.version);
    EXPECT_FALSE(none.first_line);
}

TEST_F(FfmpegOperationsTest, UpdateCheckDecisionTable) {
    const char* plom = "ffmpeg version 7.1-essentials_build-www.plom.builds Copyright";
    const char* foreign = "ffmpeg version 5.1.8-0+deb12u1 Copyright";
    const std::vector<std::string> all{"ffmpeg", "ffprobe", "ffplay"};
    using Release = std::pair<std::string, std::string>;
    // For a kvex build with metadata the release tag decides first: equal tags mean current even
    // when the times differ. The publishing time counts when the metadata has no tag, so "t1"
    // against "t1" is current although the release tag is "new". With no metadata at all, an
    // update is offered.
    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* banner;
        std::optional<Json> meta;
        std::optional<std::pair<std::string, std::string>> release;  // tag, published
        bool remote;
        const char* status_text;
        const char* action;
        // These differ on purpose: download is true when files are missing, while a complete but
        // outdated build has update true and download false.
        bool update, download;
    } cases[] = {
        // clang-format off
        {"missing", {}, kKvexBanner, {}, {}, true, "Plug-ins fehlen", "download", true, true},
        {"partial", {"ffmpeg", "ffprobe"}, kKvexBanner, {}, {}, true, "Plug-ins unvollständig", "download", true, true},
        {"plom", all, plom, {}, {}, true, "Update verfügbar", "update", true, false},
        {"kvex offline", all, kKvexBanner, {}, {}, false, "Plug-ins sind aktuell", "none", false, false},
        {"kvex lookup failed", all, kKvexBanner, {}, {}, true,
         "Updateprüfung derzeit nicht möglich. Netzwerkverbindung oder Gegenstelle prüfen.", "none", false, false},
        {"tags differ", all, kKvexBanner, Json{{"release_tag", "old"}}, Release{"new", "t1"}, true,
         "Update verfügbar", "update", true, false},
        {"tags equal, times differ", all, kKvexBanner, Json{{"release_tag", "same"}, {"published_at", "t0"}},
         Release{"same", "t1"}, true, "Plug-ins sind aktuell", "none", false, false},
        {"times differ", all, kKvexBanner, Json{{"published_at", "t0"}}, Release{"new", "t1"}, true,
         "Update verfügbar", "update", true, false},
        {"times equal", all, kKvexBanner, Json{{"published_at", "t1"}}, Release{"new", "t1"}, true,
         "Plug-ins sind aktuell", "none", false, false},
        {"no metadata", all, kKvexBanner, {}, Release{"new", "t1"}, true, "Update verfügbar", "update", true, false},
        {"unknown", all, foreign, {}, {}, true, "Update empfohlen", "update", true, false},
        // clang-format on
    };
    for (const auto& c : cases) {
        fs::remove_all(tools_dir());
        // An empty body makes the release lookup fail. Rows for missing, partial, plom and unknown
        // builds still expect no remote error, since their outcome does not depend on the release;
        // the kvex row without a release is the one that must report it.
        server.set_body(kFfmpegRelease, "");
        if (c.release) publish_release(c.release->first, c.release->second);
        auto m = manager();
        install_fake(c.files, c.banner);
        if (c.meta) write_meta(*c.meta);
        auto result = FfmpegOperations(m).check_for_updates(c.remote);
        EXPECT_EQ(result.status_text, c.status_text) << c.name;
        EXPECT_EQ(result.action, c.action) << c.name;
        EXPECT_EQ(result.update_available, c.update) << c.name;
        EXPECT_EQ(result.download_required, c.download) << c.name;
        EXPECT_EQ(result.remote_check_performed, c.remote) << c.name;
        EXPECT_FALSE(result.check_skipped);
        // The expected error is tied to the row's name, so renaming that row changes what is
        // checked here.
        EXPECT_EQ(result.remote_error.has_value(), std::string(c.name) == "kvex lookup failed")
            << c.name;
        EXPECT_EQ(result.log, m.session_log()) << c.name;
    }
}

TEST_F(FfmpegOperationsTest, OnlyOneUpdateCheckRunsAtATime) {
    auto m = manager();
    // Holds the single check slot until the test ends. The call below must return at once with
    // check_skipped set; waiting for the slot would hang, because this same thread holds it.
    UpdateCheckGuard running;
    ASSERT_TRUE(running.held());
    auto result = FfmpegOperations(m).check_for_updates(true);
    EXPECT_TRUE(result.check_skipped);
    EXPECT_EQ(result.log, std::vector<std::string>{"Updateprüfung läuft bereits – bitte warten"});
    // A skipped check does no work at all: no local inventory, no action and no request to the
    // server.
    EXPECT_FALSE(result.local);
    EXPECT_EQ(result.action, "none");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FfmpegOperationsTest, FirstInstallValidatesAndRecordsWithoutBackup) {
    publish_release("rel-1", "2025-03-20T10:00:00Z");
    server.set_body(kAsset, build_archive(kKvexBanner));
    auto m = manager();
    std::vector<std::string> steps;
    std::uint64_t last_download = 0;
    // Status events are collected in order; download events just overwrite the byte count, so its
    // last value shows that progress was reported.
    auto result = FfmpegOperations(m).perform_update([&](const InstallProgressEvent& e) {
        if (e.kind == "status") steps.push_back(e.status_key);
        if (e.kind == "download") last_download = e.received;
    });
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_EQ(result.installed_version, "N-118000-gkvex-20250320");
    EXPECT_EQ(result.verification_details, kKvexBanner);
    // Nothing was installed before, so there is no backup, and the exact step list below has no
    // "update_create_backup" entry.
    EXPECT_FALSE(result.backup_dir);
    EXPECT_EQ(steps,
              (std::vector<std::string>{"update_prepare_download", "update_validate_files",
                                        "update_extract_archive", "update_validate_runtime_files",
                                        "update_stage_completed"}));
    EXPECT_GT(last_download, 0u);
    // The library came from ffmpeg-build/bin and now lies directly beside the tools.
    EXPECT_TRUE(fs::exists(tools_dir() / "libavutil.so.59"));
    EXPECT_FALSE(fs::exists(tools_dir() / "LICENSE.txt"));
    Json meta = Json::parse(read_file(tools_dir() / "mq_meta.json"));
    EXPECT_EQ(meta["release_tag"], "rel-1");
    EXPECT_EQ(meta["asset_url"], server.url(kAsset));
    EXPECT_EQ(meta["installed_version"], "N-118000-gkvex-20250320");
    // The result's log, the manager's session log and the lines gathered by the fixture must agree
    // in content and order.
    EXPECT_EQ(result.log, m.session_log());
    EXPECT_EQ(m.session_log(), callback_lines);
}

TEST_F(FfmpegOperationsTest, UpdateKeepsBackupAndRemovesSwap) {
    // A complete, marked install is the starting point, which makes the update take the backup
    // path that a first install skips.
    install_fake({"ffmpeg", "ffprobe", "ffplay"}, "ffmpeg version old-1 x");
    publish_release("rel-2");
    server.set_body(kAsset, build_archive("ffmpeg version new-2 x"));
    auto m = manager();
    std::vector<std::string> steps;
    auto result = FfmpegOperations(m).perform_update([&](const InstallProgressEvent& e) {
        if (e.kind == "status") steps.push_back(e.status_key);
    });
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    EXPECT_EQ(result.installed_version, "new-2");
    ASSERT_TRUE(result.backup_dir);
    // The backup outlives a successful update and still holds the old program, while the swap
    // folder is gone once the new build is in place.
    EXPECT_NE(read_file(fs::path(*result.backup_dir) / "ffmpeg").find("old-1"), std::string::npos);
    EXPECT_FALSE(fs::exists(plugins_dir() / "ffmpeg_old_swap"));
    EXPECT_NE(std::find(steps.begin(), steps.end(), "update_create_backup"), steps.end());
}

TEST_F(FfmpegOperationsTest, FailedValidationRollsBackToTheWorkingBuild) {
    install_fake({"ffmpeg", "ffprobe", "ffplay"}, "ffmpeg version old-1 x");
    write_meta(Json{{"release_tag", "old"}});
    publish_release("rel-2");
    // Both required names are present, so the archive passes the file check. The failure comes
    // later, when the new ffmpeg is run and exits with 3.
    server.set_body(kAsset, zip_bytes({{"b/bin/ffmpeg", "#!/bin/sh\nexit 3\n"},
                                       {"b/bin/ffprobe", "#!/bin/sh\n"}}));
    auto m = manager();
    auto result = FfmpegOperations(m).perform_update();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(*result.error, "Validierung fehlgeschlagen: ffmpeg nicht ausfuehrbar");
    EXPECT_NE(read_file(tools_dir() / "ffmpeg").find("old-1"), std::string::npos);
    // The failed archive has no ffplay, so finding it shows that the old folder came back as a
    // whole. The old metadata must return with it, or the next check would compare against the
    // wrong release tag.
    EXPECT_TRUE(fs::exists(tools_dir() / "ffplay"));
    EXPECT_EQ(Json::parse(read_file(tools_dir() / "mq_meta.json"))["release_tag"], "old");
    EXPECT_FALSE(fs::exists(plugins_dir() / "ffmpeg_old_swap"));
    // A rollback keeps the backup folder too.
    ASSERT_TRUE(result.backup_dir);
    EXPECT_TRUE(fs::exists(*result.backup_dir));
    auto log = m.session_log();
    EXPECT_NE(std::find(log.begin(), log.end(), "Rollback erfolgreich ausgeführt"), log.end());
}

TEST_F(FfmpegOperationsTest, FailuresBeforeTheSwapLeaveTheToolFolderAlone) {
    install_fake({"ffmpeg", "ffprobe", "ffplay"}, "ffmpeg version old-1 x");
    // The rows are a path that climbs out with "..", a folder named BIN instead of bin, a digest
    // that does not match the archive, and bytes that are no zip. The kind is derived from the
    // error text, so rewording those messages can break this test.
    struct Case {
        std::string archive;
        std::string digest;
        const char* kind;
    } cases[] = {
        {zip_bytes({{"b/bin/ffmpeg", "x"}, {"b/../ffprobe", "x"}}), "", "invalid_archive"},
        {zip_bytes({{"x/BIN/ffmpeg", "x"}, {"x/BIN/ffprobe", "x"}}), "", "invalid_archive"},
        {build_archive(kKvexBanner), "sha256:" + std::string(64, 'e'), "untrusted"},
        {"not a zip", "", "invalid_archive"},
    };
    for (const auto& c : cases) {
        publish_release("rel-3", "t", c.digest);
        server.set_body(kAsset, c.archive);
        auto m = manager();
        auto result = FfmpegOperations(m).perform_update();
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(mq::plugins::_classify_update_error_text(*result.error), c.kind) << *result.error;
        // All rows share the one install made above, so damage done by a row would show in the
        // rows after it. No backup is expected because the update ends before that step.
        EXPECT_NE(read_file(tools_dir() / "ffmpeg").find("old-1"), std::string::npos);
        EXPECT_FALSE(result.backup_dir);
    }
}

TEST_F(FfmpegOperationsTest, LeftoverSwapNeverReplacesAWorkingToolFolder) {
    const fs::path swap = plugins_dir() / mq::plugins::swap_folder_name("ffmpeg");
    const std::string working = "ffmpeg version work-1 x";
    const std::string old = "ffmpeg version swap-0 x";
    // The tool folder stays if it is marked finished and its tools run. Otherwise the swap
    // replaces it, provided the swap holds both required binaries. With just ffmpeg in the swap,
    // even a broken tool folder is kept, hence "no banner" in that row. The swap folder is removed
    // in every row.
    struct Case {
        const char* name;
        std::vector<std::string> tool_files;  // in the tool folder, printing `tool_banner`
        std::string tool_banner;
        std::vector<std::string> swap_files;  // in the swap folder, printing `old`
        const char* kept;                     // banner of the ffmpeg left in the tool folder
    } cases[] = {
        {"working folder, full swap",
         {"ffmpeg", "ffprobe", "ffplay"},
         working,
         {"ffmpeg", "ffprobe", "ffplay"},
         "work-1"},
        {"working folder, partial swap",
         {"ffmpeg", "ffprobe", "ffplay"},
         working,
         {"ffmpeg"},
         "work-1"},
        {"empty folder", {}, "", {"ffmpeg", "ffprobe"}, "swap-0"},
        {"broken folder, working swap",
         {"ffmpeg", "ffprobe"},
         "no banner",
         {"ffmpeg", "ffprobe"},
         "swap-0"},
        {"broken folder, partial swap",
         {"ffmpeg", "ffprobe"},
         "no banner",
         {"ffmpeg"},
         "no banner"},
        // What a kill during the copy leaves: the new files run, the install did not finish.
        {"unfinished folder, full swap",
         {"ffmpeg", "ffprobe"},
         working,
         {"ffmpeg", "ffprobe", "ffplay"},
         "swap-0"},
    };
    server.set_body(kFfmpegRelease, "{}");  // no asset: the direct address answers 404
    for (const auto& c : cases) {
        fs::remove_all(tools_dir());
        fs::remove_all(swap);
        auto m = manager();
        install_fake(c.tool_files, c.tool_banner);
        // The row name selects this step. Its tools run, so without the marker being removed the
        // folder would count as finished and "work-1" would be kept.
        if (std::string_view(c.name).starts_with("unfinished"))
            fs::remove(tools_dir() / std::string(mq::plugins::INSTALL_COMPLETE_MARKER));
        // No completion marker is written to the swap; the rows that restore it are decided by its
        // files alone.
        for (const auto& name : c.swap_files) write_file(swap / name, fake_tool(old), true);

        auto result = FfmpegOperations(m).perform_update();
        // The update itself has to fail, so that the ffmpeg found afterwards comes from the
        // handling of leftovers and not from a new install.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_NE(read_file(tools_dir() / "ffmpeg").find(c.kept), std::string::npos) << c.name;
        EXPECT_FALSE(fs::exists(swap)) << c.name;
        EXPECT_FALSE(result.backup_dir) << c.name;
    }
}

// kill -9 of the program at a moment of an update, then the next start's settling: the build
// that worked before stays in use unless the new one was installed to its end, and the
// download's temporary folder is gone.
TEST_F(FfmpegOperationsTest, AKilledUpdateNeverCostsTheWorkingBuild) {
    struct Case {
        const char* moment;  // the progress step at which the program dies
        const char* kept;
    };
    // At the first two steps the old build must win, even at runtime validation, where extraction
    // is already over. At "update_stage_completed" the install is finished and the new build
    // stays.
    for (const Case& c :
         {Case{"update_create_backup", "old-1"}, Case{"update_validate_runtime_files", "old-1"},
          Case{"update_stage_completed", "new-2"}}) {
        // Clears the whole plug-in folder, not just the tool folder, so backups and swaps of the
        // previous round cannot affect this one.
        fs::remove_all(plugins_dir());
        install_fake({"ffmpeg", "ffprobe", "ffplay"}, "ffmpeg version old-1 x");
        publish_release("rel-2");
        server.set_body(kAsset, build_archive("ffmpeg version new-2 x"));
        mq::testing::ScratchDir temp("killed_update");
        // The update runs in a child process so that SIGKILL ends it with no destructors and no
        // rollback, while the test lives on to inspect the disk.
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            // Set after the fork, so just the child's temporary files go to the scratch folder and
            // the parent's environment is unchanged.
            setenv("TMPDIR", temp.path().c_str(), 1);
            auto m = manager();
            FfmpegOperations(m).perform_update([&](const InstallProgressEvent& e) {
                if (e.kind == "status" && e.status_key == c.moment) raise(SIGKILL);
            });
            // Reached when the chosen step never came. _exit skips the cleanup the child inherited
            // from the test process, and the normal exit then fails the signal check below.
            _exit(0);
        }
        // The wait is bounded; a child that hangs gives an empty value and fails the assertion.
        const auto ended = mq::test::wait_for_child(program, std::chrono::seconds(60));
        ASSERT_TRUE(ended && WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGKILL) << c.moment;

        // A new manager plays the next program start. Settling must come before the checks, since
        // it decides between the tool folder and the swap.
        auto m = manager();
        mq::plugins::settle_install_leftovers(m);
        // Exactly one folder must be found and removed: the one the killed download left behind.
        EXPECT_EQ(mq::plugins::remove_install_temp_folders(temp.path()).size(), 1u) << c.moment;
        EXPECT_NE(read_file(tools_dir() / "ffmpeg").find(c.kept), std::string::npos) << c.moment;
        EXPECT_TRUE(fs::exists(tools_dir() / "ffplay")) << c.moment;
        EXPECT_FALSE(fs::exists(plugins_dir() / "ffmpeg_old_swap")) << c.moment;
        EXPECT_TRUE(fs::is_empty(temp.path())) << c.moment;
    }
}

TEST_F(FfmpegOperationsTest, MirrorArchiveWithPinnedDigestInstalls) {
    std::string archive = build_archive(kKvexBanner);
    // No release is published and nothing is served at the direct address, so the mirror path is
    // the one place the archive can come from.
    server.set_body("/plugins-fallback/ffmpeg/ffmpeg-win64-lgpl-shared.zip", archive);
    mq::testing::ScratchDir scratch("pin");
    write_file(scratch / "a.zip", archive);
    // The pin is computed from the same bytes the mirror serves, so the digest matches whatever
    // build_archive produces.
    endpoints.fallbacks["ffmpeg"].sha256 =
        mq::plugins::ToolDownloads::_compute_sha256(scratch / "a.zip");
    auto m = manager();
    auto result = FfmpegOperations(m).perform_update();
    ASSERT_TRUE(result.ok()) << result.error.value_or("");
    // The configured direct address is reported and recorded even though the mirror supplied the
    // bytes, and the tag becomes "latest" because no release named one.
    EXPECT_EQ(result.asset_url, server.url("/direct/ffmpeg-linux.zip"));
    EXPECT_EQ(Json::parse(read_file(tools_dir() / "mq_meta.json"))["asset_url"],
              server.url("/direct/ffmpeg-linux.zip"));
    EXPECT_EQ(Json::parse(read_file(tools_dir() / "mq_meta.json"))["release_tag"], "latest");
}

}  // namespace

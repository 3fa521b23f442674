/*
 * Drives the application's tool handling from outside: the component check at start, the update
 * checks, the help menu's windows, the program download and the shutdown with jobs still waiting.
 * Every test builds a ToolApp, whose constructor points the update endpoints at a local test
 * server before anything can ask for them. Server bodies, dialog answers and PATH have to be set
 * before the trigger, because the trigger may use them at once. Network results arrive later, so
 * the tests poll with run_until and then read windows, recorded dialogs or the runtime log. The
 * two shutdown tests destroy the application themselves while fixture and server live on.
 */
#include "app/tool_feature.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTextEdit>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/app_fixture.h"
#include "core/settings.h"
#include "tool_fixture.h"
#include "ui/splash/splash_screen.h"
#include "ui/tools/app_update_window.h"
#include "ui/tools/changelog_window.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;
using plugins::Json;

// Yields an empty string when the file cannot be opened, so callers can poll a log that does not
// exist yet or read an entry that has just vanished.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A PATH of its own for one test, restored afterwards.
struct ScopedPath {
    // The old value is copied into a string before setenv, since the pointer from getenv need not
    // survive the change. An unset PATH is remembered as empty and comes back as an empty one.
    // PATH belongs to the whole process, so the object must live as long as the lookups that
    // should see the test's folder.
    explicit ScopedPath(const fs::path& folder)
        : old(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", folder.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", old.c_str(), 1); }
    std::string old;
};

// The member `tools` is built after the base fixture but before the constructor body, so
// endpoints() can already ask its server for addresses there.
struct ToolApp : test::AppFixture {
    explicit ToolApp(const std::string& name) : AppFixture(name) {
        app->set_update_endpoints(tools.endpoints, endpoints(), home.root / "tmp");
        fs::create_directories(home.root / "tmp");
    }
    // Manifest and change log come from the test server, and its certificate is passed as an extra
    // CA file. The wait of 1 ms between retries keeps a failing request from slowing a test down.
    plugins::AppEndpoints endpoints() const {
        plugins::AppEndpoints e;
        e.manifest_url = tools.server.url("/latest.json");
        e.changelog_url = tools.server.url("/app-changelog.txt");
        e.extra_ca_file = testing::shared_test_certificate().cert;
        e.retry_wait = std::chrono::milliseconds(1);
        return e;
    }
    void fake_tools(std::initializer_list<const char*> names) {
        for (const char* name : names)
            testing::write_file(home.root / "bin" / name, testing::fake_tool("x"), true);
    }
    std::string runtime_log() const { return read_text(home.user_data() / "logs" / "runtime.log"); }
    testing::ToolFixture tools;
};

// Runs the check twice, first with ffplay and VLC absent, then with mediainfo gone as well. The
// status object it returns is what the prompt decides on, so the same status can be prompted again
// after the sources have changed.
TEST(StartupComponentCheck, MissingToolsAndTheQuestion) {
    ToolApp f("component_check");
    // Hides tools installed on the machine; otherwise the nulls expected below would depend on
    // where the test runs.
    ScopedPath path(f.home.root / "bin");
    auto& feature = f.app->tools();

    f.fake_tools({"ffmpeg", "ffprobe", "mediainfo"});
    ui::SplashScreen splash(nullptr, f.app->texts(), QString(), "Version");
    auto status = feature.perform_startup_component_check(&splash);
    EXPECT_EQ(splash.status().toStdString(), f.app->tr("splash_status_ready"));
    EXPECT_TRUE(status["ff_missing"].empty()) << "only ffplay is missing";
    EXPECT_TRUE(status["ffplay"].is_null());
    EXPECT_TRUE(status["vlc"].is_null());
    EXPECT_EQ(status["vlc_missing"], false);
    // Magika is enabled but has no package here: missing, it is no required tool.
    EXPECT_TRUE(status["magika"].is_null());
    feature.prompt_missing_components(status, nullptr);
    EXPECT_TRUE(f.dialogs.shown.empty());

    fs::remove(f.home.root / "bin" / "mediainfo");
    status = feature.perform_startup_component_check(nullptr);
    // The list holds the one display label and not the tool's name; the same label fills the
    // question's text further down.
    EXPECT_EQ(status["ff_missing"], Json::array({"Plug-ins"}));
    // The built-in sources name Windows files: the packages are named, nothing is downloaded.
    f.dialogs.yes_no_answers = {true};
    feature.prompt_missing_components(status, nullptr);
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].kind, "info");
    EXPECT_NE(f.dialogs.shown[0].text.indexOf("mediainfo"), -1);
    EXPECT_FALSE(feature._pending_startup_module_download);

    // Sources for this platform: the question, and a yes leaves a pending download.
    testing::write_file(f.home.user_data() / "module_sources.json",
                        Json{{"modules",
                              {{"mediainfo", {{"required_binaries", {"mediainfo"}}}},
                               {"ffmpeg", {{"required_binaries", {"ffmpeg", "ffprobe"}}}}}}}
                            .dump());
    // Emptied so that the size of 1 below counts the second prompt alone. The first prompt showed
    // an info box and asked nothing, so the yes set above still stands for this question.
    f.dialogs.shown.clear();
    feature.prompt_missing_components(status, nullptr);
    ASSERT_EQ(f.dialogs.shown.size(), 1u);
    EXPECT_EQ(f.dialogs.shown[0].kind, "question");
    EXPECT_EQ(f.dialogs.shown[0].text.toStdString(),
              f.app->tr("startup_missing_ffmpeg_question", {{"components", "Plug-ins"}}));
    EXPECT_TRUE(feature._pending_startup_module_download);
}

TEST(StartupUpdateChecks, SwitchedOffAndFoundWhileBusy) {
    ToolApp f("update_checks");
    auto& feature = f.app->tools();
    const std::string saved = std::getenv("MEDIQOR_STARTUP_UPDATE_CHECKS");
    ::unsetenv("MEDIQOR_STARTUP_UPDATE_CHECKS");
    f.app->settings().values().mediqor_update_check_on_start = false;
    f.app->settings().values().external_module_update_check_on_start = false;
    // Called with the environment variable removed and both settings off; the variable is put back
    // directly afterwards because the other tests share the process.
    feature._schedule_startup_update_check();
    ::setenv("MEDIQOR_STARTUP_UPDATE_CHECKS", saved.c_str(), 1);
    EXPECT_NE(f.runtime_log().find("Startup-Updateprüfung der Externen Module deaktiviert"),
              std::string::npos);

    ASSERT_TRUE(f.app->set_ui_state(core::BusyState::precheck_running, "precheck_start"));
    // The result passed in is empty, so a missing box proves little by itself. The log line
    // awaited below is what shows that the notice was skipped.
    feature._notify_startup_update_result({});
    EXPECT_TRUE(f.dialogs.shown.empty());
    EXPECT_TRUE(f.run_until([&] {
        return f.runtime_log().find("Startup-Updatebenachrichtigung übersprungen") !=
               std::string::npos;
    }));
}

// Looks an entry up by its translated text, trimmed because the menu text may carry padding around
// it. Gives null when the menu or the entry is absent, so callers assert before they trigger. The
// action stays owned by the menu.
QAction* help_entry(test::AppFixture& f, const std::string& key) {
    auto* help = f.app->window().menuBar()->findChild<QMenu*>("help_menu");
    if (!help) return nullptr;
    for (QAction* action : help->actions())
        if (action->text().trimmed() == QString::fromStdString(f.app->tr(key))) return action;
    return nullptr;
}

TEST(ToolMenus, ChangelogFromTheHelpMenu) {
    ToolApp f("changelog_menu");
    f.tools.server.set_body("/app-changelog.txt", "## 1.4.8\n- <b>plain</b>\n");
    QAction* entry = help_entry(f, "menu_releases");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    auto* window = f.app->window().findChild<ui::ChangelogWindow*>("changelog_window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), window);
    // The window is modal at once, but its text comes from the server later. The heading "##
    // 1.4.8" turns into "1.4.8", the dash into an indented bullet, and the tags stay visible as
    // plain text.
    EXPECT_TRUE(
        f.run_until([&] { return window->text_area()->toPlainText().startsWith("1.4.8"); }));
    EXPECT_EQ(window->text_area()->toPlainText(), "1.4.8\n  • <b>plain</b>");
    window->close();
}

// Each entry of the external tools' submenu opens the plug-in window of its own tool.
TEST(ToolMenus, ToolEntriesOpenTheirPluginWindows) {
    ToolApp f("plugin_menu");
    QAction* tools = help_entry(f, "menu_external_modules");
    ASSERT_NE(tools, nullptr);
    ASSERT_NE(tools->menu(), nullptr);
    QStringList titles;
    for (QAction* entry : tools->menu()->actions()) {
        entry->trigger();
        auto* window = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr) << entry->text().toStdString();
        EXPECT_EQ(window->objectName(), "plugin_window");
        titles << window->windowTitle();
        window->close();
        window->deleteLater();
        // deleteLater merely queues the deletion, and no event loop runs between two entries.
        // Delivering the deferred deletes here removes the old window before the next one is
        // looked up.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Compares the whole list, so a missing, additional or reordered entry fails as well.
    EXPECT_EQ(titles, (QStringList{"FFmpeg – Plug-in", "VLC – Plug-in", "MediaInfo – Plug-in",
                                   "Google Magika – Plug-in"}));
}

// The information and plug-in windows show the program's own pictures and open their links
// through the application's browser entry.
TEST(ToolMenus, InfoAndPluginWindowsUseTheProgramsFilesAndBrowser) {
    ToolApp f("help_windows");
    QAction* info = help_entry(f, "menu_about");
    ASSERT_NE(info, nullptr);
    info->trigger();
    auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->objectName(), "about_window");
    EXPECT_NE(about->findChild<QLabel*>("about_logo"), nullptr) << "the shipped logo is found";
    EXPECT_EQ(about->findChild<QLabel*>("about_copyright")->text().toStdString(),
              f.app->tr("about_copyright_lbl"));
    about->close();
    about->deleteLater();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    f.app->tools().show_plugin("ffmpeg");
    auto* plugin = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(plugin, nullptr);
    auto* link = plugin->findChild<QPushButton*>("plugin_link");
    ASSERT_NE(link, nullptr);
    link->click();
    // The fixture collects the requested addresses, and the comparison also shows that one click
    // asked for exactly one page.
    EXPECT_EQ(f.addresses, std::vector<std::string>{"https://ffmpeg.org/legal.html"});
    plugin->close();
}

TEST(ProgramUpdate, ManualCheckUpToDateAndVerifiedDownload) {
    ToolApp f("program_update");
    f.tools.server.set_body("/latest.json", R"({"version": "1.4.8"})");
    f.app->check_app_update_now();
    ASSERT_TRUE(f.run_until([&] { return !f.dialogs.shown.empty(); }));
    EXPECT_EQ(f.dialogs.shown[0].kind, "info");
    EXPECT_EQ(f.dialogs.shown[0].text.toStdString(),
              f.app->tr("app_update_no_update", {{"version", "1.4.8"}}));

    const std::string installer = "installer bytes";
    testing::write_file(f.home.root / "probe", installer);
    // The digest is taken from a local file with the same bytes the server will send, so the
    // download can match the manifest.
    const auto digest = *plugins::file_sha256_upper(f.home.root / "probe");
    f.tools.server.set_body("/setup.exe", installer);
    f.tools.server.set_body("/latest.json", Json{{"version", "1.5"},
                                                 {"setup_url", f.tools.server.url("/setup.exe")},
                                                 {"setup_sha256", digest}}
                                                .dump());
    // Drops the up-to-date box of the first check; shown[0] must be the question of the second.
    f.dialogs.shown.clear();
    f.dialogs.yes_no_answers = {true};
    f.app->check_app_update_now();
    ui::AppUpdateWindow* window = nullptr;
    // The window appears after the yes and becomes closable later, so both are awaited before
    // file, digest and bar are read.
    ASSERT_TRUE(f.run_until([&] {
        window = f.app->window().findChild<ui::AppUpdateWindow*>("app_update_window");
        return window && window->closable();
    }));
    EXPECT_EQ(f.dialogs.shown[0].kind, "question");
    const fs::path placed = f.home.root / "tmp" / "Mediqor_update-Setup.exe";
    EXPECT_EQ(read_text(placed), installer);
    EXPECT_NE(window->status().indexOf(QString::fromStdString(placed.string())), -1);
    EXPECT_EQ(window->digest(), QString::fromStdString("SHA-256: " + digest));
    EXPECT_EQ(window->bar(), 100);
    EXPECT_FALSE(f.completed) << "nothing is started and the program keeps running";
    window->close();
}

// The names the kernel keeps (15 bytes) of the live threads of this process.
std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        // A thread can end between the listing and this read. Its name is then empty, which the
        // check before back() allows for and which matches none of the names searched.
        std::string name = read_text(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        names.push_back(name);
    }
    return names;
}

// The update check, the program download and the change log each wait on a server that sends
// a little and then nothing (their transfers would wait 10 s and 45 s for more). Closing the
// application stops them: it returns within the feature's drain time and leaves none of their
// threads, and nothing they post afterwards reaches the gone window.
TEST(ToolJobs, ShutdownWhileNetworkJobsWaitIsBoundedAndLeavesNoThread) {
    ToolApp f("tool_jobs_shutdown");
    testing::TestResponse stall;
    stall.body = std::string(4096, 'x');
    stall.mode = testing::TestResponse::Body::Stall;
    for (const char* path : {"/latest.json", "/app-changelog.txt", "/setup.exe"})
        f.tools.server.set(path, stall);
    f.app->check_app_update_now();
    QAction* changelog = help_entry(f, "menu_releases");
    ASSERT_NE(changelog, nullptr);
    changelog->trigger();
    // The digest "AB" never gets compared, since the transfer stalls before the file is complete.
    f.app->tools().show_app_update_dialog(Json{{"version", "1.5"},
                                               {"setup_url", f.tools.server.url("/setup.exe")},
                                               {"setup_sha256", "AB"}});
    // Waits until the server has seen three requests, so the jobs are inside their transfers when
    // the application closes and not still starting.
    ASSERT_TRUE(f.run_until([&] { return f.tools.server.requests().size() >= 3; }));
    EXPECT_EQ(f.app->tools().running_jobs(), 3u);

    const auto job_threads = [] {
        int n = 0;
        for (const auto& name : thread_names())
            if (name == "AppUpdateCheckW" || name == "AppUpdateDownlo" || name == "ChangelogWorker")
                ++n;
        return n;
    };
    // Counted before the close too: if the names did not match, the zero expected afterwards would
    // hold without proving anything.
    EXPECT_EQ(job_threads(), 3);
    const auto started = std::chrono::steady_clock::now();
    // Destroys the application while the test server is still running, so the jobs end through the
    // shutdown and not through a lost connection. From here on f.app must not be used.
    f.app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, ToolFeature::JOB_DRAIN_TIME);
    EXPECT_EQ(job_threads(), 0);
    QCoreApplication::sendPostedEvents();  // anything still posted finds no receiver
}

// The start-up update check of the tools waits on a release lookup that sends a little and then
// nothing (it would wait far longer than the drain time). Closing the application stops it
// within the drain time and leaves no thread of it.
TEST(ToolJobs, ShutdownWhileStartupToolCheckWaitsIsBoundedAndLeavesNoThread) {
    ToolApp f("tool_check_shutdown");
    ScopedPath path(f.home.root / "bin");  // no tool found: the release lookup is made
    testing::TestResponse stall;
    stall.body = std::string(4096, 'x');
    stall.mode = testing::TestResponse::Body::Stall;
    f.tools.server.set("/ffmpeg-release", stall);
    // The file in the user data folder redirects the ffmpeg release lookup to the stalling
    // address, and it has to exist before the check starts.
    testing::write_file(
        f.home.user_data() / "module_sources.json",
        Json{
            {"modules", {{"ffmpeg", {{"release_api_url", f.tools.server.url("/ffmpeg-release")}}}}}}
            .dump());
    f.app->tools()._run_startup_update_check_async();
    ASSERT_TRUE(f.run_until([&] { return !f.tools.server.requests().empty(); })) << f.runtime_log();
    EXPECT_EQ(f.app->tools().running_jobs(), 1u);

    const auto check_threads = [] {
        const auto names = thread_names();
        // "StartupUpdateCh" has exactly 15 characters, the length the kernel keeps; a longer text
        // would never match.
        return std::count(names.begin(), names.end(), "StartupUpdateCh");
    };
    EXPECT_EQ(check_threads(), 1);
    const auto started = std::chrono::steady_clock::now();
    f.app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, ToolFeature::JOB_DRAIN_TIME);
    EXPECT_EQ(check_threads(), 0);
    QCoreApplication::sendPostedEvents();  // anything still posted finds no receiver
}

}  // namespace
}  // namespace mq::app

#include "app/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <fstream>
#include <functional>
#include <memory>

#include "app/app_test_env.h"
#include "core/inbox.h"
#include "core/single_instance.h"
#include "fakes/frozen_file.h"
#include "fakes/scripted_dialogs.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;

int run_exe(const test::TestHome& home, const QStringList& args, int timeout_ms = 20000) {
    QProcess child;
    child.setProcessEnvironment(home.process_env());
    child.start(MQ_MEDIQOR_EXE, args);
    EXPECT_TRUE(child.waitForFinished(timeout_ms)) << args.join(' ').toStdString();
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

std::size_t count_files(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file()) ++n;
    return n;
}

// A second start without a file while another instance runs: the already-running message, and
// the start ends.
void expect_second_start_says_it_runs() {
    test::ScriptedDialogs dialogs;
    char arg0[] = "Mediqor";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(run_main(1, argv, &dialogs), 0);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "info");
    EXPECT_EQ(dialogs.shown[0].title, "Mediqor");
    EXPECT_EQ(dialogs.shown[0].text.toStdString(),
              _load_startup_translation_message("app_already_running", "Mediqor läuft bereits."));
}

TEST(SourceProbeMode, ExitCodesWithoutWindowOrFiles) {
    test::TestHome home("probe");
    const QString file = QString::fromStdString((home.root / "clip.mp4").string());
    std::ofstream(file.toStdString()) << "data";
    struct Case {
        QStringList args;
        int code;
    };
    const Case cases[] = {
        {{"--source-probe", file}, 0},
        {{"--source-probe", file, "4.0"}, 0},
        {{"--source-probe", file + ".missing"}, 1},
        {{"--source-probe", file, "-1"}, 2},  // a time-out already passed
        {{"--source-probe", "/proc/self/mem"}, 3},
        {{"--source-probe"}, 9},
        {{"--source-probe", file, "abc"}, 9},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run_exe(home, c.args), c.code) << c.args.join(' ').toStdString();
    EXPECT_EQ(count_files(home.root), 1u)
        << "the probe writes nothing: no settings, no logs, no lock";
}

TEST(SingleInstance, SecondStartHandsItsFileToTheRunningInstance) {
    test::TestHome home("handover");
    const fs::path video = home.root / "film.mkv";
    std::ofstream(video) << "x";

    QProcess first;
    // A long splash keeps the first instance from reading its inbox while the test looks.
    auto first_env = home.process_env();
    first_env.insert("MEDIQOR_SPLASH_SECONDS", "60");
    first.setProcessEnvironment(first_env);
    first.start(MQ_MEDIQOR_EXE, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // The first instance holds the guard once a second guard is refused.
    QElapsedTimer waited;
    waited.start();
    bool held = false;
    while (!held && waited.elapsed() < 20000) {
        core::SingleInstanceGuard probe(home.runtime);
        held = !probe.acquire_single_instance();
        if (!held) probe.release_single_instance(), QThread::msleep(50);
    }
    ASSERT_TRUE(held) << "the first instance never took the guard";
    // The first instance reads its inbox only after its splash, so the entry is still there
    // when we look.
    const fs::path inbox = home.user_data() / "inbox";

    QElapsedTimer second_took;
    second_took.start();
    EXPECT_EQ(run_exe(home, {QString::fromStdString(video.string())}), 0);
    EXPECT_LT(second_took.elapsed(), 5000) << "the hand-over ends without a splash";
    std::vector<fs::path> entries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(inbox, ec))
        if (e.path().extension() == ".path") entries.push_back(e.path());
    ASSERT_EQ(entries.size(), 1u);
    std::ifstream entry(entries[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(entry), {}), video.string());

    // Without a file the second start shows the already-running message and ends.
    expect_second_start_says_it_runs();

    first.kill();
    first.waitForFinished(5000);
}

// The running instance works in its own folder: a name relative to the second start's
// working folder reaches it as an absolute path.
TEST(SingleInstance, HandOverNamesARelativeFileAbsolutely) {
    test::TestHome home("handover_relative");
    std::ofstream(home.root / "film.mkv") << "x";
    core::SingleInstanceGuard running(home.runtime);
    ASSERT_TRUE(running.acquire_single_instance());

    const fs::path before = fs::current_path();
    fs::current_path(home.root);
    test::ScriptedDialogs dialogs;
    char arg0[] = "Mediqor";
    char arg1[] = "film.mkv";
    char* argv[] = {arg0, arg1, nullptr};
    const int code = run_main(2, argv, &dialogs);
    fs::current_path(before);

    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dialogs.shown.empty()) << "a hand-over shows nothing";
    std::vector<std::string> contents;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home.user_data() / "inbox", ec)) {
        std::ifstream entry(e.path());
        contents.emplace_back(std::istreambuf_iterator<char>(entry),
                              std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(contents, std::vector<std::string>{(home.root / "film.mkv").string()});
}

struct Finished {
    int code = -1;
    QString err;
};

Finished run_exe_capturing(const test::TestHome& home, const QStringList& args) {
    QProcess child;
    child.setProcessEnvironment(home.process_env());
    child.start(MQ_MEDIQOR_EXE, args);
    const bool ended = child.waitForFinished(20000);
    EXPECT_TRUE(ended) << "the start did not end";
    if (!ended) {
        child.kill();
        child.waitForFinished(5000);
    }
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1,
            QString::fromUtf8(child.readAllStandardError())};
}

// A message's text in the user's language up to its first placeholder after the name.
QString opening_of(std::string_view key) {
    QString text = QString::fromStdString(_load_startup_translation_message(key, "?"));
    text.replace("{app}", "Mediqor");
    const auto cut = text.indexOf('{');
    EXPECT_GT(cut, 10) << text.toStdString();
    return text.left(cut);
}

// A data or log folder that cannot be made or written ends the start with a message on stderr
// (offscreen: no display, no dialog) and its own exit code, never with an abort.
TEST(StartupFolders, UnusableDataFolderEndsTheStartWithAClearMessage) {
    struct Case {
        const char* name;
        std::function<bool(const test::TestHome&)> spoil;  // false: cannot be set up here
        std::string named;                                 // the folder the message names
    };
    std::unique_ptr<test::Frozen> frozen;
    const Case cases[] = {
        {"data folder is a file",
         [](const test::TestHome& home) {
             std::ofstream(home.user_data()) << "x";
             return true;
         },
         "Mediqor"},
        {"log folder is a file",
         [](const test::TestHome& home) {
             fs::create_directories(home.user_data());
             std::ofstream(home.user_data() / "logs") << "x";
             return true;
         },
         "logs"},
        {"data folder cannot be written",
         [&frozen](const test::TestHome& home) {
             fs::create_directories(home.user_data());
             frozen = std::make_unique<test::Frozen>(home.user_data());
             return frozen->held();
         },
         "Mediqor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home("folders");
        if (!c.spoil(home)) {
            ADD_FAILURE() << "cannot make an unwritable folder here";
            continue;
        }
        const Finished run = run_exe_capturing(home, {});
        frozen.reset();
        EXPECT_EQ(run.code, EXIT_FOLDERS_UNUSABLE) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(opening_of("startup_folder_unusable")))
            << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromStdString(c.named))) << run.err.toStdString();
    }
}

// The real start meets a settings file it cannot use: it neither hangs nor crashes, keeps the
// file beside as ".bad", says so in the runtime log and on stderr, and runs with the defaults.
TEST(StartupSettings, UnusableSettingsFileDoesNotStopTheStart) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& settings)> plant;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& settings) { ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0); }},
        {"link to /dev/zero",
         [](const fs::path& settings) { fs::create_symlink("/dev/zero", settings); }},
        {"100000 levels deep",
         [](const fs::path& settings) {
             std::ofstream(settings) << "{\"language\": " << std::string(100000, '[')
                                     << std::string(100000, ']') << "}";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestHome home("odd_settings");
        fs::create_directories(home.user_data());
        const fs::path settings = home.user_data() / "mediqor_settings.json";
        c.plant(settings);
        // Leftovers of writes killed half-way, and one that may be a write in progress.
        const std::string hex(32, 'e');
        const fs::path leftovers[] = {
            home.user_data() / (".mediqor_settings.json." + hex + ".tmp"),
            home.user_data() / "inbox" / ("." + hex + ".tmp"),
            home.user_data() / "tools" / "ffmpeg" / (".mq_meta.json." + hex + ".tmp")};
        for (const fs::path& leftover : leftovers) {
            fs::create_directories(leftover.parent_path());
            std::ofstream(leftover) << "partial";
            fs::last_write_time(leftover,
                                fs::file_time_type::clock::now() - std::chrono::minutes(5));
        }
        const fs::path fresh = home.user_data() / (".module_sources.json." + hex + ".tmp");
        std::ofstream(fresh) << "partial";

        QProcess app;
        app.setProcessEnvironment(home.process_env());
        app.start(MQ_MEDIQOR_EXE, {});
        ASSERT_TRUE(app.waitForStarted(10000));
        // Running past the settings: the warning is logged and the defaults are written.
        const fs::path runtime_log = home.user_data() / "logs" / "runtime.log";
        const auto log_text = [&] {
            std::ifstream log(runtime_log);
            return std::string(std::istreambuf_iterator<char>(log), {});
        };
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000 && app.state() == QProcess::Running &&
               (log_text().find("mediqor_settings.json.bad") == std::string::npos ||
                !fs::is_regular_file(fs::symlink_status(settings))))
            QThread::msleep(50);
        const bool running = app.state() == QProcess::Running;
        app.kill();
        app.waitForFinished(5000);
        const std::string err = app.readAllStandardError().toStdString();
        EXPECT_TRUE(running) << "the start ended: " << err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings)));
        fs::path kept = settings;
        kept += ".bad";
        EXPECT_TRUE(fs::exists(fs::symlink_status(kept)));
        EXPECT_NE(log_text().find("mediqor_settings.json.bad"), std::string::npos) << log_text();
        EXPECT_NE(err.find("mediqor_settings.json.bad"), std::string::npos) << err;
        for (const fs::path& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
        EXPECT_TRUE(fs::exists(fresh));
    }
}

// The program started on a file whose pre-check hangs in the prober, then ended by SIGTERM:
// the prober ends with it.
TEST(Shutdown, SigtermEndsTheToolsThatTheProgramStarted) {
    test::TestHome home("sigterm_tools");
    const fs::path video = home.root / "film.mkv";
    std::ofstream(video) << "x";
    const fs::path pid_file = home.root / "prober.pid";
    const fs::path prober = home.user_data() / "tools" / "ffmpeg" / "ffprobe";
    fs::create_directories(prober.parent_path());
    std::ofstream(prober) << "#!/bin/sh\n"
                          << "case \"$*\" in *-version*) echo 'ffprobe version 6.0'; exit 0;; "
                             "esac\n"
                          << "echo $$ > '" << pid_file.string() << "'\nexec sleep 600\n";
    fs::permissions(prober, fs::perms::owner_all);

    QProcess program;
    program.setProcessEnvironment(home.process_env());
    program.start(MQ_MEDIQOR_EXE, {QString::fromStdString(video.string())});
    ASSERT_TRUE(program.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    while (!fs::exists(pid_file) && waited.elapsed() < 30000) QThread::msleep(20);
    QThread::msleep(50);  // the pid is written
    int hanging = 0;
    std::ifstream(pid_file) >> hanging;
    ASSERT_GT(hanging, 0) << "the pre-check never started the prober";
    program.terminate();  // SIGTERM
    ASSERT_TRUE(program.waitForFinished(10000));
    const auto gone = [&] {
        std::ifstream stat("/proc/" + std::to_string(hanging) + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        return close == std::string::npos || text.substr(close + 2, 1) == "Z";
    };
    waited.restart();
    while (!gone() && waited.elapsed() < 5000) QThread::msleep(20);
    EXPECT_TRUE(gone()) << "the prober outlived the program";
    ::kill(hanging, SIGKILL);
}

// The hand-over keeps every byte of a Linux name, valid UTF-8 or not.
TEST(SingleInstance, HandOverKeepsTheBytesOfTheName) {
    test::TestHome home("handover_bytes");
    const std::string name = (home.root / "Film\xFF\n[x] zwei.mkv").string();
    std::ofstream(name) << "x";
    core::SingleInstanceGuard running(home.runtime);
    ASSERT_TRUE(running.acquire_single_instance());
    test::ScriptedDialogs dialogs;
    char arg0[] = "Mediqor";
    std::vector<char> arg1(name.begin(), name.end());
    arg1.push_back('\0');
    char* argv[] = {arg0, arg1.data(), nullptr};
    EXPECT_EQ(run_main(2, argv, &dialogs), 0);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_EQ(core::InboxTaker(home.user_data() / "inbox").take_next(), name);
}

// A failure inside the start, before the crash handler exists, is said on stderr with its cause
// and ends with an exit code, not with an abort. Here the hang-dump folder cannot be made.
TEST(StartupFolders, FailureBeforeTheCrashHandlerReachesStderr) {
    test::TestHome home("early_failure");
    fs::create_directories(home.user_data() / "logs");
    std::ofstream(home.user_data() / "logs" / "hangs") << "x";
    const Finished run = run_exe_capturing(home, {});
    EXPECT_EQ(run.code, EXIT_START_FAILED) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(opening_of("startup_failed"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("hangs")) << run.err.toStdString();
}

// A second start whose file cannot be handed over says so instead of claiming success.
TEST(SingleInstance, FailedHandOverSaysTheFileWasNotPassed) {
    test::TestHome home("handover_failed");
    const fs::path video = home.root / "film.mkv";
    std::ofstream(video) << "x";
    fs::create_directories(home.user_data());
    std::ofstream(home.user_data() / "inbox") << "not a folder";
    core::SingleInstanceGuard running(home.runtime);
    ASSERT_TRUE(running.acquire_single_instance());

    const Finished run = run_exe_capturing(home, {QString::fromStdString(video.string())});
    EXPECT_EQ(run.code, EXIT_HANDOVER_FAILED);
    EXPECT_TRUE(run.err.contains(opening_of("app_handover_failed"))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromStdString(video.string()))) << run.err.toStdString();

    // In the window program the same failure shows an error box.
    test::ScriptedDialogs dialogs;
    const std::string file = video.string();
    char arg0[] = "Mediqor";
    std::vector<char> arg1(file.begin(), file.end());
    arg1.push_back('\0');
    char* argv[] = {arg0, arg1.data(), nullptr};
    EXPECT_EQ(run_main(2, argv, &dialogs), EXIT_HANDOVER_FAILED);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].kind, "error");
    EXPECT_TRUE(dialogs.shown[0].text.contains(opening_of("app_handover_failed")));
}

// A second start while the first instance runs, on a disk that takes nothing more: it says that
// the program runs (and, with a file, that the file was not handed over), never that it cannot
// start.
TEST(SingleInstance, SecondStartOnAnUnusableDiskSaysTheProgramRuns) {
    test::TestHome home("handover_full");
    const fs::path video = home.root / "film.mkv";
    std::ofstream(video) << "x";
    fs::create_directories(home.user_data());
    std::ofstream(home.user_data() / "logs") << "not a folder";   // the folder test fails
    std::ofstream(home.user_data() / "inbox") << "not a folder";  // the hand-over fails
    core::SingleInstanceGuard running(home.runtime);
    ASSERT_TRUE(running.acquire_single_instance());

    const Finished handed = run_exe_capturing(home, {QString::fromStdString(video.string())});
    EXPECT_EQ(handed.code, EXIT_HANDOVER_FAILED) << handed.err.toStdString();
    EXPECT_TRUE(handed.err.contains(opening_of("app_handover_failed"))) << handed.err.toStdString();
    EXPECT_FALSE(handed.err.contains(opening_of("startup_folder_unusable")));

    expect_second_start_says_it_runs();
}

TEST(StartupText, StoredLanguageWinsAndUnknownFallsBackToGerman) {
    test::TestHome home("text");
    fs::create_directories(home.user_data());
    const auto settings = home.user_data() / "mediqor_settings.json";
    std::ofstream(settings) << R"({"language": " Englisch "})";
    const std::string english = _load_startup_translation_message("app_already_running", "default");
    std::ofstream(settings) << R"({"language": "fr"})";
    const std::string german = _load_startup_translation_message("app_already_running", "default");
    EXPECT_NE(english, german);
    EXPECT_NE(german, "default");
    EXPECT_EQ(_load_startup_translation_message("no_such_key_anywhere", "default"), "default");
}

}  // namespace
}  // namespace mq::app

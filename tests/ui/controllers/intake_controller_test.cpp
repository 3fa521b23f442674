/*
 * Drives the intake of a video file from its sources (drop, file dialog, command line, inbox
 * folder) to the start of the pre-check. The fixture plays the window, the dialogs and the
 * pre-check: it records what it is asked and answers from plain fields, while the busy state
 * machine and the inbox files are real. A test sets the busy state with force(), hands in a file,
 * and steps the waiting timers itself through the manual scheduler. A file that cannot be taken at
 * once is either refused or parked in the inbox for a later poll, and the tests pin down which.
 */
#include "ui/controllers/intake_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "core/inbox.h"
#include "support/controller_fakes.h"
#include "support/temp_dir.h"

namespace mq::ui {
namespace {

namespace fs = std::filesystem;
using core::BusyState;

// How the next yes/no question ends; `unshowable` makes the dialog throw instead of answering.
enum class Answer { yes, no, unshowable };

// The intake on a real busy state, a real inbox folder and a manual clock; the window, the
// questions and the pre-check are this fixture.
class IntakeTest : public ::testing::Test,
                   public IntakeView,
                   public PrecheckStarter,
                   public core::UserDialogs,
                   public core::StatusSink,
                   public DiagnosticRoute {
protected:
    // The media folder must exist before media() writes into it, and the intake comes last because
    // it is given the finished root.
    void SetUp() override {
        root = home.path();
        fs::create_directories(root / "media");
        inbox = core::get_inbox_dir(root);
        intake = make_intake();
    }

    // The fixture passes itself in five roles; the remaining parts are its own fields, so a test
    // can change them after the intake is built.
    std::unique_ptr<IntakeController> make_intake() {
        return std::make_unique<IntakeController>(IntakeController::Deps{
            .view = *this,
            .precheck = *this,
            .diagnostics = *this,
            .ui_state = states,
            .process = process,
            .settings = settings,
            .texts = texts,
            .dialogs = *this,
            .status = *this,
            .scheduler = scheduler,
            .log = log,
            .user_data_dir = root,
        });
    }

    // IntakeView
    std::string current_file() override { return current; }
    // Feeds current_file(), so after one intake the next one sees a loaded file.
    void show_new_file(const std::string& path) override { current = path; }
    // PrecheckStarter
    bool has_cached_precheck() const override { return cached; }
    void forget_cached_precheck() override { cached = false; }
    // Only records the path: the busy state stays as the test set it, and several files can be
    // started in a row without ending a pre-check in between.
    void start_precheck(const std::string& path) override {
        started.push_back(path);
        if (on_start) on_start(path);
    }
    // UserDialogs
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        questions.push_back(title + " | " + text);
        // Runs before the answer is given, standing for events that arrive while the question is
        // open.
        if (during_question) during_question();
        // Thrown after the question was recorded, so a test still sees that it was asked.
        if (answer == Answer::unshowable) throw core::DialogUnavailable("no window");
        return answer == Answer::yes;
    }
    // Returns `pick`; the empty default stands for a cancelled dialog.
    std::string choose_open_file(const std::string& title, const std::string&) override {
        questions.push_back(title);
        return pick;
    }
    // DiagnosticRoute: only the new file's forgetting concerns the intake
    void on_escalation_offer(const core::msg::EscalationOffer&) override {}
    void on_check_done() override {}
    void on_diagnostic_done(const core::msg::DiagnosticDone&) override {}
    std::optional<core::RunMode> take_diag_followup_prev_mode() override { return {}; }
    // Counted rather than flagged, so that a second call for the same file would show.
    void forget_last_report() override { ++reports_forgotten; }
    // StatusSink
    void set_status_text(const std::string& text) override { status = text; }
    void set_progress(double p) override { progress = p; }

    // Walks the busy state to `target` through allowed steps.
    void force(BusyState target) {
        // Goes through idle first, and reaches stopping only by way of a running check. Only the
        // last step is asserted, and a failure there leaves this helper but not the calling test.
        states.set_ui_state(BusyState::idle);
        if (target == BusyState::stopping) states.set_ui_state(BusyState::check_running);
        ASSERT_TRUE(states.set_ui_state(target));
    }
    BusyState state() const { return states.current(); }

    // Writes a one-byte file below the media folder and returns its full path; the content does
    // not matter here, only that the file exists.
    std::string media(const std::string& name) {
        fs::path p = root / "media" / name;
        std::ofstream(p) << "x";
        return p.string();
    }

    // Puts a file into the inbox by hand, with its age set through the modification time, which
    // decides the order of taking. The stream is a temporary that closes at the end of its
    // statement, so the later time change is not overwritten by the write.
    fs::path entry(const std::string& name, const std::string& content, int age_seconds) {
        fs::path p = inbox / name;
        std::ofstream(p) << content;
        fs::last_write_time(p,
                            fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
        return p;
    }

    // Runs due timer calls; `each_step` may change the world between them.
    int run_timers(const std::function<void(int step)>& each_step = {}) {
        // `each_step` gets the zero-based number of the call about to run, so step 3 acts before
        // the fourth. The limit of 1000 ends the loop when a timer keeps re-arming itself, as the
        // inbox watcher does.
        int steps = 0;
        while (!scheduler.pending.empty() && steps < 1000) {
            if (each_step) each_step(steps);
            ++steps;
            scheduler.run_next();
        }
        return steps;
    }

    // Declaration order counts: `home` comes before `settings`, which is built from its path
    // because `root` is not yet set then, and `state_lock` before `states`. The intake is declared
    // after the parts it works with and so is destroyed before them.
    TempDir home;
    fs::path root, inbox;
    std::mutex state_lock;
    core::UiStateMachine states{state_lock, {}};
    core::ActiveProcess process;
    core::SettingsModel settings{home.path()};
    test::EchoTexts texts;
    test::ManualScheduler scheduler;
    test::RecordingLog log;
    std::unique_ptr<IntakeController> intake;
    std::string current, status, pick;
    bool cached = false;
    int reports_forgotten = 0;
    // A reference into the settings' values, so an assignment in a test changes what the intake
    // reads.
    bool& confirm_replace = settings.values().confirm_replace;
    // Not zero, so that the reset to 0 by a new file can be seen.
    double progress = 50.0;
    Answer answer = Answer::yes;
    std::vector<std::string> questions, started;
    std::function<void()> during_question;
    std::function<void(const std::string&)> on_start;
};

// One intake runs through all rows, so each row sets the state, the loaded file, the setting and
// the answer anew.
TEST_F(IntakeTest, ReplaceQuestionOverBusyStatesAndSetting) {
    struct Case {
        BusyState state;
        bool loaded_before;
        bool confirm_replace;
        Answer answer;
        std::string question;  // title of the question asked, empty for none
        bool taken;
    };
    const std::string running = "confirm_replace_running_title";
    const std::string result = "confirm_replace_result_title";
    // In idle a question comes only when a file is loaded and the setting is on, and a dialog that
    // cannot be shown counts as consent. While a pre-check or check runs, the question comes
    // whatever the setting says, and an unshowable dialog counts as refusal. The last three states
    // refuse without asking, which is why their rows answer yes and still expect nothing taken.
    std::vector<Case> cases = {
        {BusyState::idle, false, true, Answer::no, "", true},
        {BusyState::idle, true, true, Answer::yes, result, true},
        {BusyState::idle, true, true, Answer::no, result, false},
        {BusyState::idle, true, true, Answer::unshowable, result, true},
        {BusyState::idle, true, false, Answer::no, "", true},
        {BusyState::precheck_running, true, false, Answer::no, running, false},
        {BusyState::precheck_running, false, true, Answer::unshowable, running, false},
        {BusyState::check_running, true, false, Answer::no, running, false},
        {BusyState::check_running, true, true, Answer::unshowable, running, false},
        {BusyState::stopping, true, true, Answer::yes, "", false},
        {BusyState::update_running, true, true, Answer::yes, "", false},
        {BusyState::shutdown_pending, false, false, Answer::yes, "", false},
    };
    std::string incoming = media("neu.mkv");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(core::word_of(c.state)) +
                     (c.loaded_before ? " loaded" : " empty") +
                     (c.confirm_replace ? " confirm" : " no-confirm"));
        force(c.state);
        // Only the name matters here: no alt.mkv is created in this test.
        current = c.loaded_before ? root.string() + "/media/alt.mkv" : "";
        confirm_replace = c.confirm_replace;
        answer = c.answer;
        questions.clear();
        started.clear();
        intake->accept_file_path(incoming);
        ASSERT_EQ(questions.size(), c.question.empty() ? 0u : 1u);
        if (!c.question.empty()) {
            // Compares the start only, because title and text are recorded as one string.
            EXPECT_EQ(questions[0].substr(0, c.question.size()), c.question);
            EXPECT_NE(questions[0].find(std::string("current=") +
                                        (c.loaded_before ? "alt.mkv" : "-") + " incoming=neu.mkv"),
                      std::string::npos)
                << questions[0];
        }
        EXPECT_EQ(started.size(), c.taken ? 1u : 0u);
        EXPECT_EQ(state(), c.state);
        // None of these rows may leave a wait behind; a yes during running work is covered by
        // tests of its own.
        EXPECT_TRUE(scheduler.pending.empty());
    }
}

TEST_F(IntakeTest, IntakeResetsForTheNewFile) {
    std::string path = media("film (1999).mp4");
    // Set so that the intake has something to forget; with the setting off, no question gets in
    // between.
    cached = true;
    confirm_replace = false;
    intake->accept_file_path(path);
    EXPECT_EQ(current, path);
    EXPECT_EQ(status, "loading_file_precheck");
    EXPECT_EQ(progress, 0.0);
    EXPECT_FALSE(cached);
    EXPECT_EQ(reports_forgotten, 1) << "a new file has no diagnostic summary to reopen";
    EXPECT_EQ(started, std::vector<std::string>{path});
}

TEST_F(IntakeTest, YesDuringCheckStopsItAndLoadsOnceItEnded) {
    // The yes requests the stop at once, but the file is held back until the state is idle again.
    force(BusyState::check_running);
    intake->accept_file_path(media("neu.mkv"));
    EXPECT_EQ(state(), BusyState::stopping);
    EXPECT_TRUE(process.stop_requested.load());
    EXPECT_EQ(status, "abort_requested");
    EXPECT_TRUE(started.empty());
    // The timer re-arms while the check is stopping. Once the state is idle the next call loads
    // the file and arms nothing more, which ends run_timers().
    run_timers([this](int step) {
        if (step == 3) force(BusyState::idle);  // the worker's done arrived
    });
    EXPECT_EQ(started.size(), 1u);
    EXPECT_FALSE(intake->intake_in_progress());
}

// The question runs its own event loop: work that ends while it is open is not stopped or
// waited for after the "yes".
TEST_F(IntakeTest, WorkEndingWhileTheReplaceQuestionIsOpenLoadsAtOnce) {
    for (BusyState running : {BusyState::check_running, BusyState::precheck_running}) {
        SCOPED_TRACE(std::string(core::word_of(running)));
        force(running);
        // Cleared for each round, so the check below sees only what this intake did.
        process.stop_requested = false;
        started.clear();
        // The state is busy when the question opens and idle when it returns, so the intake must
        // read it again after the answer.
        during_question = [this] { force(BusyState::idle); };
        const std::string path = media("neu.mkv");
        intake->accept_file_path(path);
        EXPECT_EQ(started, std::vector<std::string>{path});
        EXPECT_FALSE(process.stop_requested.load())
            << "a stop flag left behind would hit the next check";
        EXPECT_EQ(state(), BusyState::idle);
        EXPECT_EQ(status, "loading_file_precheck");
        EXPECT_TRUE(scheduler.pending.empty());
        EXPECT_FALSE(intake->intake_in_progress());
    }
}

// Follows a file through the timeout: wait for the check, give up, park in the inbox, then load
// from there without asking twice.
TEST_F(IntakeTest, CheckThatDoesNotStopInTimeParksTheFileInTheInbox) {
    force(BusyState::check_running);
    current = media("alt.mkv");
    std::string path = media("neu.mkv");
    intake->accept_file_path(path);
    ASSERT_EQ(questions.size(), 1u);
    // Nothing changes the state here, so the wait uses up its whole limit, one call per step.
    int steps = run_timers();
    EXPECT_EQ(steps,
              IntakeController::REPLACE_WAIT_LIMIT_MS / IntakeController::REPLACE_WAIT_STEP_MS);
    EXPECT_TRUE(started.empty());  // never a pre-check beside a stopping check
    auto entries = core::inbox_entries_oldest_first(inbox);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(core::read_inbox_entry(entries[0]), path);

    // Set up only after run_timers(), because the watcher's self-renewing timer would have kept
    // that loop going to its limit.
    intake->setup_inbox_watcher();
    force(BusyState::idle);
    ASSERT_EQ(scheduler.pending_delays(), std::vector<int>{750});
    answer = Answer::no;  // a second question would keep the file out
    scheduler.run_next();
    EXPECT_EQ(started, std::vector<std::string>{path});
    EXPECT_EQ(questions.size(), 1u) << "the user has already said yes";

    // Only that one entry skips the question: the next file in idle is asked about again.
    entry("zzz.path", media("danach.mkv"), 0);
    intake->poll_inbox();
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(questions.size(), 2u);
}

// A wait that ends in time loads the file. One that times out drops it, unlike the wait for a
// stopping check, which parks it.
TEST_F(IntakeTest, YesDuringPrecheckWaitsForItsEnd) {
    force(BusyState::precheck_running);
    intake->accept_file_path(media("a.mkv"));
    run_timers([this](int step) {
        if (step == 10) force(BusyState::idle);
    });
    EXPECT_EQ(started.size(), 1u);

    force(BusyState::precheck_running);
    started.clear();
    // No step ends the pre-check this time, so the wait runs out.
    intake->accept_file_path(media("b.mkv"));
    run_timers();
    EXPECT_TRUE(started.empty());  // still running after the wait: refused
    EXPECT_TRUE(core::inbox_entries_oldest_first(inbox).empty());
}

// By age the entries are .tmp and .bak (40 s), missing (30), older (20), newer (10). The first two
// are not path entries and stay; the missing file's entry is deleted and passed over in the same
// poll, so that poll starts `older`. Quotes and blanks around the path are stripped, and the
// ending may be in capitals.
TEST_F(IntakeTest, InboxTakesOldestPathEntryPerPollAndDeletesItFirst) {
    std::string older = media("older.mkv");
    std::string newer = media("newer.mkv");
    fs::path older_entry = entry("aaa.path", "  \"" + older + "\"\n", 20);
    entry("bbb.PATH", newer, 10);
    fs::path missing = entry("ccc.path", (root / "media" / "gone.mkv").string(), 30);
    fs::path tmp = entry(".ddd.tmp", older, 40);
    fs::path bak = entry("eee.path.bak", older, 40);
    // At the moment the pre-check starts the entry must already be gone, so the same file cannot
    // be taken twice.
    on_start = [&](const std::string&) { EXPECT_FALSE(fs::exists(older_entry)); };

    intake->setup_inbox_watcher();
    ASSERT_EQ(scheduler.pending_delays(), std::vector<int>{750});
    scheduler.run_next();
    EXPECT_EQ(started, std::vector<std::string>{older});
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::exists(tmp));
    EXPECT_TRUE(fs::exists(bak));

    on_start = {};
    // Called directly while the watcher's timer is pending; the delays below show that this does
    // not add a second timer.
    intake->poll_inbox();
    EXPECT_EQ(started, (std::vector<std::string>{older, newer}));
    EXPECT_EQ(scheduler.pending_delays(), std::vector<int>{750});  // every poll re-arms once
}

// In these states a poll must leave the entry in place, otherwise the file would be lost without
// having been offered.
TEST_F(IntakeTest, InboxLeftAloneInRefusingStates) {
    entry("aaa.path", media("a.mkv"), 5);
    for (BusyState s :
         {BusyState::update_running, BusyState::stopping, BusyState::shutdown_pending}) {
        force(s);
        intake->poll_inbox();
        EXPECT_EQ(core::inbox_entries_oldest_first(inbox).size(), 1u) << core::word_of(s);
    }
    EXPECT_TRUE(started.empty());
    force(BusyState::check_running);  // any other state reads the inbox
    // A refused entry is used up as well: the file is asked about once and does not come back with
    // the next poll.
    answer = Answer::no;
    intake->poll_inbox();
    EXPECT_TRUE(core::inbox_entries_oldest_first(inbox).empty());
    EXPECT_EQ(questions.size(), 1u);
}

// A Linux name may hold any bytes but "/" and NUL: the inbox hands it on unchanged, and its line
// feed does not split the log line that names it.
TEST_F(IntakeTest, NamesWithAnyBytesPassTheInboxUnchanged) {
    // The byte 0xFF cannot occur in valid UTF-8, so any conversion on the way would change the
    // name.
    const std::string odd = media("Film\xFF\n[x] zwei.mkv");
    ASSERT_TRUE(core::write_inbox_path(root, odd));
    intake->poll_inbox();
    EXPECT_EQ(started, std::vector<std::string>{odd});
    EXPECT_EQ(current, odd);

    const std::string other = media("drop\nfeed.mkv");
    // The inner call finds an intake in progress and parks its file without a question, so this
    // does not recurse.
    during_question = [&] { intake->accept_file_path(other); };
    intake->accept_file_path(media("next.mkv"));
    ASSERT_FALSE(log.lines.empty());
    // The log has the line feed as backslash and n, while the inbox entry read below keeps the
    // real byte.
    EXPECT_EQ(log.lines.back().find('\n'), std::string::npos) << log.lines.back();
    EXPECT_NE(log.lines.back().find("drop\\nfeed.mkv"), std::string::npos);
    EXPECT_EQ(core::InboxTaker(inbox).take_next(), other);  // parked with its bytes
}

TEST_F(IntakeTest, NoSecondIntakeWhileAQuestionIsOpen) {
    current = media("alt.mkv");
    entry("aaa.path", media("inbox.mkv"), 5);
    during_question = [this] {
        during_question = {};
        intake->poll_inbox();                         // the inbox timer fires meanwhile
        intake->accept_file_path(media("drop.mkv"));  // and a drop arrives
    };
    intake->accept_file_path(media("chosen.mkv"));
    EXPECT_EQ(questions.size(), 1u);
    // The dropped file is not lost: it waits in the inbox beside the handed-over one.
    EXPECT_EQ(core::inbox_entries_oldest_first(inbox).size(), 2u);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find("chosen.mkv"), std::string::npos);

    // Once the intake is over, both are taken, one per poll, each through the replace check.
    intake->poll_inbox();
    intake->poll_inbox();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_NE(started[1].find("inbox.mkv"), std::string::npos);
    EXPECT_NE(started[2].find("drop.mkv"), std::string::npos);
    EXPECT_EQ(questions.size(), 3u);
    EXPECT_TRUE(core::inbox_entries_oldest_first(inbox).empty());
}

TEST_F(IntakeTest, FileDroppedDuringTheWaitForAStoppingCheckWaitsInTheInbox) {
    force(BusyState::check_running);
    intake->accept_file_path(media("neu.mkv"));
    ASSERT_EQ(state(), BusyState::stopping);
    const std::string dropped = media("noch_einer.mkv");
    // The first file is still held by the waiting intake and is not in the inbox, so the single
    // entry found is the dropped one.
    intake->accept_file_path(dropped);
    auto entries = core::inbox_entries_oldest_first(inbox);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(core::read_inbox_entry(entries[0]), dropped);
}

TEST_F(IntakeTest, CommandLineFileWaitsInInboxWhileBusy) {
    std::string path = media("arg.mkv");
    force(BusyState::update_running);
    intake->set_pending_argv_file(path);
    intake->consume_pending_argv_file();
    // The first call has cleared the pending file; otherwise a second entry would appear.
    intake->consume_pending_argv_file();  // consumed once
    EXPECT_TRUE(started.empty());
    ASSERT_EQ(core::inbox_entries_oldest_first(inbox).size(), 1u);

    force(BusyState::idle);
    intake->poll_inbox();
    EXPECT_EQ(started, std::vector<std::string>{path});

    // In idle the file goes straight to the pre-check, without the quotes around it.
    intake->set_pending_argv_file("\"" + path + "\"");
    intake->consume_pending_argv_file();
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], path);
}

TEST_F(IntakeTest, FileDialogOffersVideosFirstThenAllFiles) {
    // The filter holds two parts separated by ";;", and the first is the one offered first.
    std::string filter = video_file_filter();
    auto split = filter.find(";;");
    ASSERT_NE(split, std::string::npos);
    std::string videos = filter.substr(0, split);
    EXPECT_EQ(videos.rfind("Videodateien (*.mp4 *.m4v *.mkv ", 0), 0u) << videos;
    // One star per pattern, so this counts the video endings.
    EXPECT_EQ(std::count(videos.begin(), videos.end(), '*'), 30);
    const std::string all = filter.substr(split + 2);
    ASSERT_EQ(all.rfind("Alle Dateien (", 0), 0u) << all;
    // "All files" shows every file the system has, also one whose name has no dot.
#ifdef _WIN32
    EXPECT_EQ(all, "Alle Dateien (*.*)");  // the Windows dialog reads "*.*" as every file
#else
    // The opening "Alle Dateien (" has 14 characters and the closing bracket is one more, which
    // leaves the patterns. The blanks added around them let a lone "*" match only as a whole
    // pattern, not as part of "*.*".
    EXPECT_NE((" " + all.substr(14, all.size() - 15) + " ").find(" * "), std::string::npos) << all;
#endif

    intake->choose_file();  // cancelled
    EXPECT_TRUE(started.empty());
    // The leading blank must survive: a name from the dialog is taken as it is, while dropped and
    // inbox paths are trimmed.
    pick = " /kept as chosen.mkv";
    intake->choose_file();
    EXPECT_EQ(questions, (std::vector<std::string>{"video_file_dialog", "video_file_dialog"}));
    EXPECT_EQ(started, std::vector<std::string>{" /kept as chosen.mkv"});
}

TEST_F(IntakeTest, DropTakesOnlyTheFirstPathUnquoted) {
    // The blank entry is passed over, the next one loses its outer blanks and quotes, and the
    // third is ignored.
    intake->on_drop_files({"  ", " \"/a folder/first film.mkv\" ", "/second.mkv"});
    EXPECT_EQ(started, std::vector<std::string>{"/a folder/first film.mkv"});
    // Nothing is left after unquoting, so no intake starts.
    intake->on_drop_file("  \"\"  ");
    EXPECT_EQ(started.size(), 1u);
}

}  // namespace
}  // namespace mq::ui

/*
 * Drives a real FileIntake against a fake window: its hooks read and write plain fixture fields,
 * while the inbox is a real directory below a temporary root. A test sets the state, the loaded
 * file and the answer, calls an entry point such as accept_file_path or poll_inbox, and then
 * checks the recorded questions, started pre-checks and inbox entries. Time does not pass by
 * itself: scheduled calls collect in a queue until run_timers or the test runs them. The UI state
 * also changes only when the intake sets it or a test does, so the end of a check has to be played
 * by hand.
 */
#include "ui/intake/file_intake.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "core/inbox.h"

namespace mq::ui {
namespace {

namespace fs = std::filesystem;

// The user's reply to the replace question; unshowable makes the hook throw, as if no window could
// be opened.
enum class Answer { yes, no, unshowable };

class IntakeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep test processes that run at the same time out of each
        // other's directories.
        root = fs::temp_directory_path() /
               ("mq_intake_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A leftover directory of the same name would bring old inbox entries into the counts.
        fs::remove_all(root);
        fs::create_directories(root / "media");
        // Has to be set before hooks() runs, because hooks() copies inbox into the struct it
        // returns.
        inbox = core::get_inbox_dir(root);
        intake = std::make_unique<FileIntake>(hooks());
    }
    void TearDown() override { fs::remove_all(root); }

    // The lambdas hold a pointer to the fixture, so an intake built from these hooks must not be
    // used after the fixture is gone.
    FileIntake::Hooks hooks() {
        FileIntake::Hooks h;
        h.ui_state = [this] { return state; };
        // Accepts every state change; the tests therefore see which state the intake asks for, not
        // whether a state machine would allow it.
        h.set_ui_state = [this](std::string_view s, std::string_view) {
            state = std::string(s);
            return true;
        };
        // Returns the key followed by its parameters instead of a translation, so "current=alt.mkv
        // incoming=neu.mkv" can be searched for in a question in any language.
        h.tr = [](std::string_view key, const core::TextParams& params) {
            std::string text(key);
            for (auto& [name, value] : params) text += " " + name + "=" + value;
            return text;
        };
        // The question is recorded before during_question runs, so a nested call already finds it
        // counted. The answer is read afterwards, when the world may have changed.
        h.ask_yes_no = [this](const std::string& title, const std::string& text) {
            questions.push_back(title + " | " + text);
            if (during_question) during_question();
            if (answer == Answer::unshowable) throw std::runtime_error("no window");
            return answer == Answer::yes;
        };
        h.current_file = [this] { return current; };
        h.set_current_file = [this](const std::string& path) { current = path; };
        h.has_cached_precheck = [this] { return cached; };
        h.forget_cached_precheck = [this] { cached = false; };
        h.confirm_replace_enabled = [this] { return confirm_replace; };
        h.request_stop = [this] { stop_requested = true; };
        h.set_status = [this](const std::string& text) { status = text; };
        h.set_progress = [this](double p) { progress = p; };
        h.reset_window_for = [](const std::string&) {};
        // Only records the path and leaves the state alone: after a start the state stays "idle"
        // unless the test changes it.
        h.start_precheck = [this](const std::string& path) {
            started.push_back(path);
            if (on_start) on_start(path);
        };
        // Keeps the delay for tests that check it; nothing waits for it.
        h.schedule = [this](int delay, std::function<void()> call) {
            timers.push_back({delay, std::move(call)});
        };
        // Writes through the real inbox code below the same root that inbox was derived from, so
        // parked files appear where the tests look.
        h.write_inbox_path = [this](const std::string& path) {
            return core::write_inbox_path(root, path);
        };
        h.debug_log = [this](const std::string& line) { debug_lines.push_back(line); };
        h.inbox_dir = inbox;
        return h;
    }

    std::string media(const std::string& name) {
        fs::path p = root / "media" / name;
        std::ofstream(p) << "x";
        return p.string();
    }

    // Creates an inbox entry whose write time lies age_seconds in the past, which fixes its place
    // in the oldest-first order. The temporary stream is closed before the time is set, so no late
    // write can move it again.
    fs::path entry(const std::string& name, const std::string& content, int age_seconds) {
        fs::path p = inbox / name;
        std::ofstream(p) << content;
        fs::last_write_time(p,
                            fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
        return p;
    }

    // Runs due timer calls; `each_step` may change the world between them.
    int run_timers(const std::function<void(int step)>& each_step = {}) {
        // The bound of 1000 ends the loop even when each call schedules the next one, as the inbox
        // poll does.
        int steps = 0;
        while (!timers.empty() && steps < 1000) {
            // The call leaves the queue before it runs, because it may append a new timer itself.
            auto [delay, call] = std::move(timers.front());
            timers.pop_front();
            // Runs before the call with a count from 0: a change made at step 3 is first seen by
            // the fourth call.
            if (each_step) each_step(steps);
            ++steps;
            call();
        }
        return steps;
    }

    fs::path root, inbox;
    std::unique_ptr<FileIntake> intake;
    std::string state = "idle";
    std::string current, status;
    bool cached = false, confirm_replace = true, stop_requested = false;
    // Starts away from 0 so that a reset by the intake is visible.
    double progress = 50.0;
    Answer answer = Answer::yes;
    std::vector<std::string> questions, started, debug_lines;
    // Plays events that arrive while the question is open; it runs inside the ask_yes_no hook,
    // hence inside accept_file_path.
    std::function<void()> during_question;
    std::function<void(const std::string&)> on_start;
    std::deque<std::pair<int, std::function<void()>>> timers;
};

// In "idle" the question depends on a loaded file and on the setting; while a check or pre-check
// runs it is asked regardless of both. A question that cannot be shown counts as yes in "idle" but
// as no while work is running.
TEST_F(IntakeTest, ReplaceQuestionOverBusyStatesAndSetting) {
    struct Case {
        std::string state;
        bool loaded_before;
        bool confirm_replace;
        Answer answer;
        std::string question;  // title of the question asked, empty for none
        bool taken;
    };
    const std::string running = "confirm_replace_running_title";
    const std::string result = "confirm_replace_result_title";
    std::vector<Case> cases = {
        {"idle", false, true, Answer::no, "", true},
        {"idle", true, true, Answer::yes, result, true},
        {"idle", true, true, Answer::no, result, false},
        {"idle", true, true, Answer::unshowable, result, true},
        {"idle", true, false, Answer::no, "", true},
        {"precheck_running", true, false, Answer::no, running, false},
        {"precheck_running", false, true, Answer::unshowable, running, false},
        {"check_running", true, false, Answer::no, running, false},
        {"check_running", true, true, Answer::unshowable, running, false},
        {"stopping", true, true, Answer::yes, "", false},
        {"update_running", true, true, Answer::yes, "", false},
        {"shutdown_pending", false, false, Answer::yes, "", false},
    };
    std::string incoming = media("neu.mkv");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state + (c.loaded_before ? " loaded" : " empty") +
                     (c.confirm_replace ? " confirm" : " no-confirm"));
        state = c.state;
        // alt.mkv is not created here; its file name is only needed for the question text.
        current = c.loaded_before ? root.string() + "/media/alt.mkv" : "";
        confirm_replace = c.confirm_replace;
        answer = c.answer;
        questions.clear();
        started.clear();
        intake->accept_file_path(incoming);
        // An ASSERT, since questions[0] is read below.
        ASSERT_EQ(questions.size(), c.question.empty() ? 0u : 1u);
        if (!c.question.empty()) {
            // Questions are stored as "title | text", so comparing the start checks the title
            // alone.
            EXPECT_EQ(questions[0].substr(0, c.question.size()), c.question);
            // With nothing loaded the text shows "-" as the current file.
            EXPECT_NE(questions[0].find(std::string("current=") +
                                        (c.loaded_before ? "alt.mkv" : "-") + " incoming=neu.mkv"),
                      std::string::npos)
                << questions[0];
        }
        EXPECT_EQ(started.size(), c.taken ? 1u : 0u);
        // The table has no "yes" during running work, the one answer that would start a stop or a
        // wait; so state and timers must be untouched in every row.
        EXPECT_EQ(state, c.state);
        EXPECT_TRUE(timers.empty());
    }
}

// The cached pre-check and the progress of 50 stand for remains of an earlier file, which must be
// gone when the new pre-check starts.
TEST_F(IntakeTest, IntakeResetsForTheNewFile) {
    std::string path = media("film (1999).mp4");
    cached = true;
    confirm_replace = false;
    intake->accept_file_path(path);
    EXPECT_EQ(current, path);
    EXPECT_EQ(status, "loading_file_precheck");
    EXPECT_EQ(progress, 0.0);
    EXPECT_FALSE(cached);
    EXPECT_EQ(started, std::vector<std::string>{path});
}

TEST_F(IntakeTest, YesDuringCheckStopsItAndLoadsOnceItEnded) {
    state = "check_running";
    intake->accept_file_path(media("neu.mkv"));
    EXPECT_EQ(state, "stopping");
    EXPECT_TRUE(stop_requested);
    EXPECT_EQ(status, "abort_requested");
    EXPECT_TRUE(started.empty());
    // The first three calls still find "stopping" and wait on; the fourth finds "idle" and loads
    // the file.
    run_timers([this](int step) {
        if (step == 3) state = "idle";  // the worker's done arrived
    });
    EXPECT_EQ(started.size(), 1u);
    EXPECT_FALSE(intake->intake_in_progress());
}

// The question runs its own event loop: work that ends while it is open is not stopped or
// waited for after the "yes".
TEST_F(IntakeTest, WorkEndingWhileTheReplaceQuestionIsOpenLoadsAtOnce) {
    // Both kinds of work are tried, because a "yes" normally stops a check but only waits for a
    // pre-check.
    for (std::string running : {"check_running", "precheck_running"}) {
        SCOPED_TRACE(running);
        state = running;
        stop_requested = false;
        started.clear();
        during_question = [this] { state = "idle"; };
        const std::string path = media("neu.mkv");
        intake->accept_file_path(path);
        EXPECT_EQ(started, std::vector<std::string>{path});
        EXPECT_FALSE(stop_requested) << "a stop flag left behind would hit the next check";
        EXPECT_EQ(state, "idle");
        EXPECT_EQ(status, "loading_file_precheck");
        EXPECT_TRUE(timers.empty());
        EXPECT_FALSE(intake->intake_in_progress());
    }
}

TEST_F(IntakeTest, CheckThatDoesNotStopInTimeParksTheFileInTheInbox) {
    state = "check_running";
    current = media("alt.mkv");
    std::string path = media("neu.mkv");
    intake->accept_file_path(path);
    ASSERT_EQ(questions.size(), 1u);
    int steps = run_timers();
    // The state stays "stopping" throughout, so the wait uses up its whole limit, one step per
    // timer call.
    EXPECT_EQ(steps, FileIntake::REPLACE_WAIT_LIMIT_MS / FileIntake::REPLACE_WAIT_STEP_MS);
    EXPECT_TRUE(started.empty());  // never a pre-check beside a stopping check
    auto entries = core::inbox_entries_oldest_first(inbox);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(core::read_inbox_entry(entries[0]), path);

    intake->setup_inbox_watcher();
    state = "idle";
    // The queue was drained above, so its front is the first inbox poll. It is taken out and run
    // by hand because a poll re-arms itself and run_timers would go on to its bound.
    auto first_poll = std::move(timers.front().second);
    timers.clear();
    answer = Answer::no;  // a second question would keep the file out
    first_poll();
    EXPECT_EQ(started, std::vector<std::string>{path});
    EXPECT_EQ(questions.size(), 1u) << "the user has already said yes";

    // Only that one entry skips the question: the next file in idle is asked about again.
    entry("zzz.path", media("danach.mkv"), 0);
    // neu.mkv is now loaded and confirmation is on, so this entry gets the normal question and is
    // refused by the "no".
    intake->poll_inbox();
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(questions.size(), 2u);
}

// A pre-check gets no stop request in this path: the file loads if the pre-check ends within the
// wait and is dropped otherwise.
TEST_F(IntakeTest, YesDuringPrecheckWaitsForItsEnd) {
    state = "precheck_running";
    intake->accept_file_path(media("a.mkv"));
    run_timers([this](int step) {
        if (step == 10) state = "idle";
    });
    EXPECT_EQ(started.size(), 1u);

    state = "precheck_running";
    started.clear();
    intake->accept_file_path(media("b.mkv"));
    run_timers();
    EXPECT_TRUE(started.empty());  // still running after the wait: refused
    // Unlike the file that waits for a stopping check, this one is not parked for later.
    EXPECT_TRUE(core::inbox_entries_oldest_first(inbox).empty());
}

TEST_F(IntakeTest, InboxTakesOldestPathEntryPerPollAndDeletesItFirst) {
    std::string older = media("older.mkv");
    std::string newer = media("newer.mkv");
    // Blanks, quotes and the line feed around the path have to be removed, since the expected
    // start is the bare path.
    fs::path older_entry = entry("aaa.path", "  \"" + older + "\"\n", 20);
    // The upper-case extension counts as a path entry too.
    entry("bbb.PATH", newer, 10);
    // Oldest of the path entries, but its file does not exist: the same poll deletes it and goes
    // on to aaa.path.
    fs::path missing = entry("ccc.path", (root / "media" / "gone.mkv").string(), 30);
    // These two are older still, so they would be taken first if the name were not checked.
    fs::path tmp = entry(".ddd.tmp", older, 40);
    fs::path bak = entry("eee.path.bak", older, 40);
    // Checked at the moment of the start: an entry deleted only later could be taken a second
    // time.
    on_start = [&](const std::string&) { EXPECT_FALSE(fs::exists(older_entry)); };

    intake->setup_inbox_watcher();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers.front().first, 750);
    auto first_poll = std::move(timers.front().second);
    timers.clear();
    first_poll();
    EXPECT_EQ(started, std::vector<std::string>{older});
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::exists(tmp));
    EXPECT_TRUE(fs::exists(bak));
    timers.clear();

    on_start = {};
    // older.mkv is loaded by now, so this entry passes the replace question with the default
    // "yes".
    intake->poll_inbox();
    EXPECT_EQ(started, (std::vector<std::string>{older, newer}));
    EXPECT_EQ(timers.size(), 1u);  // every poll re-arms
    EXPECT_EQ(timers.front().first, 750);
}

TEST_F(IntakeTest, InboxLeftAloneInRefusingStates) {
    entry("aaa.path", media("a.mkv"), 5);
    for (std::string s : {"update_running", "stopping", "shutdown_pending"}) {
        state = s;
        intake->poll_inbox();
        EXPECT_EQ(core::inbox_entries_oldest_first(inbox).size(), 1u) << s;
    }
    EXPECT_TRUE(started.empty());
    state = "check_running";  // any other state reads the inbox
    answer = Answer::no;
    intake->poll_inbox();
    // The "no" does not bring the entry back: it was deleted when it was taken.
    EXPECT_TRUE(core::inbox_entries_oldest_first(inbox).empty());
    EXPECT_EQ(questions.size(), 1u);
}

// A Linux name may hold any bytes but "/" and NUL: the inbox hands it on unchanged, and its line
// feed does not split the log line that names it.
TEST_F(IntakeTest, NamesWithAnyBytesPassTheInboxUnchanged) {
    // The byte 0xFF is not valid UTF-8, so a detour through a text type would change the name.
    const std::string odd = media("Film\xFF\n[x] zwei.mkv");
    ASSERT_TRUE(core::write_inbox_path(root, odd));
    intake->poll_inbox();
    EXPECT_EQ(started, std::vector<std::string>{odd});
    EXPECT_EQ(current, odd);

    const std::string other = media("drop\nfeed.mkv");
    // Arrives while the question for next.mkv is open, so it is parked and logged without a
    // question of its own.
    during_question = [&] { intake->accept_file_path(other); };
    intake->accept_file_path(media("next.mkv"));
    ASSERT_FALSE(debug_lines.empty());
    EXPECT_EQ(debug_lines.back().find('\n'), std::string::npos) << debug_lines.back();
    // The log shows the line feed as a backslash and an "n".
    EXPECT_NE(debug_lines.back().find("drop\\nfeed.mkv"), std::string::npos);
    EXPECT_EQ(core::InboxTaker(inbox).take_next(), other);  // parked with its bytes
}

TEST_F(IntakeTest, NoSecondIntakeWhileAQuestionIsOpen) {
    current = media("alt.mkv");
    entry("aaa.path", media("inbox.mkv"), 5);
    during_question = [this] {
        during_question = {};
        // Must leave aaa.path where it is, as the count of two entries below shows.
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
    // The entry aaa.path is five seconds old and the dropped file was just written, so inbox.mkv
    // comes first.
    intake->poll_inbox();
    ASSERT_EQ(started.size(), 3u);
    EXPECT_NE(started[1].find("inbox.mkv"), std::string::npos);
    EXPECT_NE(started[2].find("drop.mkv"), std::string::npos);
    // One for chosen.mkv and one per poll, since a file is loaded each time.
    EXPECT_EQ(questions.size(), 3u);
    EXPECT_TRUE(core::inbox_entries_oldest_first(inbox).empty());
}

TEST_F(IntakeTest, FileDroppedDuringTheWaitForAStoppingCheckWaitsInTheInbox) {
    state = "check_running";
    intake->accept_file_path(media("neu.mkv"));
    ASSERT_EQ(state, "stopping");
    const std::string dropped = media("noch_einer.mkv");
    // No timer has run since the "yes", so the first intake is still waiting and this file must
    // not replace it.
    intake->accept_file_path(dropped);
    auto entries = core::inbox_entries_oldest_first(inbox);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(core::read_inbox_entry(entries[0]), dropped);
}

TEST_F(IntakeTest, CommandLineFileWaitsInInboxWhileBusy) {
    std::string path = media("arg.mkv");
    state = "update_running";
    intake->set_pending_argv_file(path);
    intake->consume_pending_argv_file();
    intake->consume_pending_argv_file();  // consumed once
    EXPECT_TRUE(started.empty());
    // One entry despite two calls: the first call cleared the pending file.
    ASSERT_EQ(core::inbox_entries_oldest_first(inbox).size(), 1u);

    state = "idle";
    intake->poll_inbox();
    EXPECT_EQ(started, std::vector<std::string>{path});

    // Quotes around the argument are removed before the path is used.
    intake->set_pending_argv_file("\"" + path + "\"");
    intake->consume_pending_argv_file();
    EXPECT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], path);
}

TEST_F(IntakeTest, FileDialogOffersVideosFirstThenAllFiles) {
    // The filter has the form "label (patterns);;label (patterns)".
    std::string filter = video_file_filter();
    auto split = filter.find(";;");
    ASSERT_NE(split, std::string::npos);
    std::string videos = filter.substr(0, split);
    EXPECT_EQ(videos.rfind("Videodateien (*.mp4 *.m4v *.mkv ", 0), 0u) << videos;
    // Each pattern has one asterisk, so this counts the video extensions; adding or removing one
    // means changing the number.
    EXPECT_EQ(std::count(videos.begin(), videos.end(), '*'), 30);
    const std::string all = filter.substr(split + 2);
    // The prefix is 14 characters long. The substr below skips it and drops the closing
    // parenthesis: "Alle Dateien (*)" has 16 characters, so one is kept, "*".
    ASSERT_EQ(all.rfind("Alle Dateien (", 0), 0u) << all;
    // "All files" shows every file the system has, also one whose name has no dot.
    const QString patterns = QString::fromStdString(all.substr(14, all.size() - 15));
    [[maybe_unused]] bool shown = false;
    // One matching pattern is enough. Read as a plain wildcard, "*.*" needs a dot and would not
    // match "Urlaubsfilm".
    for (const QString& pattern : patterns.split(' '))
        shown =
            shown || QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                         .match("Urlaubsfilm")
                         .hasMatch();
#ifdef _WIN32
    EXPECT_EQ(patterns, "*.*");  // the Windows dialog reads "*.*" as every file
#else
    EXPECT_TRUE(shown) << all;
#endif

    // A separate intake, because the fixture's hooks leave choose_open_file unset; what it starts
    // is still recorded in the fixture.
    FileIntake::Hooks h = hooks();
    std::vector<std::string> asked;
    std::string pick;
    h.choose_open_file = [&](const std::string& title, const std::string&) {
        asked.push_back(title);
        return pick;
    };
    FileIntake dialog_intake(h);
    dialog_intake.choose_file();  // cancelled
    EXPECT_TRUE(started.empty());
    // The leading blank must survive: a path from the dialog is used as it is, while dropped and
    // command line paths are trimmed.
    pick = " /kept as chosen.mkv";
    dialog_intake.choose_file();
    EXPECT_EQ(asked, (std::vector<std::string>{"video_file_dialog", "video_file_dialog"}));
    EXPECT_EQ(started, std::vector<std::string>{" /kept as chosen.mkv"});
}

TEST_F(IntakeTest, DropTakesOnlyTheFirstPathUnquoted) {
    // The blank entry is skipped, the next one is used without its quotes, and the rest is
    // ignored.
    intake->on_drop_files({"  ", " \"/a folder/first film.mkv\" ", "/second.mkv"});
    EXPECT_EQ(started, std::vector<std::string>{"/a folder/first film.mkv"});
    // Nothing is left after trimming and unquoting, so no intake begins.
    intake->on_drop_file("  \"\"  ");
    EXPECT_EQ(started.size(), 1u);
}

}  // namespace
}  // namespace mq::ui

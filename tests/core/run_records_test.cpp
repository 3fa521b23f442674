/*
 * Checks the records a run leaves behind: one-line events, the summary block at its end and the
 * context snapshot used in dumps. The fixture supplies a captured log, a settable clock and window
 * facts that the records read while they are being written. A run passes from mark_run_started to
 * mark_run_finished, and the second call draws on the id and start time kept by the first. The
 * snapshot tests then read the same state through a set of callbacks, first with hardly any source
 * present and finally with a real child process.
 */
#include "core/run_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "core/active_process.h"
#include "core/runtime_context.h"
#include "core/ui_state_machine.h"
#include "core/window_facts.h"
#include "platform/process.h"

namespace mq::core {
namespace {

using namespace std::chrono;

struct Line {
    std::string level;
    std::string message;
};

class RunRecordsTest : public ::testing::Test {
protected:
    // Ids and times are compared as literal local-time text, so the zone is fixed before a test
    // formats any. tzset makes the C library take up the changed variable.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    // The sink keeps a reference to lines, which must outlive the returned object. Label lookups
    // come back in angle brackets, so an expected text shows which words went through the lookup.
    // The clock callback reads now at each call, which lets a test move time after the records are
    // built.
    RunRecords make(std::vector<Line>& lines) {
        return RunRecords(
            [&lines](const std::string& level, const std::string& message) {
                lines.push_back({level, message});
            },
            [](std::string_view key) { return "<" + std::string(key) + ">"; }, window,
            [this] { return now; });
    }

    // 2025-03-01 14:05:09.000042 UTC
    system_clock::time_point at(int seconds_after, int micros = 42) {
        // seconds_after shifts whole seconds and micros replaces the part below them: at(5,
        // 900000) is 14:05:14.9, not 5.9 seconds after at(0), which itself carries 42
        // microseconds.
        return system_clock::time_point(seconds(1740837909 + seconds_after)) + microseconds(micros);
    }

    WindowFacts window;
    system_clock::time_point now = at(0);
};

TEST(EventLine, RendersPairsOnOneLine) {
    struct Case {
        std::string domain, action;
        EventFields fields;
        std::string expected;
    };
    // Domain and action are trimmed and upper-cased, and an empty one becomes "-". Blanks in a key
    // turn into underscores, while line breaks in a value turn into blanks, so "a\nb\rc.mkv" reads
    // "a b c.mkv" and the event stays on one line. Booleans are written True and False, and an
    // absent value is a dash.
    std::vector<Case> cases = {
        {"run ", "start", {}, "event domain=RUN action=START"},
        {"", "  ", {}, "event domain=- action=-"},
        {"GUI",
         "start_check_request",
         {{"cpu mode", "Schonend"}, {"file", "a\nb\rc.mkv"}},
         "event domain=GUI action=START_CHECK_REQUEST cpu_mode=Schonend file=a b c.mkv"},
        {"RUN",
         "RUN_FINISHED",
         {{"success", true},
          {"strict_mode", false},
          {"return_code", -8},
          {"progress_percent", 0.0},
          {"elapsed", 12.5},
          {"third", 1.0 / 3},
          {"missing", EventValue()}},
         "event domain=RUN action=RUN_FINISHED success=True strict_mode=False return_code=-8 "
         "progress_percent=0.0 elapsed=12.5 third=0.3333333333333333 missing=-"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(render_event_line(c.domain, c.action, c.fields), c.expected) << c.expected;
    }
}

TEST(EventLine, FloatsReadLikePython) {
    // A whole value keeps its ".0" so that it still reads as a float; very large and very small
    // values switch to an exponent of at least two digits.
    std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"}, {100.0, "100.0"}, {99.5, "99.5"}, {1e16, "1e+16"}, {1e-05, "1e-05"}};
    for (auto& [value, text] : cases) EXPECT_EQ(python_float(value), text);
}

TEST_F(RunRecordsTest, RunIdCarriesMicroseconds) {
    EXPECT_EQ(format_run_id(at(0, 42)), "RUN_20250301_140509_000042");
    // Two runs begun within the same second still get different ids.
    EXPECT_NE(format_run_id(at(0, 1)), format_run_id(at(0, 2)));
}

TEST_F(RunRecordsTest, LevelsAndRetry) {
    std::vector<Line> lines;
    int failures_left = 1;
    RunRecords records(
        [&](const std::string& level, const std::string& message) {
            // The first call sees 1 and throws, the second sees 0 and gets through. Later calls
            // count further down below zero and never throw again.
            if (failures_left-- > 0) throw std::runtime_error("disk full");
            lines.push_back({level, message});
        },
        {}, window);
    records.log_event("abort", "user_request", {}, "warning");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, "INFO");  // the retry goes to INFO

    records.log_event("x", "y", {}, "debug");
    records.log_event("x", "y", {}, "Error");
    // A level that is not known, here "debug", falls back to INFO, while a known one is accepted
    // in any letter case: "Error" becomes ERROR.
    EXPECT_EQ(lines[1].level, "INFO");
    EXPECT_EQ(lines[2].level, "ERROR");

    // Throws an int, which a handler for std::exception would not catch, and does so on the retry
    // too. Logging an event must still not disturb its caller.
    RunRecords broken([](const std::string&, const std::string&) { throw 1; }, {}, window);
    EXPECT_NO_THROW(broken.log_event("a", "b", {}));
}

TEST_F(RunRecordsTest, FinishedRunWritesEventThenSummary) {
    std::vector<Line> lines;
    RunRecords records = make(lines);
    // The outcome below carries no progress, so the 37.5 in the finished event comes from the
    // window.
    window.set_progress_percent(37.5);
    std::string id =
        records.mark_run_started({"/m/a.mkv", "full", 0, true, "Ausgeglichen", 4, "normal"});
    EXPECT_EQ(id, "RUN_20250301_140509_000042");
    EXPECT_EQ(lines.at(0).message,
              "event domain=RUN action=RUN_STARTED run_id=RUN_20250301_140509_000042 "
              "file=/m/a.mkv mode=full timeout=0 strict_mode=True cpu_mode=Ausgeglichen "
              "threads=4 priority=normal");

    // The clock moves on by 5.899958 seconds, yet the summary says 5.00 s: the duration is taken
    // between the two stamps in whole seconds, 14:05:09 and 14:05:14.
    now = at(5, 900000);
    // Classification, return code and detail are left unset on purpose and come out as dashes.
    RunOutcome outcome;
    outcome.success = false;
    outcome.result_status = "abgebrochen";
    outcome.abort_reason = "Vom Benutzer abgebrochen";
    outcome.file = "/m/a.mkv";
    outcome.mode = "full";
    records.mark_run_finished(outcome);

    ASSERT_EQ(lines.size(), 3u);
    // A run without success raises its event to WARNING; the summary that follows stays at INFO.
    EXPECT_EQ(lines[1].level, "WARNING");
    EXPECT_EQ(lines[1].message,
              "event domain=RUN action=RUN_FINISHED run_id=RUN_20250301_140509_000042 "
              "success=False result_status=abgebrochen classification=- return_code=- "
              "abort_reason=Vom Benutzer abgebrochen progress_percent=37.5 detail=-");
    EXPECT_EQ(lines[2].level, "INFO");
    // The summary shows the label looked up under "full_check", whereas the start event keeps the
    // raw mode "full".
    EXPECT_EQ(lines[2].message,
              "================ RUN SUMMARY ================\n"
              "run_id: RUN_20250301_140509_000042\n"
              "file: /m/a.mkv\n"
              "mode: <full_check>\n"
              "start: 2025-03-01 14:05:09\n"
              "end: 2025-03-01 14:05:14\n"
              "duration: 5.00 s\n"
              "result: abgebrochen\n"
              "success: False\n"
              "classification: -\n"
              "return_code: -\n"
              "abort_reason: Vom Benutzer abgebrochen\n"
              "detail: -\n"
              "============================================");
}

TEST_F(RunRecordsTest, SummaryFallsBackToWindowAndDashes) {
    std::vector<Line> lines;
    RunRecords records = make(lines);
    window.set_selected_file("/m/b.mp4");
    window.set_check_mode("diagnose");
    RunOutcome outcome;
    outcome.success = true;
    outcome.return_code = 0;
    // With no run started there is no id and no time to work with, so even the duration is a dash.
    // File and mode are empty in the outcome and are taken from the window, and an empty result
    // status reads "unknown".
    records.emit_run_summary(outcome);  // no run was started
    ASSERT_EQ(lines.size(), 1u);
    const std::string& text = lines[0].message;
    EXPECT_NE(text.find("run_id: -\nfile: /m/b.mp4\nmode: diagnose\nstart: -\nend: -\n"
                        "duration: -\nresult: unknown\nsuccess: True\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("return_code: 0\n"), std::string::npos);
}

TEST_F(RunRecordsTest, ModeLabels) {
    std::vector<Line> lines;
    RunRecords records = make(lines);
    EXPECT_EQ(records.mode_label("integrity"), "<integrity_check>");
    EXPECT_EQ(records.mode_label("full"), "<full_check>");
    // A mode without a label of its own comes back unchanged; the absent brackets show that no
    // lookup took place.
    EXPECT_EQ(records.mode_label("diagnose"), "diagnose");
}

TEST_F(RunRecordsTest, SnapshotHasAllKeysBeforeAnythingExists) {
    RuntimeContextSources sources;
    sources.app_name = "Mediqor";
    sources.app_version = "1.4.8";
    // Liveness is asked through a callback that may fail. The failure has to end as false in the
    // snapshot, because a dump is still wanted when parts of the program are broken.
    sources.proc_alive = []() -> bool { throw std::runtime_error("gone"); };
    nlohmann::ordered_json snapshot = build_runtime_context_snapshot(sources);
    std::vector<std::string> keys;
    for (auto& [key, value] : snapshot.items()) keys.push_back(key);
    // Comparing vectors checks the order of the keys as well as their presence; ordered_json lists
    // them as they were inserted.
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "app", "version", "ui_state", "current_run_id", "run_started_at",
                  "run_finished_at", "selected_file", "check_mode", "cpu_mode", "stop_requested",
                  "progress_percent", "status_text", "proc_pid", "proc_alive", "precheck_running",
                  "source_monitor_issue", "last_precheck_file"}));
    EXPECT_EQ(snapshot["ui_state"], "idle");
    EXPECT_TRUE(snapshot["current_run_id"].is_null());
    EXPECT_EQ(snapshot["selected_file"], "");
    EXPECT_EQ(snapshot["progress_percent"], 0.0);
    EXPECT_EQ(snapshot["proc_alive"], false);
}

TEST_F(RunRecordsTest, SnapshotReadsLiveValues) {
    std::vector<Line> lines;
    RunRecords records = make(lines);
    records.mark_run_started({"/m/a.mkv", "integrity", 0, true, "Schonend", 1, "low"});
    // The blanks around the path are trimmed on the way into the snapshot.
    window.set_selected_file("  /m/a.mkv ");
    RuntimeContextSources sources;
    sources.run_records = &records;
    sources.window = &window;
    sources.ui_state = [] { return std::string("stopping"); };
    sources.proc_pid = [] { return std::optional<long long>(4242); };
    sources.proc_alive = [] { return true; };
    sources.stop_requested = [] { return true; };
    sources.source_monitor_issue = [] {
        return std::optional<nlohmann::ordered_json>({{"detail", "weg"}, {"mode", "Vollprüfung"}});
    };
    nlohmann::ordered_json snapshot = build_runtime_context_snapshot(sources);
    // The issue is its dictionary in the dump, not a quoted JSON text.
    EXPECT_EQ(snapshot["source_monitor_issue"]["mode"], "Vollprüfung");
    EXPECT_EQ(snapshot["current_run_id"], "RUN_20250301_140509_000042");
    EXPECT_EQ(snapshot["run_started_at"], "2025-03-01 14:05:09");
    // The run is started but not finished, so its end stays null instead of repeating the start.
    EXPECT_TRUE(snapshot["run_finished_at"].is_null());
    EXPECT_EQ(snapshot["selected_file"], "/m/a.mkv");
    EXPECT_EQ(snapshot["proc_pid"], 4242);
    EXPECT_EQ(snapshot["proc_alive"], true);
    EXPECT_EQ(snapshot["stop_requested"], true);
    EXPECT_EQ(snapshot["ui_state"], "stopping");
}

TEST_F(RunRecordsTest, SnapshotOfTheRuntimeFoundation) {
    std::vector<Line> lines;
    RunRecords records = make(lines);
    // Declared before the state machine that uses it, so that it is destroyed after it.
    std::mutex state_lock;
    UiStateMachine states(state_lock, {});
    ActiveProcess process;
    // Wired once and used for both snapshots below. The second one shows the changed state, so the
    // callbacks have to read their objects at the time of the snapshot, and those objects must
    // outlive sources.
    RuntimeContextSources sources = runtime_context_sources(records, window, states, process);

    nlohmann::ordered_json idle = build_runtime_context_snapshot(sources);
    EXPECT_EQ(idle["app"], "Mediqor");
    EXPECT_TRUE(idle["proc_pid"].is_null());
    EXPECT_EQ(idle["proc_alive"], false);

    // A real child gives a real pid and a real answer about being alive; 30 seconds is far longer
    // than the checks need.
    auto started = platform::Process::start({"sleep", "30"});
    ASSERT_TRUE(started.ok());
    // This pointer stays usable after it is handed over below, which lets the test compare the
    // reported pid with the child's own.
    ActiveProcess::ProcessPtr tool(std::move(started.value()));
    process.set_active_process(tool);
    process.stop_requested = true;
    states.set_ui_state(BusyState::check_running);
    nlohmann::ordered_json busy = build_runtime_context_snapshot(sources);
    EXPECT_EQ(busy["ui_state"], "check_running");
    EXPECT_EQ(busy["proc_pid"], tool->pid());
    EXPECT_EQ(busy["proc_alive"], true);
    EXPECT_EQ(busy["stop_requested"], true);
    // Ends the sleeper, which could otherwise run on for up to half a minute after the test.
    process.terminate_process(0.1);
}

}  // namespace
}  // namespace mq::core

/*
 * Runs a real consumer with the real pre-check and check controllers against one recording window
 * and compares the recorded text lines with the expected ones. A typical test pushes messages into
 * the queue, calls `poll_queue`, and reads `window.calls`, so the order of the window changes is
 * checked along with their content. Time is a manual scheduler: a further tick runs only when a
 * test advances it. Recorder, queue, log and scheduler are shared by the whole fixture, so a test
 * that polls twice either clears the recorded lines or indexes past the first ones.
 */
#include "ui/controllers/worker_message_consumer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/controller_fakes.h"
#include "ui/controllers/check_controller.h"
#include "ui/controllers/precheck_controller.h"

namespace mq::ui {
namespace {

using namespace core;

// Records every change the controllers make to the window, as short text.
class Recorder : public CheckView,
                 public PrecheckView,
                 public StatusSink,
                 public BusyCompletion,
                 public DiagnosticRoute,
                 public CachedPrecheck,
                 public ProtocolPane {
public:
    // One flat list for all the interfaces, so the order between calls from different controllers
    // can be compared too.
    std::vector<std::string> calls;

    void append_log_entry(const std::string& entry) override { calls.push_back("log " + entry); }
    void render_log() override { calls.push_back("render_log"); }
    void render_action_log() override { calls.push_back("render_action_log"); }
    void apply_preview_update(const msg::PreviewResult& r) override {
        // Keeps the number of paths, not the paths: a thumbnail result with one path becomes
        // "preview_update thumbnail 1".
        calls.push_back("preview_update " + std::string(word_of(r.mode)) + " " +
                        std::to_string(r.paths.size()));
    }
    // Answers both cache queries below. While it is empty the payload of a message is shown; once
    // set, it replaces the payload.
    std::optional<nlohmann::ordered_json> cached_map;

    void set_file_heading(const std::string& title, const std::string& year) override {
        calls.push_back("heading " + title + " " + year);
    }
    void set_video_info_map(const nlohmann::ordered_json& map) override {
        calls.push_back("info_map " + map.dump());
    }
    void set_map_data(const nlohmann::ordered_json& data) override {
        calls.push_back("map_data " + data.dump());
    }
    void trigger_preview(const msg::PreviewRequest& request) override {
        calls.push_back("preview " + request.file);
    }
    std::optional<nlohmann::ordered_json> info_map_from_cache() override { return cached_map; }
    std::optional<nlohmann::ordered_json> map_data_from_cache() override { return cached_map; }
    // Set by a test as the mode to return to after a follow-up diagnosis; taking it empties it.
    std::optional<RunMode> prev_run_mode;

    void on_escalation_offer(const msg::EscalationOffer& m) override {
        calls.push_back("hold offer " + m.input_file);
    }
    void on_check_done() override { calls.push_back("after done"); }
    void on_diagnostic_done(const msg::DiagnosticDone&) override { calls.push_back("summary"); }
    // The exchange hands out the mode and clears it in one step, so a second call gets nothing and
    // an old mode cannot be restored twice.
    std::optional<RunMode> take_diag_followup_prev_mode() override {
        return std::exchange(prev_run_mode, std::nullopt);
    }
    void forget_last_report() override { calls.push_back("forget report"); }

    void apply_stage(const msg::Stage& m) override {
        calls.push_back("stage " + std::string(word_of(m.stage)) + " " + m.status);
    }
    // A missing text or tooltip is written as "-", which keeps it apart from an empty string. The
    // text comes before the tooltip, so "precheck ok|Lokal|Eigen|-" has the text "Eigen" and no
    // tooltip.
    void set_precheck_card(const std::string& status, const std::string& detail,
                           const std::optional<std::string>& text,
                           const std::optional<std::string>& tooltip) override {
        calls.push_back("precheck " + status + "|" + detail + "|" + text.value_or("-") + "|" +
                        tooltip.value_or("-"));
    }
    void refresh_result_cards() override { calls.push_back("refresh"); }
    void set_diagnostic_progress_active() override { calls.push_back("pulse on"); }
    void set_diagnostic_progress_done() override { calls.push_back("pulse off"); }

    // The text "boom" stands for a failing window. It throws before anything is recorded, so the
    // failed message leaves no line in `calls`.
    void set_status_text(const std::string& text) override {
        if (text == "boom") throw std::runtime_error("status line gone");
        calls.push_back("status " + text);
    }
    // The cast drops the decimals, so 20.0 is recorded as "progress 20".
    void set_progress(double percent) override {
        calls.push_back("progress " + std::to_string(static_cast<int>(percent)));
    }
    void set_check_mode(CheckMode mode) override {
        calls.push_back("check_mode " + std::string(word_of(mode)));
    }
    void set_run_mode(RunMode mode) override {
        calls.push_back("run_mode " + std::string(word_of(mode)));
    }
    void reset_cpu_mode_to_default() override { calls.push_back("cpu_default"); }
    // The states are joined in the order given, so swapping them in a controller changes the line
    // and fails the comparison.
    void finalize_busy_completion(std::initializer_list<BusyState> states,
                                  std::string_view reason) override {
        std::string line = "finish";
        for (BusyState s : states) line += " " + std::string(word_of(s));
        calls.push_back(line + " / " + std::string(reason));
    }
};

// Members are destroyed in reverse order. The consumer is declared last and so goes first, while
// the queue, the scheduler and the controllers it was given still exist.
class ConsumerTest : public ::testing::Test {
protected:
    MessageQueue<WorkerMessage> queue;
    test::ManualScheduler scheduler;
    test::EchoTexts texts;
    test::RecordingLog log;
    Recorder window;
    // The same recorder fills every window role of the controller; the calls end up in one list
    // whichever interface they came through.
    PrecheckController precheck{{.view = window,
                                 .cache = window,
                                 .status = window,
                                 .texts = texts,
                                 .busy = window,
                                 .log = log}};
    CheckController check{{.view = window,
                           .status = window,
                           .texts = texts,
                           .busy = window,
                           .diagnostics = window,
                           .log = log}};
    WorkerMessageConsumer consumer{
        {.queue = queue,
         .scheduler = scheduler,
         .status = window,
         .log = log,
         .routes = {.precheck = precheck, .check = check, .protocol = window}}};
};

TEST_F(ConsumerTest, DrainsEverythingInOrderAndRearms) {
    // Plain status and progress messages alternate to show that neither kind overtakes or replaces
    // the other. The successful pre-check at the end adds no "progress 0", so the bar stays at 40.
    for (WorkerMessage m :
         std::vector<WorkerMessage>{msg::Status{"a"}, msg::Progress{20}, msg::Status{"b"},
                                    msg::Progress{40}, msg::PrecheckDone{true}})
        queue.push(std::move(m));
    consumer.poll_queue();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"status a", "progress 20", "status b", "progress 40",
                                        "finish precheck_running / precheck_done"}));
    // One poll leaves exactly one tick pending, 100 ms away; two would double the polling with
    // each round.
    EXPECT_EQ(scheduler.pending_delays(), std::vector<int>{100});

    EXPECT_EQ(scheduler.advance(100), 1);  // an empty tick re-arms as well
    EXPECT_EQ(scheduler.pending_delays(), std::vector<int>{100});
}

TEST_F(ConsumerTest, FailingHandlerEndsTheTickAndTheRestWaits) {
    // "one" is applied, "boom" leaves the queue and throws, and "two" and `Done` are not touched
    // in this tick, which gives the queue size of 2 below.
    for (WorkerMessage m : std::vector<WorkerMessage>{msg::Status{"one"}, msg::Status{"boom"},
                                                      msg::Status{"two"}, msg::Done{}})
        queue.push(std::move(m));
    consumer.poll_queue();
    EXPECT_EQ(window.calls, std::vector<std::string>{"status one"});
    // The poll itself does not throw. The failure shows up as one log entry that names the kind of
    // message and the text of the exception.
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_NE(log.errors[0].find("'status'"), std::string::npos);
    EXPECT_NE(log.errors[0].find("status line gone"), std::string::npos);
    EXPECT_EQ(queue.size(), 2u);  // the failed message is dropped, the rest stays queued

    // The tick was armed again in spite of the failure, otherwise the two waiting messages would
    // stay in the queue.
    scheduler.advance(100);
    EXPECT_TRUE(queue.empty());
    // Index 1 follows directly on "status one", because the failed message recorded nothing.
    EXPECT_EQ(window.calls.at(1), "status two");
    EXPECT_EQ(window.calls.back(), "after done");
}

// The offer waits for `done`: the window ends its busy state before it may be shown.
TEST_F(ConsumerTest, EscalationOfferIsHeldUntilDoneAndAReportOpensItsSummary) {
    for (WorkerMessage m : std::vector<WorkerMessage>{
             msg::EscalationOffer{"/m/a.mp4", "ffmpeg", "", CpuMode::balanced},
             msg::DiagnosticDone{}, msg::DiagnosticDone{std::make_shared<DiagnosticReport>()},
             msg::Done{}})
        queue.push(std::move(m));
    // With integrity already selected, `Done` has no check mode to reset, so no "check_mode" line
    // appears in the list.
    check.last_selected_mode = CheckMode::integrity;
    consumer.poll_queue();
    // Four messages, but only one "summary": the diagnostic result without a report opens nothing.
    // The offer is handed to the window as soon as its message is read, ahead of the end of the
    // check.
    EXPECT_EQ(window.calls, (std::vector<std::string>{
                                "hold offer /m/a.mp4", "summary", "cpu_default",
                                "finish check_running stopping / check_done", "after done"}));
}

TEST_F(ConsumerTest, AnUnschedulableTickIsLoggedAsAnError) {
    // The scheduler now rejects the next tick. Polling would stop without a sign, so the refusal
    // has to reach the log.
    scheduler.refuse = true;
    consumer.poll_queue();
    ASSERT_FALSE(log.lines.empty());
    // A search from the back starting at position 0 can match only at the start of the line, so
    // "ERROR " further inside does not count.
    EXPECT_EQ(log.lines.back().rfind("ERROR ", 0), 0u) << log.lines.back();
}

TEST_F(ConsumerTest, EndMessagesRestoreTheWindow) {
    // One row: the state before the message, the message, and the complete list of window calls it
    // may cause.
    struct Case {
        CheckMode last_mode;
        std::optional<RunMode> prev_run_mode;
        WorkerMessage message;
        std::vector<std::string> calls;
    };
    // Neighbouring rows differ in one input. `Done` after a full check first goes back to
    // integrity; a failed pre-check sets the progress to 0, a successful one leaves it; a
    // follow-up returns to the remembered run mode, or to standard if there is none. The last row
    // expects no window call at all.
    std::vector<Case> cases = {
        {CheckMode::full,
         {},
         msg::Done{},
         {"check_mode integrity", "cpu_default", "finish check_running stopping / check_done",
          "after done"}},
        {CheckMode::integrity,
         {},
         msg::Done{},
         {"cpu_default", "finish check_running stopping / check_done", "after done"}},
        {CheckMode::integrity,
         {},
         msg::PrecheckDone{false},
         {"progress 0", "finish precheck_running / precheck_done"}},
        {CheckMode::integrity,
         {},
         msg::PrecheckDone{true},
         {"finish precheck_running / precheck_done"}},
        {CheckMode::integrity,
         RunMode::diagnose,
         msg::DiagFollowupDone{},
         {"run_mode diagnose", "cpu_default", "status ready",
          "finish check_running stopping / diag_followup_done"}},
        {CheckMode::integrity,
         {},
         msg::DiagFollowupDone{},
         {"run_mode standard", "cpu_default", "status ready",
          "finish check_running stopping / diag_followup_done"}},
        {CheckMode::full, {}, msg::ResetMode{CheckMode::integrity}, {"check_mode integrity"}},
        {CheckMode::full, {}, msg::VideoInfo{"Vorprüfung fehlgeschlagen"}, {}},
    };
    // Recorder and controller live on from row to row, so the calls and both modes are set anew
    // before each message.
    for (Case& c : cases) {
        window.calls.clear();
        check.last_selected_mode = c.last_mode;
        window.prev_run_mode = c.prev_run_mode;
        // Applied directly instead of through the queue, so the effect of this one message is
        // compared by itself.
        consumer.apply(c.message);
        EXPECT_EQ(window.calls, c.calls) << kind_of(c.message);
        EXPECT_FALSE(window.prev_run_mode);  // the remembered mode is forgotten
    }
}

TEST_F(ConsumerTest, ProtocolAndPreviewResultMessagesReachTheirPanes) {
    msg::PreviewUpdate update;
    update.result.paths = {"/c/x_thumb0.jpg"};
    update.result.mode = PreviewMode::thumbnail;
    for (WorkerMessage m : std::vector<WorkerMessage>{
             msg::AppendLog{"[10:00:00] a"}, msg::RenderLog{}, msg::RenderActionLog{}, update})
        queue.push(std::move(m));
    consumer.poll_queue();
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"log [10:00:00] a", "render_log", "render_action_log",
                                        "preview_update thumbnail 1"}));
    // A throwing handler is logged by the poll and does not fail the test by itself, so the error
    // list is checked as well.
    EXPECT_TRUE(log.errors.empty());
}

TEST_F(ConsumerTest, CardMessagesReachTheCardsAndTheDiagnosticPulse) {
    using Phase = msg::ProgressDiagnostic::Phase;
    for (WorkerMessage m : std::vector<WorkerMessage>{
             msg::Stage{CheckStage::integrity, "läuft", "Prüfung läuft", std::string("...")},
             msg::PrecheckStage{{"", "", std::nullopt, std::nullopt}},
             msg::PrecheckStage{
                 {.status = "ok", .detail = "Lokal", .tooltip = "", .text = "Eigen"}},
             msg::ProgressDiagnostic{Phase::start}, msg::ProgressDiagnostic{Phase::stop}})
        queue.push(std::move(m));
    consumer.poll_queue();
    // An empty pre-check status is shown as "nicht geprüft", and the empty tooltip of the second
    // message arrives as missing, hence the "-". Each pre-check card is followed by a refresh; the
    // stage message is not.
    EXPECT_EQ(window.calls, (std::vector<std::string>{
                                "stage integrity läuft", "precheck nicht geprüft||-|-", "refresh",
                                "precheck ok|Lokal|Eigen|-", "refresh", "pulse on", "pulse off"}));
}

// The pre-check's results reach the file view; the cached pre-check of the selected file wins
// over a payload, which may belong to a file replaced meanwhile.
TEST_F(ConsumerTest, PrecheckResultsReachTheFileView) {
    msg::PreviewRequest preview;
    preview.file = "/m/a.mkv";
    // No cache is set yet, so the map messages must show their own payload.
    for (WorkerMessage m : std::vector<WorkerMessage>{
             msg::VideoHeading{"Film", "1999"}, msg::VideoInfoMap{{{"Container", "payload"}}},
             msg::MapData{{{"k", "payload"}}}, msg::TriggerPreview{preview}})
        queue.push(std::move(m));
    consumer.poll_queue();
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"heading Film 1999", R"(info_map {"Container":"payload"})",
                                        R"(map_data {"k":"payload"})", "preview /m/a.mkv"}));
    window.calls.clear();
    window.cached_map = nlohmann::ordered_json{{"Container", "cache"}};
    queue.push(msg::VideoInfoMap{{{"Container", "payload"}}});
    // Carries no data of its own; the cached map alone must be enough to fill the view.
    queue.push(msg::MapData{});
    consumer.poll_queue();
    EXPECT_EQ(window.calls, (std::vector<std::string>{R"(info_map {"Container":"cache"})",
                                                      R"(map_data {"Container":"cache"})"}));
}

TEST_F(ConsumerTest, DestroyedConsumerLeavesNoPendingTick) {
    {
        // Declared before its consumer, so the queue is still there when the consumer is
        // destroyed.
        MessageQueue<WorkerMessage> q;
        WorkerMessageConsumer c{
            {.queue = q,
             .scheduler = scheduler,
             .status = window,
             .log = log,
             .routes = {.precheck = precheck, .check = check, .protocol = window}}};
        // Leaves a tick pending on the scheduler of the fixture, which outlives this consumer. Its
        // destruction has to withdraw the tick, or the callback would later run on a dead object.
        c.poll_queue();
    }
    consumer.poll_queue();
    EXPECT_EQ(scheduler.pending.size(), 1u);  // only the living consumer's tick
    EXPECT_EQ(scheduler.run_all(1), 1);
}

}  // namespace
}  // namespace mq::ui

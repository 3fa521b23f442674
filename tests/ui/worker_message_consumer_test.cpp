/*
 * Drives the message consumer with hand-filled queues and compares the resulting window calls with
 * an expected list of short strings. The fixture supplies the consumer's callbacks: one pops from
 * a deque, one captures the next tick instead of running a timer, and two collect exception
 * contexts and debug lines. Handled messages end up as calls on a recording target, whose call
 * list holds both which calls were made and their order. Tests either fill the queue and run a
 * tick, or hand a single message straight to the consumer.
 */
#include "ui/main_window/worker_message_consumer.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "engine/result_records.h"

namespace mq::ui {
namespace {

using namespace engine;

// Records every change the consumer makes, as short text.
class RecordingTargets : public ConsumerTargets {
public:
    // Tests compare this list as a whole, so an extra, missing or reordered call fails them.
    // Getters such as the cache lookups add nothing to it.
    std::vector<std::string> calls;
    // With this default, a `Done` message produces no "check_mode" call; the table test sets
    // "full" to provoke one.
    std::string last_mode = "integrity";
    std::optional<std::string> prev_run_mode;

    // The key comes back in angle brackets, so an expected "status <ready>" proves that the
    // consumer looked up the key "ready" rather than using fixed wording.
    std::string text(std::string_view key) override { return "<" + std::string(key) + ">"; }
    void set_status_text(const std::string& text) override {
        // The throw comes before the push, so a failing status leaves no entry in the call list.
        if (text == "boom") throw std::runtime_error("status line gone");
        calls.push_back("status " + text);
    }
    void set_progress(double percent) override {
        // The cast drops the fraction, giving "progress 20" rather than the "20.000000" that
        // std::to_string would print for a double.
        calls.push_back("progress " + std::to_string(static_cast<int>(percent)));
    }
    std::string last_selected_mode() override { return last_mode; }
    void set_check_mode(const std::string& mode) override { calls.push_back("check_mode " + mode); }
    void set_check_run_mode(const std::string& mode) override {
        calls.push_back("run_mode " + mode);
    }
    std::optional<std::string> take_diag_followup_prev_mode() override {
        // Taking the value also empties it, so a remembered mode can be restored once and a second
        // take yields nothing.
        return std::exchange(prev_run_mode, std::nullopt);
    }
    void reset_cpu_mode_to_default() override { calls.push_back("cpu_default"); }
    // Joins the states with spaces and puts the reason after a slash: {"check_running",
    // "stopping"} with "check_done" becomes "finish check_running stopping / check_done".
    void finalize_busy_completion(const std::vector<std::string>& states,
                                  const std::string& reason) override {
        std::string line = "finish";
        for (const auto& s : states) line += " " + s;
        calls.push_back(line + " / " + reason);
    }
    void apply_stage(const msg::Stage& m) override {
        calls.push_back("stage " + m.stage + " " + m.status);
    }
    void set_precheck_card(const std::string& status, const std::string& detail,
                           const std::optional<std::string>& text,
                           const std::optional<std::string>& tooltip) override {
        // A dash marks an absent optional, while a present but empty string would print as
        // nothing. That keeps the two apart in the expected text.
        calls.push_back("precheck " + status + "|" + detail + "|" + text.value_or("-") + "|" +
                        tooltip.value_or("-"));
    }
    void refresh_result_cards() override { calls.push_back("refresh"); }
    void set_diagnostic_progress_active() override { calls.push_back("pulse on"); }
    void set_diagnostic_progress_done() override { calls.push_back("pulse off"); }
    void hold_escalation_offer(const msg::EscalationOffer& m) override {
        calls.push_back("hold offer " + m.input_file);
    }
    void after_check_done() override { calls.push_back("after done"); }
    void show_diagnostic_summary(const msg::DiagnosticDone&) override {
        calls.push_back("summary");
    }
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
    // Both lookups share one value, so setting `cached_map` fills the info map and the map data
    // together.
    std::optional<nlohmann::ordered_json> info_map_from_cache() override { return cached_map; }
    std::optional<nlohmann::ordered_json> map_data_from_cache() override { return cached_map; }
    void append_log_entry(const std::string& entry) override { calls.push_back("log " + entry); }
    void render_log() override { calls.push_back("render_log"); }
    void render_action_log() override { calls.push_back("render_action_log"); }
    void apply_preview_update(const msg::PreviewResult& r) override {
        calls.push_back("preview_update " + r.mode + " " + std::to_string(r.paths.size()));
    }
    std::optional<nlohmann::ordered_json> cached_map;
};

// Fixture whose members outlive each callback use: the lambdas capture `this`, and `consumer` is
// declared last, so it is built after the members it works with and destroyed before them.
class ConsumerTest : public ::testing::Test {
protected:
    ConsumerTest()
        : consumer({[this]() -> std::optional<WorkerMessage> {
                        // An empty optional tells the consumer that the queue is drained.
                        if (queue.empty()) return std::nullopt;
                        WorkerMessage m = std::move(queue.front());
                        queue.pop_front();
                        return m;
                    },
                    [this](int delay, std::function<void()> tick) {
                        // The tick is stored and not run, so a test decides when time moves on by
                        // calling `next_tick` itself.
                        scheduled.push_back(delay);
                        next_tick = std::move(tick);
                    },
                    [this](const std::string& context, std::exception_ptr) {
                        // The context text alone is kept; the exception itself is ignored.
                        exceptions.push_back(context);
                    },
                    [this](const std::string& line) { debug.push_back(line); }},
                   targets) {}

    std::deque<WorkerMessage> queue;
    std::vector<int> scheduled;
    std::function<void()> next_tick;
    std::vector<std::string> exceptions, debug;
    RecordingTargets targets;
    WorkerMessageConsumer consumer;
};

TEST_F(ConsumerTest, DrainsEverythingInOrderAndRearms) {
    queue = {msg::Status{"a"}, msg::Progress{20}, msg::Status{"b"}, msg::Progress{40},
             msg::PrecheckDone{true}};
    consumer.poll_queue();
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(targets.calls,
              (std::vector<std::string>{"status a", "progress 20", "status b", "progress 40",
                                        "finish precheck_running / precheck_done"}));
    // Five messages were handled, yet there is one entry: re-arming happens per tick, not per
    // message.
    EXPECT_EQ(scheduled, std::vector<int>{100});

    next_tick();  // an empty tick re-arms as well
    EXPECT_EQ(scheduled, (std::vector<int>{100, 100}));
}

TEST_F(ConsumerTest, FailingHandlerEndsTheTickAndTheRestWaits) {
    queue = {msg::Status{"one"}, msg::Status{"boom"}, msg::Status{"two"}, msg::Done{}};
    consumer.poll_queue();
    EXPECT_EQ(targets.calls, std::vector<std::string>{"status one"});
    // An assertion that stops the test here keeps the next line from indexing an empty vector.
    ASSERT_EQ(exceptions.size(), 1u);
    // The context has to name the kind of the failed message in quotes.
    EXPECT_NE(exceptions[0].find("'status'"), std::string::npos);
    EXPECT_EQ(queue.size(), 2u);  // the failed message is dropped, the rest stays queued
    EXPECT_EQ(scheduled, std::vector<int>{100});

    next_tick();
    EXPECT_TRUE(queue.empty());
    // The list was not cleared between ticks, so index 0 is still "status one" and the second
    // tick's first call sits at index 1.
    EXPECT_EQ(targets.calls.at(1), "status two");
    EXPECT_EQ(targets.calls.back(), "after done");
    EXPECT_EQ(scheduled.size(), 2u);
}

// The offer waits for `done`: the window ends its busy state before it may be shown.
TEST_F(ConsumerTest, EscalationOfferIsHeldUntilDoneAndAReportOpensItsSummary) {
    // The first `DiagnosticDone` carries no report and must leave no trace; the second holds one
    // and accounts for the single "summary" entry.
    queue = {msg::EscalationOffer{"/m/a.mp4", "ffmpeg", "", ""}, msg::DiagnosticDone{},
             msg::DiagnosticDone{std::make_shared<engine::DiagnosticReport>()}, msg::Done{}};
    consumer.poll_queue();
    EXPECT_EQ(targets.calls, (std::vector<std::string>{
                                 "hold offer /m/a.mp4", "summary", "cpu_default",
                                 "finish check_running stopping / check_done", "after done"}));
}

TEST_F(ConsumerTest, EndMessagesRestoreTheWindow) {
    // One row: the two window settings before the message, the message, and the exact calls it
    // must cause.
    struct Case {
        std::string last_mode;
        std::optional<std::string> prev_run_mode;
        WorkerMessage message;
        std::vector<std::string> calls;
    };
    // The rows pair up to show what each condition changes. `Done` resets the check mode when
    // "full" was selected but not for "integrity"; a failed pre-check first sets progress to 0, a
    // successful one leaves it; a follow-up restores the remembered run mode, or "standard" if
    // there is none.
    std::vector<Case> cases = {
        {"full",
         {},
         msg::Done{},
         {"check_mode integrity", "cpu_default", "finish check_running stopping / check_done",
          "after done"}},
        {"integrity",
         {},
         msg::Done{},
         {"cpu_default", "finish check_running stopping / check_done", "after done"}},
        {"integrity",
         {},
         msg::PrecheckDone{false},
         {"progress 0", "finish precheck_running / precheck_done"}},
        {"integrity", {}, msg::PrecheckDone{true}, {"finish precheck_running / precheck_done"}},
        {"integrity",
         "diagnose",
         msg::DiagFollowupDone{},
         {"run_mode diagnose", "cpu_default", "status <ready>",
          "finish check_running stopping / diag_followup_done"}},
        {"integrity",
         {},
         msg::DiagFollowupDone{},
         {"run_mode standard", "cpu_default", "status <ready>",
          "finish check_running stopping / diag_followup_done"}},
        {"full", {}, msg::ResetMode{"integrity"}, {"check_mode integrity"}},
        {"full", {}, msg::VideoInfo{"Vorprüfung fehlgeschlagen"}, {}},
    };
    // Messages go directly to `apply`, so neither the queue nor the re-arming takes part. Calls
    // and both settings are reset for each row, which keeps rows independent.
    for (Case& c : cases) {
        targets.calls.clear();
        targets.last_mode = c.last_mode;
        targets.prev_run_mode = c.prev_run_mode;
        consumer.apply(c.message);
        // The message kind is printed on failure to identify the row, and the loop goes on to the
        // remaining rows.
        EXPECT_EQ(targets.calls, c.calls) << kind_of(c.message);
    }
    EXPECT_FALSE(targets.prev_run_mode);  // the remembered mode is forgotten
}

TEST_F(ConsumerTest, ProtocolAndPreviewResultMessagesReachTheirPanes) {
    msg::PreviewUpdate update;
    update.result.paths = {"/c/x_thumb0.jpg"};
    update.result.mode = "thumbnail";
    // One path in the result gives the trailing 1 in "preview_update thumbnail 1", since the
    // recorder writes the path count and not the paths.
    queue = {msg::AppendLog{"[10:00:00] a"}, msg::RenderLog{}, msg::RenderActionLog{}, update};
    consumer.poll_queue();
    EXPECT_EQ(targets.calls,
              (std::vector<std::string>{"log [10:00:00] a", "render_log", "render_action_log",
                                        "preview_update thumbnail 1"}));
    EXPECT_TRUE(exceptions.empty());
    // None of these kinds may fall through to the debug line callback.
    EXPECT_TRUE(debug.empty());
}

TEST_F(ConsumerTest, CardMessagesReachTheCardsAndTheDiagnosticPulse) {
    // Covers the edge values: an empty pre-check status becomes "nicht geprüft", an empty tooltip
    // arrives as absent (the final dash in "precheck ok|Lokal|Eigen|-"), and the unknown value
    // "sideways" causes no call between "pulse on" and "pulse off". Each pre-check card is
    // followed by a refresh.
    queue = {
        msg::Stage{"integrity", "läuft", "Prüfung läuft", std::string("...")},
        msg::PrecheckStage{{"", "", std::nullopt, std::nullopt}},
        msg::PrecheckStage{{.status = "ok", .detail = "Lokal", .tooltip = "", .text = "Eigen"}},
        msg::ProgressDiagnostic{"start"},
        msg::ProgressDiagnostic{"sideways"},
        msg::ProgressDiagnostic{"stop"}};
    consumer.poll_queue();
    EXPECT_EQ(targets.calls, (std::vector<std::string>{
                                 "stage integrity läuft", "precheck nicht geprüft||-|-", "refresh",
                                 "precheck ok|Lokal|Eigen|-", "refresh", "pulse on", "pulse off"}));
}

// The pre-check's results reach the file view; the cached pre-check of the selected file wins
// over a payload, which may belong to a file replaced meanwhile.
TEST_F(ConsumerTest, PrecheckResultsReachTheFileView) {
    msg::PreviewRequest preview;
    preview.file = "/m/a.mkv";
    // No cache is set yet, so the payloads themselves must come through. The nested braces build a
    // JSON object with one key, hence {"Container":"payload"}.
    queue = {msg::VideoHeading{"Film", "1999"}, msg::VideoInfoMap{{{"Container", "payload"}}},
             msg::MapData{{{"k", "payload"}}}, msg::TriggerPreview{preview}};
    consumer.poll_queue();
    EXPECT_EQ(targets.calls,
              (std::vector<std::string>{"heading Film 1999", R"(info_map {"Container":"payload"})",
                                        R"(map_data {"k":"payload"})", "preview /m/a.mkv"}));
    targets.calls.clear();
    targets.cached_map = nlohmann::ordered_json{{"Container", "cache"}};
    // The second message has no payload at all, yet the cached map is still shown, so the cache
    // also fills in for an empty message.
    queue = {msg::VideoInfoMap{{{"Container", "payload"}}}, msg::MapData{}};
    consumer.poll_queue();
    EXPECT_EQ(targets.calls, (std::vector<std::string>{R"(info_map {"Container":"cache"})",
                                                       R"(map_data {"Container":"cache"})"}));
}

}  // namespace
}  // namespace mq::ui

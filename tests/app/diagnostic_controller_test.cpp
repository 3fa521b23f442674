/*
 * Tests the diagnostic controller without a GUI, with a window made of plain fields, a host that
 * only collects messages and a pre-check that has no results. An offer is stored first, the next
 * finished check may turn it into a prompt, and the prompt's start callback launches the follow-up
 * on a worker. That run leaves its report in the shared slot and its text block in the shared
 * report text, where the tests read them. Because the host delivers nothing back, whatever the
 * application would do on those messages does not happen here.
 */
#include "app/diagnostic_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/active_process.h"
#include "core/mediqor_runtime.h"
#include "engine/check_run.h"
#include "engine/diagnostic_run.h"
#include "platform/process.h"
#include "support/sample_video.h"
#include "support/temp_dir.h"

namespace mq::app {
namespace {

using namespace std::chrono_literals;
using test::installed_tool;
namespace fs = std::filesystem;

// Keeps state, run mode and CPU mode as words, so tests set and compare plain strings while the
// overrides convert to and from the enums.
class FakeWindow : public DiagnosticWindow {
public:
    // A word that is not known reads as idle, so a misspelt state in a test would pass for idle
    // instead of failing.
    core::BusyState ui_state() override { return core::from_word_or(state, core::BusyState::idle); }
    // Accepts every change and records its reason, so a test sees which transition was asked for,
    // not whether the real window would allow it.
    bool set_ui_state(core::BusyState s, std::string_view reason) override {
        state = core::word_of(s);
        reasons.emplace_back(reason);
        return true;
    }
    bool close_pending() override { return closing; }
    std::string current_file() override { return file; }
    core::RunMode check_run_mode() override {
        return core::from_word_or(run_mode, core::RunMode::standard);
    }
    void set_check_run_mode(core::RunMode mode) override { run_mode = core::word_of(mode); }
    void select_cpu_mode(core::CpuMode mode) override { cpu = core::word_of(mode); }
    engine::CpuModeConfig cpu_mode_config() override {
        return engine::cpu_mode_config(core::from_word_or(cpu, core::CpuMode::balanced), 4);
    }
    void set_status(const std::string& text) override { status = text; }
    void show_info(const std::string& text) override { infos.push_back(text); }
    // Shows nothing: the callbacks are kept so that a test plays the user's click by calling
    // start(). Until a prompt was opened they are empty, and calling an empty std::function
    // throws.
    void open_prompt(std::function<void()> on_start, std::function<void()> on_close) override {
        ++prompts;
        start = std::move(on_start);
        close = std::move(on_close);
    }
    // The id alone is enough to tell which report was asked for.
    void open_summary(const engine::DiagnosticReport& report,
                      const std::optional<std::string>&) override {
        summaries.push_back(report.diag_id);
    }

    std::string state = "idle";
    std::vector<std::string> reasons;
    bool closing = false;
    std::string file = "/media/a.mp4";
    std::string run_mode = "standard";
    std::string cpu = "Ausgeglichen";
    std::string status;
    std::vector<std::string> infos;
    int prompts = 0;
    std::function<void()> start, close;
    std::vector<std::string> summaries;
};

// The follow-up posts from a worker while the test reads from its own thread, so the message list
// is touched only under the mutex.
class Host : public engine::CheckHost {
public:
    void post(core::WorkerMessage m) override {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(m));
    }
    void log(const std::string&) override {}
    void debug_log(const std::string&) override {}
    void runtime_warning(const std::string&) override {}
    void log_subprocess_event(const std::string&, const std::string&) override {}
    void log_exception(const std::string&, std::exception_ptr) override {}
    void log_event(std::string_view, std::string_view, const core::EventFields&,
                   std::string_view) override {}
    bool followup_done() {
        std::lock_guard lock(mutex);
        // Looks at the last message, so it also demands that nothing was posted after the done
        // message. The empty check comes first because back() on an empty vector is undefined.
        return !messages.empty() &&
               std::holds_alternative<core::msg::DiagFollowupDone>(messages.back());
    }
    std::mutex mutex;
    std::vector<core::WorkerMessage> messages;
};

// Answers every request with null or empty data, so the follow-up has to manage without a
// pre-check.
struct NoPrecheck : engine::CheckPrecheck {
    std::shared_ptr<const engine::PrecheckResult> cached_for(const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<const engine::PrecheckResult> run_precheck(const std::string&,
                                                               const std::string&,
                                                               long long) override {
        return nullptr;
    }
    nlohmann::ordered_json build_map_analysis(const engine::PrecheckResult&,
                                              const std::string&) override {
        return {};
    }
};

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The runtime needs the scratch path, and the controller, which is wired to the others, comes last
// and so goes first.
struct Fixture {
    TempDir scratch;
    core::MediqorRuntime runtime{scratch.path()};
    FakeWindow window;
    std::shared_ptr<Host> host = std::make_shared<Host>();
    core::ActiveProcess active;
    std::shared_ptr<engine::DiagnosticReportSlot> last =
        std::make_shared<engine::DiagnosticReportSlot>();
    std::shared_ptr<NoPrecheck> precheck = std::make_shared<NoPrecheck>();
    std::shared_ptr<engine::ReportText> report = std::make_shared<engine::ReportText>();
    // The texts of the start-up language; `language` is the one chosen since.
    engine::TextContext texts{[](const std::string& key, const core::TextParams& params) {
                                  // A text is its key in brackets plus the duration if one is
                                  // passed, for example "[diag_running_detail]". Tests can thus
                                  // check which text was used without translations and still see
                                  // how a number was formatted.
                                  const auto duration = params.find("duration");
                                  return "[" + key + "]" +
                                         (duration == params.end() ? "" : duration->second);
                              },
                              "de"};
    // The controller gets a lambda that reads this field at each call, so a change made later in a
    // test takes effect. The lambda holds the fixture's address, so a fixture must not be copied
    // or moved.
    std::string language = "de";
    DiagnosticController controller{{window, host, texts, active, last, precheck, report,
                                     runtime.workers, [this] { return language; }}};

    // The mode differs from the window's balanced default, so a test can see that the follow-up
    // takes it from the offer.
    core::msg::EscalationOffer offer(const std::string& file = "/media/a.mp4") {
        return {file, installed_tool("ffmpeg"), installed_tool("ffprobe"), core::CpuMode::gentle};
    }
};

// The first case meets every condition and each other case breaks exactly one, so a wrong count
// points to the condition that was not checked.
TEST(DiagnosticOffer, ShownAfterDoneOnlyInIdleWithoutCloseForTheLoadedFile) {
    struct Case {
        const char* name;
        std::string state;
        bool closing;
        std::string loaded;
        int prompts;
    };
    const std::vector<Case> cases = {
        {"idle, same file", "idle", false, "/media/a.mp4", 1},
        {"still busy", "check_running", false, "/media/a.mp4", 0},
        {"close pending", "idle", true, "/media/a.mp4", 0},
        {"other file loaded", "idle", false, "/media/b.mp4", 0},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps an offer or an open prompt from reaching the next one.
        Fixture f;
        f.window.state = c.state;
        f.window.closing = c.closing;
        f.window.file = c.loaded;
        f.controller.on_escalation_offer(f.offer());
        EXPECT_EQ(f.window.prompts, 0) << c.name;  // never from the offer itself
        f.controller.on_check_done();
        EXPECT_EQ(f.window.prompts, c.prompts) << c.name;
        // The offer belongs to one `done`.
        f.window.state = "idle";
        f.window.closing = false;
        f.window.file = "/media/a.mp4";
        // Every condition now holds, so an offer that had been kept would open its prompt here:
        // "close pending" would go from 0 to 1. A refused offer must be gone, not postponed.
        f.controller.on_check_done();
        EXPECT_EQ(f.window.prompts, c.prompts) << c.name;
    }
}

// The conditions can change while the prompt is open, so those that held when it opened are not
// enough to start a run.
TEST(DiagnosticOffer, StartLooksAgainAtTheFileAndTheState) {
    Fixture f;
    f.controller.on_escalation_offer(f.offer());
    f.controller.on_check_done();
    ASSERT_EQ(f.window.prompts, 1);
    EXPECT_TRUE(f.controller.prompt_open());
    // A second offer while the prompt is open is dropped.
    f.controller.on_escalation_offer(f.offer());
    f.controller.on_check_done();
    EXPECT_EQ(f.window.prompts, 1);

    f.window.file = "/media/new.mp4";  // a file came in while the prompt was open
    // Plays the click on start. The prompt counts as closed afterwards although no run begins, and
    // state and run mode stay untouched.
    f.window.start();
    EXPECT_FALSE(f.controller.prompt_open());
    EXPECT_FALSE(f.controller.followup_running());
    EXPECT_EQ(f.window.state, "idle");
    EXPECT_EQ(f.window.run_mode, "standard");
}

TEST(DiagnosticFollowUp, RunsForTheSameFileAndPutsItsBlockBeforeTheTotalResult) {
    Fixture f;
    if (installed_tool("ffmpeg").empty() || installed_tool("ffprobe").empty())
        FAIL() << "ffmpeg missing";
    const std::string file = (f.scratch.path() / "clip.mp4").string();
    ASSERT_TRUE(test::make_sample_video(file, {.sound = false}));
    f.window.file = file;
    // The second line is what the fake texts return for the total result's key; the follow-up has
    // to find it and insert its block in front of it.
    f.report->set("Kopf\n[report_total_result]");
    f.active.stop_requested = true;  // left from an earlier stop: the follow-up clears it
    f.language = "en";               // switched after the start-up

    f.controller.on_escalation_offer(f.offer(file));
    f.controller.on_check_done();
    f.window.start();
    // Holds as soon as start() returns, before the worker is done. It also stays so, since the
    // host only stores the done message and nothing here sets the state back.
    EXPECT_EQ(f.window.state, "check_running");
    EXPECT_EQ(f.window.reasons.back(), "diag_followup_start");
    EXPECT_EQ(f.window.run_mode, "diagnose");
    EXPECT_EQ(f.window.cpu, "Schonend");
    EXPECT_EQ(f.window.status, "[diag_running_detail]");

    // A second start while it runs is refused.
    f.controller._start_diagnostic_followup(f.offer(file));
    // The refusal can be expected only while a run is going, and one on a short clip may already
    // have ended.
    if (f.controller.followup_running()) {
        EXPECT_EQ(f.window.infos, std::vector<std::string>{"[diag_already_running]"});
    }
    ASSERT_TRUE(f.controller.wait_for_followup(60s));
    // Safe to read without another wait, as wait_for_followup has already returned true.
    EXPECT_TRUE(f.host->followup_done());
    const std::string text = f.report->get();
    EXPECT_TRUE(text.starts_with("Kopf\n[diag_report_section_header]")) << text;
    // With the line above this fixes the whole frame: the head "Kopf" stays first, the block
    // follows, then an empty line and the total result as the end.
    EXPECT_TRUE(text.ends_with("\n\n[report_total_result]")) << text;
    // Its duration is written with the decimal sign of the language chosen now.
    const auto duration = text.find("[map_quality_duration]");
    ASSERT_NE(duration, std::string::npos) << text;
    // Cuts out just this line, so that points or commas elsewhere in the report do not count. If
    // it were the last line, find would give npos and substr would simply take the rest.
    const std::string seconds = text.substr(duration, text.find('\n', duration) - duration);
    EXPECT_NE(seconds.find('.'), std::string::npos) << seconds;
    EXPECT_EQ(seconds.find(','), std::string::npos) << seconds;
    EXPECT_EQ(f.last->get()->overall_severity, "hinweis");
    EXPECT_TRUE(f.last->get()->complete());
    // The window still says "diagnose" here; the controller has kept the mode from before the
    // start, so that it can be put back.
    EXPECT_EQ(f.controller.take_diag_followup_prev_mode(), core::RunMode::standard);

    // The summary of the stored report, as a click on the card asks for it.
    f.controller.reopen_summary();
    // Exactly one entry: the run itself opened no summary, because its messages were only
    // collected, so this one comes from the reopen call.
    EXPECT_EQ(f.window.summaries, std::vector<std::string>{f.last->get()->diag_id});
}

// Without a path to ffmpeg the start must give up before it touches the window, so state and run
// mode keep their defaults.
TEST(DiagnosticFollowUp, IncompleteOfferIsDropped) {
    Fixture f;
    auto offer = f.offer();
    offer.ffmpeg.clear();
    f.controller._start_diagnostic_followup(offer);
    EXPECT_FALSE(f.controller.followup_running());
    EXPECT_EQ(f.window.state, "idle");
    EXPECT_EQ(f.window.run_mode, "standard");
}

}  // namespace
}  // namespace mq::app

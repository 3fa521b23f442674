#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain.h"
#include "core/worker_manager.h"
#include "core/worker_message.h"
#include "engine/check_host.h"
#include "engine/diagnostic_run.h"
#include "engine/diagnostic_tests.h"
#include "ui/controllers/check_controller.h"

namespace mq::core {
class ActiveProcess;
}

namespace mq::engine {
class CheckPrecheck;
class ReportText;
}  // namespace mq::engine

namespace mq::app {

// What the diagnostic feature needs of the window and the busy state. GUI thread only.
class DiagnosticWindow {
public:
    virtual ~DiagnosticWindow() = default;
    virtual core::BusyState ui_state() = 0;
    virtual bool set_ui_state(core::BusyState state, std::string_view reason) = 0;
    virtual bool close_pending() = 0;
    virtual std::string current_file() = 0;
    virtual core::RunMode check_run_mode() = 0;
    virtual void set_check_run_mode(core::RunMode run_mode) = 0;
    // Selection and last safe CPU mode, meters redrawn; no question asked.
    virtual void select_cpu_mode(core::CpuMode mode) = 0;
    virtual engine::CpuModeConfig cpu_mode_config() = 0;
    virtual void set_status(const std::string& text) = 0;
    virtual void show_info(const std::string& text) = 0;
    // Opens the escalation prompt and returns at once; one of the two calls follows.
    virtual void open_prompt(std::function<void()> on_start, std::function<void()> on_close) = 0;
    virtual void open_summary(const engine::DiagnosticReport& report,
                              const std::optional<std::string>& recommendation) = 0;
};

// The diagnostic feature: the escalation offer of a check, the follow-up worker
// "DiagnosticFollowupWorker" and the summary window of the last diagnostic report.
//
// The check worker posts its offer before `done`; the prompt opens only when `done` has been
// handled and the window is idle with no close pending, and its Start looks once more that the
// same file is still loaded (with the prompt open, timers run and a new file may arrive).
class DiagnosticController : public ui::DiagnosticRoute {
public:
    // What the follow-up's worker uses is shared with it: it may outlive this object's bounded
    // wait for it.
    struct Deps {
        DiagnosticWindow& window;
        std::shared_ptr<engine::CheckHost> host;
        engine::TextContext texts;
        core::ActiveProcess& active;  // the check's process slot and stop flag
        std::shared_ptr<engine::DiagnosticReportSlot> last_report;
        std::shared_ptr<engine::CheckPrecheck> precheck;
        std::shared_ptr<engine::ReportText> report;
        core::WorkerManager& workers;
        // The language the user has chosen now (the texts' own is the one of the start-up):
        // a follow-up's numbers take its decimal sign.
        std::function<std::string()> language = {};
        engine::DiagnosticTiming timing = {};  // tests: shorter waits
    };

    explicit DiagnosticController(Deps deps);
    ~DiagnosticController();

    // Worker messages.
    void on_escalation_offer(const engine::msg::EscalationOffer& offer) override;
    // After the consumer's handling of `done`: shows a held offer when the rules allow it.
    void on_check_done() override;
    void on_diagnostic_done(const engine::msg::DiagnosticDone& message) override;
    void forget_last_report() override { d_.last_report->clear(); }

    void _show_diagnostic_escalation_prompt(const engine::msg::EscalationOffer& offer);
    void _start_diagnostic_followup(const engine::msg::EscalationOffer& offer);
    void _show_diagnostic_summary(const engine::DiagnosticReport& report);
    // A click on the diagnostic card: the summary of the last report, when there is one.
    void reopen_summary();

    // The traffic light of one file for the test set, on the caller's thread: no window, message
    // or busy state; its tools run in a slot of their own that the check's stop never reaches.
    std::string _diagnose_ampel(const std::string& input, const std::string& decoder,
                                const std::optional<std::string>& prober);
    engine::DiagnosticAmpel& ampel() { return *ampel_; }

    bool prompt_open() const { return prompt_open_; }
    bool followup_running() const { return thread_.running(); }
    bool wait_for_followup(std::chrono::milliseconds timeout) const {
        return thread_.wait_for(timeout);
    }
    const std::optional<core::RunMode>& diag_followup_prev_mode() const { return prev_mode_; }
    // The mode remembered at the follow-up's start; forgotten by this call.
    std::optional<core::RunMode> take_diag_followup_prev_mode() override;

private:
    bool offer_allowed(const engine::msg::EscalationOffer& offer);

    Deps d_;
    std::optional<engine::msg::EscalationOffer> held_offer_;
    bool prompt_open_ = false;
    std::optional<core::RunMode> prev_mode_;
    core::WorkerThread thread_;
    std::unique_ptr<engine::DiagnosticAmpel> ampel_;
};

}  // namespace mq::app

#pragma once

#include <optional>

#include "core/domain.h"
#include "core/runtime_log.h"
#include "core/status_sink.h"
#include "core/text_source.h"
#include "core/ui_state_machine.h"
#include "core/worker_message.h"

namespace mq::ui {

// The check's part of the main window: the level and mode radios and the CPU mode.
class CheckView {
public:
    virtual ~CheckView() = default;
    virtual void set_check_mode(core::CheckMode mode) = 0;
    virtual void set_run_mode(core::RunMode mode) = 0;
    // Selection and last safe CPU mode back to the configured default, meters redrawn.
    virtual void reset_cpu_mode_to_default() = 0;
    // A stage update stored in the card state and shown.
    virtual void apply_stage(const core::msg::Stage& message) = 0;
    // The diagnostic pulse in place of the progress bar; its end sets the progress to 100.
    virtual void set_diagnostic_progress_active() = 0;
    virtual void set_diagnostic_progress_done() = 0;
};

// The diagnostic feature as the check's end and the intake meet it.
class DiagnosticRoute {
public:
    virtual ~DiagnosticRoute() = default;
    // An offer is held until the check's `done` has been handled, which may then show it.
    virtual void on_escalation_offer(const core::msg::EscalationOffer& offer) = 0;
    virtual void on_check_done() = 0;
    // A report opens its summary.
    virtual void on_diagnostic_done(const core::msg::DiagnosticDone& message) = 0;
    // The run mode remembered when a diagnostic follow-up started; forgotten by this call.
    virtual std::optional<core::RunMode> take_diag_followup_prev_mode() = 0;
    // A new file: no summary to reopen until the next diagnostic run.
    virtual void forget_last_report() = 0;
};

// The check feature: how a check ends and what the window shows afterwards. The check worker
// and its stages join it here; the stop lives in core::StopRequest. GUI thread only.
class CheckController {
public:
    struct Deps {
        CheckView& view;
        core::StatusSink& status;
        const core::TextSource& texts;
        core::BusyCompletion& busy;
        DiagnosticRoute& diagnostics;
        core::RuntimeLog& log;
    };

    explicit CheckController(Deps deps) : d_(deps) {}

    void handle(const core::msg::Done& m);
    void handle(const core::msg::DiagFollowupDone& m);
    void handle(const core::msg::ResetMode& m);
    void handle(const core::msg::Stage& m);
    void handle(const core::msg::ProgressDiagnostic& m);
    void handle(const core::msg::EscalationOffer& m);
    void handle(const core::msg::DiagnosticDone& m);

    // The level the user chose last (a full check falls back to integrity when it ends).
    core::CheckMode last_selected_mode = core::CheckMode::integrity;

private:
    Deps d_;
};

}  // namespace mq::ui

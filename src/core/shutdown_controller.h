#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_value.h"
#include "core/runtime_log.h"
#include "core/scheduler.h"
#include "core/status_sink.h"
#include "core/text_source.h"
#include "core/ui_state_machine.h"
#include "core/user_dialogs.h"

namespace mq::core {

// The last step's three parts, each guarded on its own.
class ShutdownSteps {
public:
    virtual ~ShutdownSteps() = default;
    virtual void kill_peekview_workers() = 0;
    virtual void release_single_instance() = 0;
    virtual void destroy_window() = 0;
};

// The running check as the close sees it.
class CheckAbort {
public:
    virtual ~CheckAbort() = default;
    // Stops the running check without its own question and without leaving shutdown_pending.
    virtual void abort_running_check() = 0;
    virtual void cancel_abort_snapshot() = 0;
};

// Where the close reports: event lines of domain APP (WARNING) and the id of the current run.
class ShutdownEvents {
public:
    virtual ~ShutdownEvents() = default;
    virtual void log_event(std::string_view action, const EventFields& fields) = 0;
    virtual std::string current_run_id() = 0;
};

// Closing the main window: at once in idle, after a question while work runs; then the program
// waits in shutdown_pending until the work has ended. GUI thread only.
class ShutdownController : public BusyCompletion {
public:
    struct Deps {
        UiStateMachine& ui_state;
        UserDialogs& dialogs;
        const TextSource& texts;
        StatusSink& status;
        Scheduler& scheduler;
        CheckAbort& check;
        ShutdownSteps& steps;
        ShutdownEvents& events;
        RuntimeLog& log;
    };

    static constexpr int PENDING_POLL_MS = 150;

    explicit ShutdownController(Deps deps);

    void request_app_close();
    void request_shutdown_after_busy(BusyState current_state, std::string_view reason);
    void poll_pending_shutdown();
    void finalize_busy_completion(std::initializer_list<BusyState> expected,
                                  std::string_view reason) override;
    void complete_app_shutdown();

    bool shutdown_requested() const { return shutdown_requested_; }
    bool shutdown_completed() const { return completed_; }

private:
    std::string run_id() const;

    Deps d_;
    bool shutdown_requested_ = false;
    bool completed_ = false;
    std::optional<BusyState> pending_since_;  // the busy state the pending close waits for
};

}  // namespace mq::core

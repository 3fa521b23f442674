#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/run_records.h"
#include "core/runtime_log.h"
#include "core/scheduler.h"
#include "core/shutdown_controller.h"
#include "core/status_sink.h"
#include "core/text_source.h"
#include "core/user_dialogs.h"

namespace mq::core {

class ActiveProcess;
class UiStateMachine;
class WindowFacts;

// What a stop does beyond the busy state and the tool process.
class StopTargets {
public:
    virtual ~StopTargets() = default;
    virtual void protocol_log(const std::string& text) = 0;
    // Integrity and full stages still running become aborted; the cards are redrawn.
    virtual void abort_running_stages() = 0;
    virtual void capture_hang_snapshot(const std::string& reason) = 0;
};

// The user's stop of a running check (the Abort button, and closing while a check runs) and the
// hang snapshot it schedules: the stop's controller. GUI thread only.
class StopRequest : public CheckAbort {
public:
    static constexpr int ABORT_SNAPSHOT_DELAY_MS = 250;
    static constexpr double STOP_WAIT_SECONDS = 0.25;

    struct Deps {
        UiStateMachine& ui_state;
        ActiveProcess& process;
        const RunRecords& runs;
        const WindowFacts& window;
        const TextSource& texts;
        // A question that cannot be shown counts as yes.
        UserDialogs& dialogs;
        StatusSink& status;
        Scheduler& scheduler;
        StopTargets& targets;
        RuntimeLog& log;
    };

    explicit StopRequest(Deps deps);

    void stop_check();
    void schedule_abort_snapshot(int delay_ms = ABORT_SNAPSHOT_DELAY_MS);
    void cancel_abort_snapshot() override;
    // Closing while a check runs: the stop without its question.
    void abort_running_check() override { stop_check(); }
    bool snapshot_pending() const { return abort_snapshot_job_.has_value(); }

private:
    void capture_abort_snapshot();

    Deps d_;
    std::optional<TimerId> abort_snapshot_job_;
    // The question is open: it runs its own event loop, in which the Abort button or its key may
    // ask for the stop again; that request waits for the answer instead of a second question.
    bool asking_ = false;
};

}  // namespace mq::core

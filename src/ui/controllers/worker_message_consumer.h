#pragma once

// How a feature is built. Each feature (intake, pre-check, check, diagnostics, preview, tools,
// ...) has one controller in src/ui/controllers/<feature>_controller.{h,cpp}:
//  - Qt-free, so it builds and is tested without a display, also under ASan and TSan;
//  - its dependencies arrive in the constructor as a `Deps` struct of references to narrow
//    interfaces (core::Scheduler, core::TextSource, core::UserDialogs, core::StatusSink,
//    core::RuntimeLog, the busy state, and a `<Feature>View` it declares for its part of the
//    window), so a missing dependency does not compile;
//  - it owns its worker and handles its own worker-message kinds in `handle(const msg::X&)`.
// The window implements the views (src/ui/main_window/...); MediqorApp builds the controllers,
// hands them their dependencies and connects the window's buttons to them, nothing else.
// A new message kind: a struct in core/worker_message.h and an entry in the variant, its
// handler in the owning controller, one line routing it in WorkerMessageConsumer::apply.

#include <set>
#include <string>
#include <string_view>

#include "core/message_queue.h"
#include "core/runtime_log.h"
#include "core/scheduler.h"
#include "core/status_sink.h"
#include "core/worker_message.h"

namespace mq::ui {

class CheckController;
class PrecheckController;

// The protocol page: one entry appended to the running log; the running log rebuilt from the
// stored entries; the last-action pane from the stored text.
class ProtocolPane {
public:
    virtual ~ProtocolPane() = default;
    virtual void append_log_entry(const std::string& entry) = 0;
    virtual void render_log() = 0;
    virtual void render_action_log() = 0;
};

// Applies worker messages on the GUI thread. `poll_queue` drains everything queued and then
// schedules itself again after the poll period, also when a handler failed; a failing message
// is logged and dropped, and the messages behind it wait for the next tick.
class WorkerMessageConsumer {
public:
    static constexpr int POLL_INTERVAL_MS = 100;

    // The controllers whose kinds the consumer routes.
    struct Routes {
        PrecheckController& precheck;
        CheckController& check;
        ProtocolPane& protocol;
    };

    struct Deps {
        core::MessageQueue<core::WorkerMessage>& queue;
        core::Scheduler& scheduler;
        core::StatusSink& status;
        core::RuntimeLog& log;
        Routes routes;
    };

    explicit WorkerMessageConsumer(Deps deps);
    ~WorkerMessageConsumer();
    WorkerMessageConsumer(const WorkerMessageConsumer&) = delete;
    WorkerMessageConsumer& operator=(const WorkerMessageConsumer&) = delete;

    void poll_queue();
    // One drain without re-arming; returns false when a handler failed.
    bool drain();
    void apply(const core::WorkerMessage& message);

private:
    void not_yet_shown(std::string_view kind);

    Deps d_;
    core::TimerId next_poll_ = 0;
    std::set<std::string, std::less<>> reported_kinds_;
};

}  // namespace mq::ui

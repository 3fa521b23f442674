/*
 * Wires the debug services together and starts them. The constructor builds each service from
 * those before it, start() installs the exception hooks before the watchdog runs, and tk_heartbeat
 * begins a chain of scheduled ticks that feed the diagnostics object which the watchdog was also
 * given.
 */
#include "core/mediqor_runtime.h"

#include <fmt/format.h>

#include "core/constants.h"
#include "core/folders.h"

namespace mq::core {
namespace {

struct HeartbeatChain {
    Scheduler* scheduler;
    int interval_ms;
    DiagnosticsManager* diagnostics;
    DebugLogger* logger;

    void schedule() const {
        // The callback holds its own copy of the chain, so it needs nothing from this call once
        // schedule() has returned. The copied pointers must stay valid as long as ticks are
        // pending.
        HeartbeatChain next = *this;
        // A start() result of 0 is taken as "not scheduled"; no further tick follows then.
        if (scheduler->start(interval_ms, [next] {
                next.diagnostics->heartbeat();
                next.schedule();
            }) == 0)
            logger->warning("GUI-Heartbeat endet: nächster Takt nicht planbar");
    }
};

}  // namespace

// Members are initialised in the order of their declaration in the class. Reordering them there
// could hand a service a reference to a logger or registry not yet constructed.
MediqorRuntime::MediqorRuntime(std::optional<std::filesystem::path> base, MonotonicClock clock)
    : base_dir(base ? *base : get_user_data_dir()),
      logger(base_dir),
      thread_registry(logger),
      diagnostics(logger, thread_registry, std::move(clock)),
      watchdog(diagnostics, logger, 12.0, 2.0),
      subprocess(logger),
      workers(logger, diagnostics, thread_registry) {}

void MediqorRuntime::set_context_provider(ContextProvider provider) {
    diagnostics.set_context_provider(std::move(provider));
}

void MediqorRuntime::start() {
    diagnostics.install_global_exception_hooks();
    watchdog.start();
    logger.info(fmt::format("{} {} Debug-Laufzeit initialisiert", APP_NAME, APP_VERSION));
}

void MediqorRuntime::tk_heartbeat(Scheduler& scheduler, int interval_ms) {
    HeartbeatChain{&scheduler, interval_ms, &diagnostics, &logger}.schedule();
}

std::filesystem::path MediqorRuntime::capture_hang_snapshot(std::string_view reason) {
    return diagnostics.capture_all_thread_stacks(reason);
}

}  // namespace mq::core

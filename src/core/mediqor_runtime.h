#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/debug_logger.h"
#include "core/diagnostics_manager.h"
#include "core/gui_watchdog.h"
#include "core/logged_subprocess_runner.h"
#include "core/scheduler.h"
#include "core/thread_registry.h"
#include "core/worker_manager.h"

namespace mq::core {

// The debug runtime: logger, registry, diagnostics, watchdog, subprocess runner and worker
// manager, created in this order. The application object owns one (`debug_runtime`).
class MediqorRuntime {
public:
    // Without a base folder the user data folder is used; the logs lie in "logs" below it.
    explicit MediqorRuntime(std::optional<std::filesystem::path> base_dir = std::nullopt,
                            MonotonicClock clock = steady_clock_seconds);
    MediqorRuntime(const MediqorRuntime&) = delete;
    MediqorRuntime& operator=(const MediqorRuntime&) = delete;

    const std::filesystem::path base_dir;
    DebugLogger logger;
    ThreadRegistry thread_registry;
    DiagnosticsManager diagnostics;
    GuiWatchdog watchdog;
    LoggedSubprocessRunner subprocess;
    WorkerManager workers;

    void set_context_provider(ContextProvider provider);

    // Installs the exception handlers and the crash log, starts the watchdog and writes
    // "<APP_NAME> <APP_VERSION> Debug-Laufzeit initialisiert". Throws when the crash log cannot
    // be opened.
    void start();

    // Heartbeat chain on the UI thread: every `interval_ms` a tick records the heartbeat and
    // schedules the next one. A tick that cannot be scheduled ends the chain with a warning.
    void tk_heartbeat(Scheduler& scheduler, int interval_ms = 1000);

    // A pair of thread dumps; returns the full dump's path.
    std::filesystem::path capture_hang_snapshot(std::string_view reason = "manual");
};

}  // namespace mq::core

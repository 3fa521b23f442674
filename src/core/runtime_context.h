#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace mq::core {

class ActiveProcess;
class RunRecords;
class UiStateMachine;
class WindowFacts;

// Where each live value of the dump context comes from. Every source must be safe to call from
// any thread without waiting for the GUI thread; a missing or failing source gives its empty
// value.
struct RuntimeContextSources {
    std::string app_name;
    std::string app_version;
    const RunRecords* run_records = nullptr;
    const WindowFacts* window = nullptr;
    std::function<std::string()> ui_state;
    std::function<bool()> stop_requested;
    std::function<std::optional<long long>()> proc_pid;
    std::function<bool()> proc_alive;
    std::function<bool()> precheck_running;
    // The recorded source issue as its dictionary; nothing when there is none.
    std::function<std::optional<nlohmann::ordered_json>()> source_monitor_issue;
    std::function<std::string()> last_precheck_file;
};

// The sources the runtime foundation already has: application name and version, run records,
// window facts, the busy state and the active tool process. The pre-check and source-monitor
// sources are left for their owners to add.
RuntimeContextSources runtime_context_sources(const RunRecords& runs, const WindowFacts& window,
                                              const UiStateMachine& ui_state,
                                              const ActiveProcess& process);

// The seventeen keys of the application's live state, in their fixed order.
nlohmann::ordered_json build_runtime_context_snapshot(const RuntimeContextSources& sources);

}  // namespace mq::core

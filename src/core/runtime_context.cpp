/*
 * Gathers the application's live state into one ordered JSON object. runtime_context_sources binds
 * what the runtime already has: plain texts and pointers are stored, while the UI state and
 * process values become callbacks that are asked afresh for each snapshot.
 * build_runtime_context_snapshot then reads the run times and window values as whole structs and
 * puts the callbacks through ask, so an unset or throwing one costs its own key's value and not
 * the snapshot.
 */
#include "core/runtime_context.h"

#include "core/active_process.h"
#include "core/constants.h"
#include "core/run_records.h"
#include "core/text_util.h"
#include "core/ui_state_machine.h"
#include "core/window_facts.h"

namespace mq::core {
namespace {

// T comes from the fallback, so the source's result is converted to the fallback's type. An unset
// std::function tests false and is not called.
template <typename T, typename F>
T ask(const F& source, T fallback) {
    if (!source) return fallback;
    try {
        return source();
    } catch (...) {
        return fallback;
    }
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The result holds pointers and reference captures, not copies, so all four objects must outlive
// it and its copies.
RuntimeContextSources runtime_context_sources(const RunRecords& runs, const WindowFacts& window,
                                              const UiStateMachine& ui_state,
                                              const ActiveProcess& process) {
    RuntimeContextSources sources;
    sources.app_name = std::string(APP_NAME);
    sources.app_version = std::string(APP_VERSION);
    sources.run_records = &runs;
    sources.window = &window;
    sources.ui_state = [&ui_state] { return std::string(word_of(ui_state.current())); };
    sources.stop_requested = [&process] { return process.stop_requested.load(); };
    sources.proc_pid = [&process] { return process.active_pid(); };
    sources.proc_alive = [&process] { return process.active_alive(); };
    return sources;
}

nlohmann::ordered_json build_runtime_context_snapshot(const RuntimeContextSources& sources) {
    // Without run records the three times stay unset and appear as null; the keys themselves are
    // still written.
    RunRecords::Times times;
    if (sources.run_records) times = sources.run_records->current();
    WindowFacts::Values window;
    if (sources.window) window = sources.window->read();

    std::string ui_state = ask(sources.ui_state, std::string("idle"));
    // Read once, so that proc_pid and the decision about proc_alive below rest on the same answer.
    std::optional<long long> pid = ask(sources.proc_pid, std::optional<long long>());

    // ordered_json keeps insertion order, so the order of these assignments is the key order of
    // the result.
    nlohmann::ordered_json snapshot = nlohmann::ordered_json::object();
    snapshot["app"] = sources.app_name;
    snapshot["version"] = sources.app_version;
    snapshot["ui_state"] = ui_state;
    snapshot["current_run_id"] = optional_text(times.run_id);
    snapshot["run_started_at"] = optional_text(times.started_at);
    snapshot["run_finished_at"] = optional_text(times.finished_at);
    snapshot["selected_file"] = trimmed(window.selected_file);
    snapshot["check_mode"] = window.check_mode;
    snapshot["cpu_mode"] = window.cpu_mode;
    snapshot["stop_requested"] = ask(sources.stop_requested, false);
    snapshot["progress_percent"] = window.progress_percent;
    snapshot["status_text"] = window.status_text;
    snapshot["proc_pid"] = pid ? nlohmann::ordered_json(*pid) : nlohmann::ordered_json(nullptr);
    // Without a pid the process counts as not alive, and its source is not asked.
    snapshot["proc_alive"] = pid ? ask(sources.proc_alive, false) : false;
    snapshot["precheck_running"] = ask(sources.precheck_running, false);
    const auto issue = ask(sources.source_monitor_issue, std::optional<nlohmann::ordered_json>());
    snapshot["source_monitor_issue"] = issue ? *issue : nlohmann::ordered_json(nullptr);
    snapshot["last_precheck_file"] = ask(sources.last_precheck_file, std::string());
    return snapshot;
}

}  // namespace mq::core

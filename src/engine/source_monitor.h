#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/worker_manager.h"
#include "engine/media_source.h"
#include "engine/stage_source.h"

namespace mq::core {
class ActiveProcess;
}

namespace mq::engine {

// A loss of the source seen by the monitor of one decoder stage.
struct SourceIssue {
    std::string detail;
    MediaSourceInfo info;
    std::string mode;  // the stage label the monitor was started for
    std::string time;  // local "YYYY-mm-dd HH:MM:SS"
};

json to_json(const SourceIssue& issue);

// The detail of a loss when the file under the name is no longer the one the stage began with.
inline constexpr const char* SOURCE_REPLACED_DETAIL =
    "Datei wurde während der Prüfung ersetzt oder verändert (Gerät, Dateinummer, Grösse oder "
    "Änderungszeit weichen ab).";

// Watches the source while a decoder stage runs: probes it every poll interval and, on the
// first failure, records the issue and ends the active tool process.
//
// Each started monitor has its own stop and generation: once a monitor has been stopped or a
// newer one started, it can neither record its issue nor end a process. Any thread.
class SourceMonitor {
public:
    static constexpr std::chrono::milliseconds DEFAULT_POLL{2500};
    static constexpr std::chrono::milliseconds STOP_WAIT{1000};
    static constexpr double TERMINATE_WAIT_SECONDS = 2.0;

    // All three must outlive the monitor; its destructor waits (bounded) for running monitors.
    SourceMonitor(const MediaSourceGuard& guard, core::ActiveProcess& process,
                  core::WorkerManager& workers);
    ~SourceMonitor();
    SourceMonitor(const SourceMonitor&) = delete;
    SourceMonitor& operator=(const SourceMonitor&) = delete;

    // Stops a running monitor, clears the recorded issue and the process's monitor stop, and
    // starts "SourceMonitor-{stage_label}" for `path`; returns the monitor's generation. Call it
    // right after the stage's process became the active one. On a loss the monitor records the
    // issue, then calls `on_lost` (default: ends the active process) while it is still current.
    std::uint64_t _start_source_monitor(const std::string& path, const std::string& stage_label,
                                        std::chrono::milliseconds poll = DEFAULT_POLL,
                                        std::function<void()> on_lost = {});
    // Stops the current monitor and waits up to one second for it.
    void _stop_source_monitor();
    // The same for one generation: nothing when a newer monitor has started since.
    void stop_generation(std::uint64_t generation);

    // The recorded issue; it stays after the stage until a new stage clears it.
    std::optional<SourceIssue> issue() const;
    // The issue recorded by the monitor of `generation`, if it is still the recorded one.
    std::optional<SourceIssue> issue_of(std::uint64_t generation) const;
    void clear_issue();
    // The source-loss text for the recorded issue, nothing without one.
    std::optional<std::string> _source_issue_message() const;

private:
    struct Run;
    struct Shared;
    static void watch(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run,
                      const MediaSourceGuard& guard, core::ActiveProcess& process,
                      const std::string& path, const std::string& label,
                      std::chrono::milliseconds poll, const std::function<void()>& on_lost);
    void stop_locked_run(std::unique_lock<std::mutex>& lock);
    void wait_for_last_thread();

    const MediaSourceGuard& guard_;
    core::ActiveProcess& process_;
    core::WorkerManager& workers_;
    std::shared_ptr<Shared> shared_;
    std::mutex threads_lock_;
    std::vector<core::WorkerThread> threads_;
};

// The message for a recorded issue: network or UNC sources name the share.
std::string source_issue_message(const SourceIssue& issue);

// The decoder stages' source guard over the media-source guard and the monitor: the test
// before a stage and one monitor generation per stage. Both must outlive it.
std::unique_ptr<StageSourceGuard> monitored_stage_source_guard(
    const MediaSourceGuard& guard, SourceMonitor& monitor,
    std::chrono::milliseconds poll = SourceMonitor::DEFAULT_POLL);
// The same, sharing the ownership of both: for a guard that a worker may hold after its maker
// is gone.
std::shared_ptr<StageSourceGuard> monitored_stage_source_guard(
    std::shared_ptr<const MediaSourceGuard> guard, std::shared_ptr<SourceMonitor> monitor,
    std::chrono::milliseconds poll = SourceMonitor::DEFAULT_POLL);

}  // namespace mq::engine

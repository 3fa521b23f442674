#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/thread_start.h"

namespace mq::core {

class DebugLogger;

// One registered worker thread.
struct WorkerInfo {
    std::string name;
    double started_at = 0.0;  // wall-clock seconds since the epoch
    std::string purpose;
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    std::optional<platform::ThreadId> thread_ident;
};

// The worker threads running at a given moment, keyed by OS thread id in order of registration.
class ThreadRegistry {
public:
    explicit ThreadRegistry(DebugLogger& logger);

    // Registers the calling thread (replacing an entry of the same id in place) and logs
    // "Thread registriert: <name> | ident=<id> | purpose=<purpose>".
    void register_current_thread(const std::string& name, const std::string& purpose = "",
                                 nlohmann::ordered_json metadata = nullptr);
    // Removes the calling thread's entry and logs "Thread beendet: <name> | ident=<id>"; does
    // nothing for a thread that is not registered.
    void unregister_current_thread();

    // {"created_at": "YYYY-MM-DD HH:MM:SS", "workers": [{thread_ident, name, purpose, metadata,
    // runtime_seconds}, ...]} in order of registration.
    nlohmann::ordered_json snapshot() const;

    std::vector<WorkerInfo> workers() const;

private:
    DebugLogger& logger_;
    mutable std::recursive_mutex lock_;
    std::vector<std::pair<platform::ThreadId, WorkerInfo>> entries_;
};

// Wall-clock seconds since the epoch.
double wall_clock_seconds();

}  // namespace mq::core

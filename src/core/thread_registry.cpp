/*
 * Keeps a locked list of the threads that have announced themselves and renders it as JSON.
 * Entries are found by the calling thread's id, so a thread must register and unregister itself.
 * Readers receive copies and can use them without the lock.
 */
#include "core/thread_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/debug_logger.h"

namespace mq::core {

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

ThreadRegistry::ThreadRegistry(DebugLogger& logger) : logger_(logger) {}

void ThreadRegistry::register_current_thread(const std::string& name, const std::string& purpose,
                                             nlohmann::ordered_json metadata) {
    const platform::ThreadId id = platform::current_thread_id();
    // Null metadata, the default argument, becomes an empty object, so snapshots show {} instead
    // of null.
    WorkerInfo info{name, wall_clock_seconds(), purpose,
                    metadata.is_null() ? nlohmann::ordered_json::object() : std::move(metadata),
                    id};
    {
        std::lock_guard lock(lock_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [id](const auto& entry) { return entry.first == id; });
        if (it != entries_.end()) {
            // Assigning in place keeps the entry's position in the order; its start time begins
            // anew.
            it->second = std::move(info);
        } else {
            entries_.emplace_back(id, std::move(info));
        }
    }
    logger_.info(fmt::format("Thread registriert: {} | ident={} | purpose={}", name, id, purpose));
}

void ThreadRegistry::unregister_current_thread() {
    const platform::ThreadId id = platform::current_thread_id();
    std::lock_guard lock(lock_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [id](const auto& entry) { return entry.first == id; });
    if (it == entries_.end()) return;
    // The name is read from the entry, so this must come before the erase.
    logger_.info(fmt::format("Thread beendet: {} | ident={}", it->second.name, id));
    entries_.erase(it);
}

nlohmann::ordered_json ThreadRegistry::snapshot() const {
    std::lock_guard lock(lock_);
    // One reading serves the whole list, so the runtimes refer to the same moment.
    const double now = wall_clock_seconds();
    nlohmann::ordered_json workers = nlohmann::ordered_json::array();
    for (const auto& [id, info] : entries_) {
        nlohmann::ordered_json entry;
        entry["thread_ident"] = id;
        entry["name"] = info.name;
        entry["purpose"] = info.purpose;
        entry["metadata"] = info.metadata;
        // Rounds to hundredths: 12.3456 becomes 1234.56, then 1235, then 12.35. Setting the system
        // clock shifts this value, since both times are wall-clock.
        entry["runtime_seconds"] = std::round((now - info.started_at) * 100.0) / 100.0;
        workers.push_back(std::move(entry));
    }
    nlohmann::ordered_json snapshot;
    snapshot["created_at"] = local_timestamp();
    snapshot["workers"] = std::move(workers);
    return snapshot;
}

std::vector<WorkerInfo> ThreadRegistry::workers() const {
    std::lock_guard lock(lock_);
    std::vector<WorkerInfo> out;
    for (const auto& entry : entries_) out.push_back(entry.second);
    return out;
}

}  // namespace mq::core

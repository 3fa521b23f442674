/*
 * Keeps the list of open windows in a JSON file shared by several processes. Registering and
 * unregistering follow the same path: take the lock, load the entries whose process still runs,
 * change that list and write it back whole. Entries of processes that ended without unregistering
 * therefore vanish at the next write. File errors do not reach the caller as exceptions: an
 * unreadable list counts as empty.
 */
#include "peekview/instances.h"

#include <ctime>
#include <thread>

#include "core/folders.h"
#include "core/json_file.h"
#include "platform/atomic_file.h"
#include "platform/instance_lock.h"
#include "platform/process_query.h"

namespace mq::peekview {

using Json = nlohmann::ordered_json;

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platform calls take their arguments in opposite order; both fill the caller's struct
    // instead of a shared static one.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &local);
    return buffer;
}

InstanceContext default_instance_context() {
    return {core::get_user_data_dir(), platform::current_process_id(), platform::is_process_alive,
            local_time_text, std::chrono::milliseconds(5000)};
}

std::filesystem::path _instance_tracking_path(const InstanceContext& context) {
    return context.user_data_dir / INSTANCES_FILENAME;
}

namespace {

// A missing, empty or zero pid counts as 0; a value that is no whole number is no pid.
std::optional<long long> pid_of(const Json& value) {
    if (value.is_null()) return 0;
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The range test must come before the cast, since converting an out-of-range double to an
        // integer is undefined; NaN fails it too. 1234.0 is accepted as 1234, while 1234.5 is no
        // pid.
        if (d >= -9e18 && d <= 9e18 && d == static_cast<double>(static_cast<long long>(d)))
            return static_cast<long long>(d);
        return std::nullopt;
    }
    if (value.is_string() && value.get_ref<const std::string&>().empty()) return 0;
    return std::nullopt;
}

const Json& pid_member(const Json& entry) {
    // Static, so that the returned reference stays valid when the entry has no pid.
    static const Json kNull;
    const auto it = entry.find("pid");
    return it == entry.end() ? kNull : *it;
}

// Held around one read, change and write. A lock that cannot be had within the wait is given up
// on: the change goes ahead unguarded rather than leave the user without a window.
class RegistryLock {
public:
    explicit RegistryLock(const InstanceContext& context) {
        // The steady clock keeps the wait unaffected by changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + context.lock_wait;
        for (;;) {
            const auto outcome = lock_.acquire(INSTANCES_LOCK_FILENAME, context.user_data_dir);
            // Only a lock held by someone else is worth retrying; any other outcome, success or
            // error, ends the wait at once. The deadline is tested after the attempt, so even a
            // zero wait tries once.
            if (outcome != platform::InstanceLock::Outcome::held_elsewhere) return;
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    platform::InstanceLock lock_;
};

}  // namespace

bool _is_pid_alive(const InstanceContext& context, const Json& pid) {
    const auto value = pid_of(pid);
    // Zero and negative values stop here and never reach the process query, so an entry without a
    // pid counts as dead. So does every entry when no is_alive function is set.
    if (!value || *value <= 0) return false;
    return context.is_alive && context.is_alive(*value);
}

std::vector<Json> _load_live_instances(const InstanceContext& context) {
    std::vector<Json> live;
    try {
        const auto read =
            core::read_json_file(_instance_tracking_path(context), core::INSTANCES_FILE_MAX_BYTES);
        if (!read.ok() || !read->is_object()) return live;
        const auto list = read->find("instances");
        if (list == read->end() || !list->is_array()) return live;
        for (const auto& entry : *list)
            if (entry.is_object() && _is_pid_alive(context, pid_member(entry)))
                live.push_back(entry);
    } catch (...) {
        // An exception halfway through discards the entries gathered so far, so callers get the
        // full live list or an empty one.
        live.clear();
    }
    return live;
}

void _save_instances(const InstanceContext& context, const std::vector<Json>& entries) {
    try {
        Json document = Json::object();
        document["instances"] = Json::array();
        for (const auto& entry : entries) document["instances"].push_back(entry);
        const std::string text =
            document.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace) + "\n";
        // The folder is created by the write; a failure leaves the previous file as it was.
        (void)platform::write_file_atomically(_instance_tracking_path(context), text);
    } catch (...) {
    }
}

int _register_instance(const InstanceContext& context) {
    RegistryLock lock(context);
    auto live = _load_live_instances(context);
    // Dead entries are already gone from this count, so a crashed window does not use up the
    // limit.
    if (static_cast<int>(live.size()) >= MAX_INSTANCES) return -1;
    // The index is the number of live windows, not the lowest free number: with 0, 1 and 2 open
    // and 0 closed, the next window gets 2.
    const int index = static_cast<int>(live.size());
    Json entry = Json::object();
    entry["pid"] = context.own_pid;
    entry["started"] = context.now_text ? context.now_text() : local_time_text();
    entry["offset_index"] = index;
    live.push_back(std::move(entry));
    _save_instances(context, live);
    return index;
}

void _unregister_instance(const InstanceContext& context) {
    RegistryLock lock(context);
    auto live = _load_live_instances(context);
    // Removes every entry with this process's pid. The list is written back even when nothing
    // matched or nothing is left, which also clears out dead entries.
    std::erase_if(live, [&](const Json& entry) {
        const auto pid = pid_of(pid_member(entry));
        return pid && *pid == context.own_pid;
    });
    _save_instances(context, live);
}

}  // namespace mq::peekview

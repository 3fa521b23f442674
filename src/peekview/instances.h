#pragma once

// The instances file: one entry per open peek-view window, so that at most five are open at
// once, each new one gets a cascade index, and the main program can close them at its shutdown.
// Registration and removal each read, change and rewrite the whole list under a separate
// per-user lock file (never a lock on the JSON itself, which is replaced on every write).

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace mq::peekview {

inline constexpr int MAX_INSTANCES = 5;
inline constexpr int CASCADE_OFFSET_PX = 30;
inline constexpr const char* INSTANCES_FILENAME = "peekview_instances.json";
inline constexpr const char* INSTANCES_LOCK_FILENAME = "peekview_instances.lock";

// Where and as whom the registry works; the default is this process in the user data folder.
struct InstanceContext {
    std::filesystem::path user_data_dir;
    long long own_pid = 0;
    std::function<bool(long long)> is_alive;
    std::function<std::string()> now_text;  // "%Y-%m-%dT%H:%M:%S", local time
    std::chrono::milliseconds lock_wait{5000};
};
InstanceContext default_instance_context();

std::filesystem::path _instance_tracking_path(const InstanceContext& context);
bool _is_pid_alive(const InstanceContext& context, const nlohmann::ordered_json& pid);
std::vector<nlohmann::ordered_json> _load_live_instances(const InstanceContext& context);
void _save_instances(const InstanceContext& context,
                     const std::vector<nlohmann::ordered_json>& entries);

// The cascade index 0..4, or -1 at the limit (the file is then left as it was).
int _register_instance(const InstanceContext& context);
void _unregister_instance(const InstanceContext& context);

// The current local time in the entry's form.
std::string local_time_text();

}  // namespace mq::peekview

/*
 * Ends leftover companion processes recorded in a JSON file. kill_peekview_workers reads the list,
 * turns each "pid" into a number with read_pid and asks the given ProcessControl for the
 * executable's name before it terminates anything. The system is reached only through that struct,
 * so a caller can replace each of these steps.
 */
#include "core/peekview_instances.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/constants.h"
#include "core/json_file.h"
#include "platform/process_query.h"

namespace mq::core {
namespace {

// The companion's executable keeps its Windows name; on Linux it has no ".exe".
bool is_companion_executable(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name == "mediqor-peekview.exe" || name == "mediqor-peekview";
}

// Accepts a process ID in several JSON forms: 12, 12.0 and "12" all give 12, while 12.5, "-12" and
// "" give nothing. Null gives 0, which the caller skips like any ID that isn't positive.
std::optional<long long> read_pid(const nlohmann::json& value) {
    if (value.is_null()) return 0;
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d == static_cast<double>(static_cast<long long>(d))) return static_cast<long long>(d);
        return std::nullopt;
    }
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (text.empty() ||
            !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        // The text holds only digits here, but stoll still throws when they exceed the range of
        // long long.
        try {
            return std::stoll(text);
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

ProcessControl system_process_control() {
    return {platform::own_process_executable_name, platform::terminate_process_by_id,
            platform::current_process_id()};
}

void kill_peekview_workers(const std::filesystem::path& user_data_dir,
                           const ProcessControl& control) {
    try {
        const auto path = user_data_dir / PEEKVIEW_INSTANCES_FILENAME;
        const auto read = read_json_file(path, INSTANCES_FILE_MAX_BYTES);
        if (!read.ok() || !read->is_object()) return;
        const nlohmann::json data = *read;
        const auto list = data.find("instances");
        if (list == data.end() || !list->is_array() || list->empty()) return;
        for (const auto& entry : *list) {
            // Each entry has its own try block, so one that fails doesn't keep the following ones
            // from being handled.
            try {
                if (!entry.is_object()) continue;
                // Tests for the key first because operator[] on a const JSON object requires it to
                // exist; a missing "pid" becomes null and so 0.
                const auto pid = read_pid(entry.contains("pid") ? entry["pid"] : nlohmann::json());
                if (!pid || *pid <= 0 || *pid == control.own_pid) continue;
                // The system may have given a recorded ID to another program since the file was
                // written, so the name decides whether the process is ended.
                const auto name = control.executable_name(*pid);
                if (name && is_companion_executable(*name)) control.terminate(*pid);
            } catch (...) {
            }
        }
        // Reached even when entries were skipped or failed: the file goes once its list has been
        // walked. The error_code overload reports a failed removal without throwing.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    } catch (...) {
    }
}

}  // namespace mq::core

#pragma once

// What the check road needs of the application: the worker-message queue and the logs. The
// application implements it over its logging facade, run records and queue; tests record.

#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/active_process.h"
#include "core/domain.h"
#include "core/event_value.h"
#include "core/worker_message.h"

namespace mq::engine {

using core::WorkerMessage;
namespace msg = core::msg;

class CheckHost {
public:
    virtual ~CheckHost() = default;
    virtual void post(WorkerMessage message) = 0;
    // The protocol the user reads.
    virtual void log(const std::string& text) = 0;
    // runtime.log at INFO and at WARNING.
    virtual void debug_log(const std::string& text) = 0;
    virtual void runtime_warning(const std::string& text) = 0;
    // subprocess.log as "<purpose>: <message>".
    virtual void log_subprocess_event(const std::string& purpose, const std::string& message) = 0;
    virtual void log_exception(const std::string& context, std::exception_ptr error) = 0;
    // One structured event line; never throws.
    virtual void log_event(std::string_view domain, std::string_view action,
                           const core::EventFields& fields, std::string_view level = "INFO") = 0;
    // Hands the report to the action column of the window.
    virtual void set_last_action(const std::string& text) { (void)text; }
    // Display names of a CPU mode and a priority word in the active language.
    virtual std::string cpu_mode_display_name(core::CpuMode mode) {
        return std::string(core::word_of(mode));
    }
    virtual std::string priority_display_name(const std::string& priority) { return priority; }
    // Starts a thread that reads the active tool's output; the application starts it as a
    // registered worker (in the logs and the dumps). `body` owns what it uses.
    virtual core::AuxThread start_reader(const std::string& name, const std::string& purpose,
                                         const nlohmann::ordered_json& metadata,
                                         std::function<void()> body) {
        (void)purpose;
        (void)metadata;
        return core::start_aux_thread(name, std::move(body));
    }
};

// A tool started at normal priority because the CPU mode's priority was refused: said in the
// protocol, once per start.
inline void log_priority_refused(CheckHost& host, const std::string& error) {
    host.log("CPU-Priorität konnte nicht gesetzt werden: " + error);
}

// The CPU mode of a run, copied once at its start.
struct CpuModeConfig {
    core::CpuMode mode = core::CpuMode::balanced;
    int threads = 2;
    std::string priority = "normal";
};

// Gentle: 1 thread, low; high: all logical processors, high; balanced: max(2, n / 2) threads
// when there are more than 2 processors (else n), normal. `logical_cpus` 0 or less counts as 4.
CpuModeConfig cpu_mode_config(core::CpuMode mode, int logical_cpus);

}  // namespace mq::engine

#pragma once

#include <QColor>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/scheduler.h"
#include "core/text_source.h"
#include "engine/check_host.h"
#include "platform/system_stats.h"

namespace mq::ui {

// Where the monitor writes: one meter's text and bar, by the meter's name ("cpu_threads",
// "cpu_priority", "cpu_total", "cpu_process", "ram", "network", "read_speed").
class MeterSink {
public:
    virtual ~MeterSink() = default;
    virtual void set_meter(const char* name, const QString& text, double percent,
                           const QColor& color) = 0;
};

// What the monitor reads of the check: the CPU mode chosen in the window and the check's tool
// process. GUI thread only.
class MonitoredCheck {
public:
    virtual ~MonitoredCheck() = default;
    virtual core::CpuMode selected_cpu_mode() const = 0;
    // The pid of the check's tool process while it runs; nothing otherwise.
    virtual std::optional<int> active_tool_pid() const = 0;
};

int _priority_percent(std::string_view priority);
QColor _priority_color(std::string_view priority);
// "12,3 MB/s".
QString rate_text(double megabytes_per_second);
// "37 %" (no decimals).
QString percent_text(double percent);

// The CPU mode visuals and the resource meters: once a second on the GUI thread the loads of the
// system and of the check's running tool process, the memory in use, the network throughput and
// the tool's read speed. A poll never waits: loads are those since the previous poll.
class ResourceMonitor {
public:
    static constexpr int FIRST_POLL_MS = 300;
    static constexpr int POLL_MS = 1000;
    static constexpr int NEW_PROCESS_POLL_MS = 400;

    // What the monitor uses; all must outlive it.
    struct Deps {
        MeterSink& sink;
        platform::SystemStats* stats;  // null: the facility is missing and the meters say so
        const core::TextSource& texts;
        const MonitoredCheck& check;
        core::Scheduler& scheduler;            // the polls
        platform::CpuLoadMeter::Now now = {};  // empty: the steady clock
    };

    explicit ResourceMonitor(Deps deps);
    ~ResourceMonitor();

    // Logical processors: the facility's count, else the system's, else `unknown`; at least 1.
    int logical_cpus(int unknown = 4) const;
    engine::CpuModeConfig _get_cpu_mode_config() const;

    // Threads and priority of the selected mode on the immediate scale (thread bar floored at
    // 5 %, priority 34/67/100).
    void _update_cpu_mode_visuals();
    // Schedules the first poll unless one is scheduled; the chain then runs for good.
    void _start_cpu_monitor();
    void _poll_cpu_monitor();
    bool poll_scheduled() const { return scheduled_; }

private:
    int poll_once();  // the delay until the next poll
    void poll_tool_process(int n, int& next_delay);
    void schedule_poll(int delay_ms);
    QString text(const std::string& key) const;

    MeterSink& sink_;
    platform::SystemStats* stats_;
    const core::TextSource& texts_;
    const MonitoredCheck& check_;
    core::Scheduler& scheduler_;
    platform::CpuLoadMeter::Now now_;
    bool scheduled_ = false;
    std::unique_ptr<platform::ProcessStats> process_;
    bool process_primed_ = false;
    std::optional<std::uint64_t> net_prev_bytes_;
    std::optional<std::chrono::steady_clock::time_point> net_prev_time_;
    std::optional<std::uint64_t> read_prev_bytes_;
    std::optional<std::chrono::steady_clock::time_point> read_prev_time_;
    std::optional<int> read_prev_pid_;
};

}  // namespace mq::ui

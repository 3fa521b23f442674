/*
 * Feeds the CPU mode display and the load meters through a chain of timed polls. Each poll reads
 * the selected mode, the system figures and the active tool process, writes the results to the
 * sink and schedules its successor. Network and read speeds come from byte counters, so the
 * previous count and its time are kept between polls, and a first reading only sets that baseline.
 * The tool process handle is also kept, and replaced when the pid changes.
 */
#include "ui/cards/resource_monitor.h"

#include <algorithm>
#include <thread>

#include "core/number_format.h"
#include "platform/system_stats.h"
#include "ui/kit/bars.h"

namespace mq::ui {
namespace {

// Speeds are divided by 2^20, so the figure labelled MB/s counts units of 1048576 bytes.
constexpr double kMiB = 1048576.0;
constexpr double kNetworkFullMBs = 125.0;
constexpr double kReadFullMBs = 500.0;

}  // namespace

// An unknown priority gives an empty bar, while its colour below falls back to the one for normal.
int _priority_percent(std::string_view priority) {
    if (priority == "low") return 25;
    if (priority == "normal") return 55;
    if (priority == "high") return 85;
    return 0;
}

QColor _priority_color(std::string_view priority) {
    if (priority == "low") return QColor("#b5d1b5");
    if (priority == "high") return QColor("#d9534f");
    return QColor("#7fbf7f");
}

QString rate_text(double megabytes_per_second) {
    return QString::fromStdString(core::german_number(megabytes_per_second, 1)) + " MB/s";
}

QString percent_text(double percent) {
    return QString::fromStdString(core::format_fixed(percent, 0)) + " %";
}

ResourceMonitor::ResourceMonitor(Deps deps)
    : sink_(deps.sink),
      stats_(deps.stats),
      texts_(deps.texts),
      check_(deps.check),
      scheduler_(deps.scheduler),
      now_(deps.now ? std::move(deps.now) : [] { return std::chrono::steady_clock::now(); }) {}

ResourceMonitor::~ResourceMonitor() = default;

// A count of zero or less is treated like a missing one. The standard library may also report 0
// for unknown, and only then is the caller's fallback used. The result is a divisor elsewhere,
// hence the minimum of 1.
int ResourceMonitor::logical_cpus(int unknown) const {
    std::optional<int> n = stats_ ? stats_->logical_cpu_count() : std::nullopt;
    if (!n || *n <= 0) {
        const unsigned hw = std::thread::hardware_concurrency();
        if (hw > 0) n = static_cast<int>(hw);
    }
    return std::max(1, n.value_or(unknown));
}

engine::CpuModeConfig ResourceMonitor::_get_cpu_mode_config() const {
    return engine::cpu_mode_config(check_.selected_cpu_mode(), logical_cpus());
}

// Gives instant feedback without waiting for a poll: 1 thread on 32 processors is 3.1 % and is
// raised to 5 so the bar stays visible. The next poll overwrites both meters on its own scale,
// with no floor and 25/55/85 for the priority.
void ResourceMonitor::_update_cpu_mode_visuals() {
    const engine::CpuModeConfig config = _get_cpu_mode_config();
    const int n = logical_cpus();
    const QString priority_name = text("priority_" + config.priority);
    const double threads = std::clamp(config.threads * 100.0 / n, 5.0, 100.0);
    sink_.set_meter("cpu_threads", QString::number(config.threads), threads,
                    QColor(METER_FILL_COLOR));
    const double priority = config.priority == "low" ? 34 : config.priority == "high" ? 100 : 67;
    sink_.set_meter("cpu_priority", priority_name, priority, _priority_color(config.priority));
}

QString ResourceMonitor::text(const std::string& key) const {
    return QString::fromStdString(texts_.tr(key));
}

void ResourceMonitor::schedule_poll(int delay_ms) {
    // A poll that cannot be scheduled never runs: the chain stops, and the next build starts it.
    scheduled_ = scheduler_.start(delay_ms, [this] { _poll_cpu_monitor(); }) != 0;
}

// The flag keeps a second call from starting a parallel chain, which would halve the intervals
// over which the rates are measured.
void ResourceMonitor::_start_cpu_monitor() {
    if (scheduled_) return;
    schedule_poll(FIRST_POLL_MS);
}

void ResourceMonitor::_poll_cpu_monitor() {
    scheduled_ = false;
    int delay = POLL_MS;
    try {
        delay = poll_once();
    } catch (...) {
        delay = POLL_MS;  // a failing reading never ends the chain
    }
    schedule_poll(delay);
}

// Writes the mode meters first, since they need no system readings, then the system loads, and
// last the tool process, which may shorten the delay to the next poll.
int ResourceMonitor::poll_once() {
    const engine::CpuModeConfig config = _get_cpu_mode_config();
    const int n = logical_cpus(1);
    const QString priority_name = text("priority_" + config.priority);
    sink_.set_meter("cpu_threads", QString::number(config.threads),
                    std::min(100.0, config.threads * 100.0 / n), QColor(METER_FILL_COLOR));
    sink_.set_meter("cpu_priority", priority_name, _priority_percent(config.priority),
                    _priority_color(config.priority));

    const QColor fill(METER_FILL_COLOR);
    const auto tr = [this](const char* key) { return text(key); };
    // Returning here also protects poll_tool_process, which uses stats_ without a null check.
    if (!stats_) {
        sink_.set_meter("cpu_total", tr("cpu_stats_unavailable"), 0, fill);
        sink_.set_meter("cpu_process", tr("cpu_not_available"), 0, fill);
        sink_.set_meter("ram", "-", 0, fill);
        sink_.set_meter("network", "-", 0, fill);
        return POLL_MS;
    }

    if (const auto cpu = stats_->system_cpu_percent())
        sink_.set_meter("cpu_total", percent_text(*cpu), *cpu, fill);
    else
        sink_.set_meter("cpu_total", "-", 0, fill);

    if (const auto memory = stats_->memory_percent())
        sink_.set_meter("ram", percent_text(*memory), *memory, fill);
    else
        sink_.set_meter("ram", "-", 0, fill);

    const auto now = now_();
    // A failed reading shows "-" but keeps the old baseline, so the next good one gives the
    // average over the whole gap.
    if (const auto bytes = stats_->network_bytes()) {
        if (net_prev_bytes_ && net_prev_time_ && now > *net_prev_time_) {
            const double seconds = std::chrono::duration<double>(now - *net_prev_time_).count();
            // The counters are unsigned: a count lower than the last one would wrap to a huge
            // difference, so it counts as no traffic.
            const double diff =
                *bytes >= *net_prev_bytes_ ? static_cast<double>(*bytes - *net_prev_bytes_) : 0.0;
            const double rate = diff / seconds / kMiB;
            // Example: 13107200 bytes in 1 s are 12.5 MB/s, which fills 10 % of the bar; from 125
            // MB/s on it stays full.
            sink_.set_meter("network", rate_text(rate),
                            std::min(100.0, rate / kNetworkFullMBs * 100), fill);
        }
        net_prev_bytes_ = bytes;
        net_prev_time_ = now;
    } else {
        sink_.set_meter("network", "-", 0, fill);
    }

    int next_delay = POLL_MS;
    poll_tool_process(n, next_delay);
    return next_delay;
}

// Needs a non-null stats_ and a positive n. next_delay is changed only when a process was opened
// in this poll.
void ResourceMonitor::poll_tool_process(int n, int& next_delay) {
    const QColor fill(METER_FILL_COLOR);
    const auto tr = [this](const char* key) { return text(key); };
    const std::optional<int> pid = check_.active_tool_pid();
    // Without a tool, the handle and the read baseline are dropped, so the next run starts its
    // measurement afresh.
    if (!pid) {
        process_.reset();
        process_primed_ = false;
        sink_.set_meter("cpu_process", tr("cpu_inactive"), 0, fill);
        sink_.set_meter("read_speed", rate_text(0), 0, fill);
        read_prev_bytes_.reset();
        read_prev_time_.reset();
        read_prev_pid_.reset();
        return;
    }
    // A different pid means a new tool process. Priming sets the start of its load measurement,
    // and the shorter delay brings the first real figure sooner. If opening fails, process_ stays
    // null and the next poll tries again.
    if (!process_ || process_->pid() != *pid) {
        process_ = stats_->open_process(*pid);
        process_primed_ = false;
        if (process_) {
            process_->prime();
            process_primed_ = true;
            next_delay = NEW_PROCESS_POLL_MS;
        }
    }
    if (!process_) {
        sink_.set_meter("cpu_process", tr("cpu_not_available"), 0, fill);
        sink_.set_meter("read_speed", rate_text(0), 0, fill);
        return;
    }
    // The delay doubles as the mark for a process opened in this poll, so NEW_PROCESS_POLL_MS must
    // differ from POLL_MS.
    if (next_delay == NEW_PROCESS_POLL_MS) {
        sink_.set_meter("cpu_process", percent_text(0), 0, fill);  // primed just now
    } else if (const auto load = process_->cpu_percent()) {
        // The load is spread over all processors: a reading of 400 with 8 of them shows 50 %.
        const double share = std::clamp(*load / n, 0.0, 100.0);
        sink_.set_meter("cpu_process", percent_text(share), share, fill);
    } else {
        sink_.set_meter("cpu_process", tr("cpu_not_available"), 0, fill);
    }

    const auto now = now_();
    const auto bytes = process_->read_bytes();
    if (!bytes) {
        sink_.set_meter("read_speed", rate_text(0), 0, fill);
        return;
    }
    // The pid check matters when one tool directly follows another: without it, the counters of
    // two processes would be subtracted from each other. In that poll the meter keeps its last
    // text and only the baseline is renewed.
    if (read_prev_bytes_ && read_prev_pid_ == *pid && read_prev_time_ && now > *read_prev_time_) {
        const double seconds = std::chrono::duration<double>(now - *read_prev_time_).count();
        const double diff =
            *bytes >= *read_prev_bytes_ ? static_cast<double>(*bytes - *read_prev_bytes_) : 0.0;
        const double rate = diff / seconds / kMiB;
        sink_.set_meter("read_speed", rate_text(rate), std::min(100.0, rate / kReadFullMBs * 100),
                        fill);
    }
    read_prev_bytes_ = bytes;
    read_prev_time_ = now;
    read_prev_pid_ = *pid;
}

}  // namespace mq::ui

#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace mq::platform {

// Process and system statistics for the resource meters and the system report. Loads are read
// without waiting: each is the load since the previous reading of the same reader, the first
// reading primes it and gives 0. Linux reads /proc; Windows asks the system.

// Busy and total CPU time of the whole system; idle counts idle and I/O wait.
struct CpuTimes {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};
// Percent busy between two samples; 0 when no time passed.
double cpu_load_between(const CpuTimes& before, const CpuTimes& after);

// Parsers of the /proc texts, kept apart so they can be tested on captured files.
std::optional<CpuTimes> parse_proc_stat(std::string_view text);
// Memory in use as a percentage: MemTotal - MemAvailable over MemTotal.
std::optional<double> parse_meminfo_used_percent(std::string_view text);
// Bytes received plus sent over every interface but the loopback.
std::optional<std::uint64_t> parse_net_dev_bytes(std::string_view text);
// User plus system CPU time of a process in clock ticks, from /proc/<pid>/stat (the command
// name in brackets may hold blanks and brackets).
std::optional<std::uint64_t> parse_pid_stat_ticks(std::string_view text);
// Bytes the process asked to read (the "rchar" counter: cached reads count, as on Windows).
std::optional<std::uint64_t> parse_pid_io_rchar(std::string_view text);
// The number of processors in a list like "0-3,6,8-9"; nothing for an unreadable list.
std::optional<int> parse_cpu_list_count(std::string_view text);

// One measured process: its CPU load since the previous reading (percent of one processor, so a
// process keeping 4 processors busy reads 400) and its bytes read.
class ProcessStats {
public:
    virtual ~ProcessStats() = default;
    virtual int pid() const = 0;
    // Primes the CPU counter; the next cpu_percent is the load since now.
    virtual void prime() = 0;
    virtual std::optional<double> cpu_percent() = 0;
    virtual std::optional<std::uint64_t> read_bytes() = 0;
};

// A process's CPU load between two readings of its busy time, in percent of one processor.
// `units_per_second` is the busy time's unit (clock ticks on Linux, 100 ns on Windows).
class CpuLoadMeter {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    CpuLoadMeter(double units_per_second, Now now);
    void prime(std::optional<std::uint64_t> busy);
    // Nothing when the busy time cannot be read; 0 for the first reading or when no time passed.
    std::optional<double> load(std::optional<std::uint64_t> busy);

private:
    double units_per_second_;
    Now now_;
    std::optional<std::uint64_t> last_busy_;
    std::optional<Clock::time_point> last_time_;
};

class SystemStats {
public:
    // `proc_root` replaces /proc in tests (Linux only); `now` replaces the steady clock that the
    // process loads are timed with.
    explicit SystemStats(std::filesystem::path proc_root = "/proc", CpuLoadMeter::Now now = {});
    ~SystemStats();
    SystemStats(const SystemStats&) = delete;
    SystemStats& operator=(const SystemStats&) = delete;

    // Logical processors online; nothing when the system does not tell.
    std::optional<int> logical_cpu_count() const;
    std::optional<double> system_cpu_percent();
    std::optional<double> memory_percent() const;
    // Bytes received plus sent so far (nothing where the system does not tell).
    std::optional<std::uint64_t> network_bytes() const;
    // A handle for measuring a process; nothing when it does not exist.
    std::unique_ptr<ProcessStats> open_process(int pid) const;

private:
    std::filesystem::path root_;
    CpuLoadMeter::Now now_;
    std::optional<CpuTimes> last_cpu_;
};

}  // namespace mq::platform

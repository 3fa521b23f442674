/*
 * Supplies process and system load figures from Win32 counters. SystemStats answers for the whole
 * machine and opens single processes as WinProcessStats, which keeps a process handle and feeds
 * its CPU time to a load meter. CPU load is a difference between two samples, so both classes
 * carry state from one call to the next. Counters that cannot be read yield an empty optional
 * instead of a zero.
 */
#include <windows.h>

#include "platform/system_stats.h"

namespace mq::platform {
namespace {

// Joins the two 32-bit halves; high 1 and low 5 give 4294967301. The cast comes first because
// shifting a 32-bit value by 32 is undefined.
std::uint64_t ticks_of(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

class WinProcessStats : public ProcessStats {
public:
    // Takes over the handle and closes it in the destructor.
    WinProcessStats(HANDLE handle, int pid, const CpuLoadMeter::Now& now)
        : handle_(handle), pid_(pid), meter_(1.0e7, now) {}  // FILETIME counts 100 ns
    ~WinProcessStats() override { ::CloseHandle(handle_); }

    int pid() const override { return pid_; }
    void prime() override { meter_.prime(busy_ticks()); }
    std::optional<double> cpu_percent() override { return meter_.load(busy_ticks()); }

    std::optional<std::uint64_t> read_bytes() override {
        IO_COUNTERS counters{};
        if (!::GetProcessIoCounters(handle_, &counters)) return std::nullopt;
        return counters.ReadTransferCount;
    }

private:
    std::optional<std::uint64_t> busy_ticks() const {
        FILETIME created, exited, kernel, user;
        if (!::GetProcessTimes(handle_, &created, &exited, &kernel, &user)) return std::nullopt;
        // Both times are summed over all threads of the process, so on several cores the total can
        // grow faster than the clock.
        return ticks_of(kernel) + ticks_of(user);
    }

    HANDLE handle_;
    int pid_;
    CpuLoadMeter meter_;
};

}  // namespace

SystemStats::SystemStats(std::filesystem::path proc_root, CpuLoadMeter::Now now)
    : root_(std::move(proc_root)), now_(std::move(now)) {}
SystemStats::~SystemStats() = default;

std::optional<int> SystemStats::logical_cpu_count() const {
    const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
}

std::optional<double> SystemStats::system_cpu_percent() {
    FILETIME idle, kernel, user;
    if (!::GetSystemTimes(&idle, &kernel, &user)) return std::nullopt;
    // Kernel time includes the idle time.
    const CpuTimes now{ticks_of(idle), ticks_of(kernel) + ticks_of(user)};
    // The first call has nothing to compare with and reports 0.0. A failed query returns earlier
    // and keeps the old sample, so the next load spans the longer interval.
    const double load = last_cpu_ ? cpu_load_between(*last_cpu_, now) : 0.0;
    last_cpu_ = now;
    return load;
}

std::optional<double> SystemStats::memory_percent() const {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return std::nullopt;
    // With 16 GB installed and 4 GB available this gives 12 / 16 * 100 = 75.
    return static_cast<double>(status.ullTotalPhys - status.ullAvailPhys) /
           static_cast<double>(status.ullTotalPhys) * 100.0;
}

std::optional<std::uint64_t> SystemStats::network_bytes() const {
    // The interface table needs the IP helper library, which this build does not link yet.
    return std::nullopt;
}

std::unique_ptr<ProcessStats> SystemStats::open_process(int pid) const {
    if (pid <= 0) return nullptr;
    // The limited right suffices for the time and I/O counters and is granted for more processes
    // than full query access.
    HANDLE handle =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!handle) return nullptr;
    return std::make_unique<WinProcessStats>(handle, pid, now_);
}

}  // namespace mq::platform

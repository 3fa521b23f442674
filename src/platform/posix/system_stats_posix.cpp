/*
 * Reads load figures for the machine and for single processes from the proc file system. Each
 * query reads its file afresh and hands the text to a parser; a file that cannot be read gives
 * nullopt instead of an error. `root_` can point at another folder laid out like /proc. CPU load
 * needs two readings, so SystemStats keeps the last one in `last_cpu_`, and each opened process
 * has its own meter.
 */
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/bounded_read.h"
#include "platform/system_stats.h"

namespace mq::platform {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto read = read_regular_file(path, 4u << 20);
    if (!read) return std::nullopt;
    return std::move(*read);
}

class ProcProcessStats : public ProcessStats {
public:
    ProcProcessStats(std::filesystem::path dir, int pid, const CpuLoadMeter::Now& now)
        : dir_(std::move(dir)), pid_(pid), meter_(ticks_per_second(), now) {}

    int pid() const override { return pid_; }
    void prime() override { meter_.prime(ticks()); }
    std::optional<double> cpu_percent() override { return meter_.load(ticks()); }

    std::optional<std::uint64_t> read_bytes() override {
        const auto text = read_text(dir_ / "io");
        return text ? parse_pid_io_rchar(*text) : std::nullopt;
    }

private:
    static double ticks_per_second() {
        const long ticks = ::sysconf(_SC_CLK_TCK);
        // 100 ticks per second stands in when sysconf gives no usable value.
        return ticks > 0 ? static_cast<double>(ticks) : 100.0;
    }
    std::optional<std::uint64_t> ticks() const {
        const auto text = read_text(dir_ / "stat");
        return text ? parse_pid_stat_ticks(*text) : std::nullopt;
    }

    std::filesystem::path dir_;
    int pid_;
    CpuLoadMeter meter_;
};

}  // namespace

SystemStats::SystemStats(std::filesystem::path proc_root, CpuLoadMeter::Now now)
    : root_(std::move(proc_root)), now_(std::move(now)) {}
SystemStats::~SystemStats() = default;

std::optional<int> SystemStats::logical_cpu_count() const {
    // The online list, not the configured processors: an offline core runs nothing.
    const std::filesystem::path online =
        root_ == "/proc" ? std::filesystem::path("/sys/devices/system/cpu/online")
                         : root_ / "cpu_online";
    // A missing or unparsable list is no failure yet; sysconf is asked next.
    if (const auto text = read_text(online))
        if (const auto count = parse_cpu_list_count(*text)) return count;
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? std::optional<int>(static_cast<int>(n)) : std::nullopt;
}

std::optional<double> SystemStats::system_cpu_percent() {
    const auto text = read_text(root_ / "stat");
    const auto now = text ? parse_proc_stat(*text) : std::nullopt;
    if (!now) return std::nullopt;
    // The first successful call has nothing to compare with and returns 0.0. A failed read returns
    // earlier and keeps the old reading, so the next load covers the longer span.
    const double load = last_cpu_ ? cpu_load_between(*last_cpu_, *now) : 0.0;
    last_cpu_ = now;
    return load;
}

std::optional<double> SystemStats::memory_percent() const {
    const auto text = read_text(root_ / "meminfo");
    return text ? parse_meminfo_used_percent(*text) : std::nullopt;
}

std::optional<std::uint64_t> SystemStats::network_bytes() const {
    const auto text = read_text(root_ / "net" / "dev");
    return text ? parse_net_dev_bytes(*text) : std::nullopt;
}

std::unique_ptr<ProcessStats> SystemStats::open_process(int pid) const {
    if (pid <= 0) return nullptr;
    std::filesystem::path dir = root_ / std::to_string(pid);
    std::error_code ec;
    // Null means there is no such process now. One that ends later is noticed by its readings
    // turning nullopt, as the files are opened anew each time.
    if (!std::filesystem::is_directory(dir, ec)) return nullptr;
    return std::make_unique<ProcProcessStats>(std::move(dir), pid, now_);
}

}  // namespace mq::platform

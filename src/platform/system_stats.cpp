/*
 * Extracts counters from text in the format of the Linux /proc files and turns pairs of readings
 * into percentages. The parsers keep no state, share the small line, word and number helpers, and
 * give nothing when the values they need cannot be read. cpu_load_between compares two samples
 * that its caller holds, while CpuLoadMeter remembers the last reading itself, so a successful
 * load call also starts the next interval.
 */
#include "platform/system_stats.h"

#include <charconv>
#include <string>
#include <vector>

namespace mq::platform {
namespace {

std::string_view trim(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Runs of blanks count as one separator, so column indexes hold for padded columns. The views
// point into `text` and must not outlive it.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t begin = text.find_first_not_of(" \t", pos);
        if (begin == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t", begin);
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(begin, end - begin));
        pos = end;
    }
    return out;
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be digits: "12kB", "-1", an empty text and a value beyond 64 bits all
    // give nothing.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Calls `line` for each line until it returns true.
template <typename F>
void each_line(std::string_view text, F&& line) {
    size_t pos = 0;
    // With <= a text ending in LF yields one more, empty line, so callbacks must cope with empty
    // input; after the last line pos is size + 1 and the loop ends.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (line(text.substr(pos, end - pos))) return;
        pos = end + 1;
    }
}

}  // namespace

// An empty `now` is replaced by the steady clock, so now_ can be called without a check.
CpuLoadMeter::CpuLoadMeter(double units_per_second, Now now)
    : units_per_second_(units_per_second), now_(now ? std::move(now) : Now(Clock::now)) {}

void CpuLoadMeter::prime(std::optional<std::uint64_t> busy) {
    // An unreadable counter clears the last reading, so the following load gives 0 and starts
    // afresh.
    last_busy_ = busy;
    last_time_ = now_();
}

std::optional<double> CpuLoadMeter::load(std::optional<std::uint64_t> busy) {
    // Returns before the stored reading changes, so the next successful load covers the whole time
    // since the last good one.
    if (!busy) return std::nullopt;
    const Clock::time_point now = now_();
    double result = 0.0;
    if (last_busy_ && last_time_) {
        const double seconds = std::chrono::duration<double>(now - *last_time_).count();
        // The counters are unsigned: one that went backwards would wrap to a huge difference, so
        // it counts as no use.
        const double used = *busy >= *last_busy_
                                ? static_cast<double>(*busy - *last_busy_) / units_per_second_
                                : 0.0;
        // At 100 units per second, 200 units used within 0.5 s are 2 s of work, giving 400.
        result = seconds > 0 ? used / seconds * 100.0 : 0.0;
    }
    last_busy_ = busy;
    last_time_ = now;
    return result;
}

double cpu_load_between(const CpuTimes& before, const CpuTimes& after) {
    if (after.total <= before.total) return 0.0;
    const double total = static_cast<double>(after.total - before.total);
    // With total going from 1000 to 1200 and idle from 800 to 950, 150 of 200 units were idle and
    // the result is 25. An idle counter that went backwards counts as no idle time.
    const double idle =
        after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0;
    const double busy = total > idle ? total - idle : 0.0;
    return busy / total * 100.0;
}

std::optional<CpuTimes> parse_proc_stat(std::string_view text) {
    std::optional<CpuTimes> result;
    each_line(text, [&](std::string_view line) {
        const auto w = words(line);
        // Only the exact word matches, which skips the per-processor lines such as "cpu0".
        if (w.empty() || w[0] != "cpu") return false;
        // Four values, up to idle, are enough; later ones are added when present. Returning true
        // ends the search with the result still empty.
        if (w.size() < 5) return true;
        CpuTimes t;
        // user nice system idle iowait irq softirq steal; guest time is already in user.
        for (size_t i = 1; i < w.size() && i <= 8; ++i) {
            const auto v = number(w[i]);
            // One unreadable field discards the sample, since a partial total would distort the
            // load.
            if (!v) return true;
            t.total += *v;
            if (i == 4 || i == 5) t.idle += *v;
        }
        result = t;
        return true;
    });
    return result;
}

std::optional<double> parse_meminfo_used_percent(std::string_view text) {
    std::optional<std::uint64_t> total, available;
    each_line(text, [&](std::string_view line) {
        const auto w = words(line);
        if (w.size() >= 2 && w[0] == "MemTotal:") total = number(w[1]);
        if (w.size() >= 2 && w[0] == "MemAvailable:") available = number(w[1]);
        return total && available;
    });
    // A total of 0 is refused because it is the divisor below.
    if (!total || !available || *total == 0) return std::nullopt;
    const double used = *total > *available ? static_cast<double>(*total - *available) : 0.0;
    return used / static_cast<double>(*total) * 100.0;
}

std::optional<std::uint64_t> parse_net_dev_bytes(std::string_view text) {
    std::optional<std::uint64_t> sum;
    each_line(text, [&](std::string_view line) {
        // The name is cut at the colon, not at a blank, because the first counter may follow the
        // colon directly.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return false;  // the two header lines
        const std::string_view name = trim(line.substr(0, colon));
        const auto w = words(line.substr(colon + 1));
        if (name.empty() || name == "lo" || w.size() < 9) return false;
        const auto rx = number(w[0]);
        // Eight receive columns come first, so index 8 is the first transmit column, the bytes
        // sent.
        const auto tx = number(w[8]);
        if (!rx || !tx) return false;
        // The sum stays empty until an interface counts, which keeps "no interface" apart from 0
        // bytes.
        sum = sum.value_or(0) + *rx + *tx;
        return false;
    });
    return sum;
}

std::optional<std::uint64_t> parse_pid_stat_ticks(std::string_view text) {
    // Searching from the end finds the bracket that closes the name even in "12 (a) b) S".
    const auto close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    const auto w = words(trim(text.substr(close + 1)));
    // After the name: state is field 3, utime field 14 and stime field 15.
    if (w.size() < 13) return std::nullopt;
    // Word 0 is field 3, so field n is word n - 3: field 14 is word 11.
    const auto utime = number(w[11]);
    const auto stime = number(w[12]);
    if (!utime || !stime) return std::nullopt;
    return *utime + *stime;
}

std::optional<std::uint64_t> parse_pid_io_rchar(std::string_view text) {
    std::optional<std::uint64_t> result;
    each_line(text, [&](std::string_view line) {
        const auto w = words(line);
        if (w.size() >= 2 && w[0] == "rchar:") {
            // A malformed value gives nothing, and the search still stops here.
            result = number(w[1]);
            return true;
        }
        return false;
    });
    return result;
}

std::optional<int> parse_cpu_list_count(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    int count = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(pos, end - pos);
        const auto dash = part.find('-');
        const auto first = number(part.substr(0, dash));
        // A single number is a range of one, so "0-3,6,8-9" adds 4 + 1 + 2 = 7.
        const auto last = dash == std::string_view::npos ? first : number(part.substr(dash + 1));
        // One bad part rejects the whole list, including a reversed range or the empty part after
        // a trailing comma.
        if (!first || !last || *last < *first) return std::nullopt;
        count += static_cast<int>(*last - *first + 1);
        pos = end + 1;
    }
    return count > 0 ? std::optional<int>(count) : std::nullopt;
}

}  // namespace mq::platform

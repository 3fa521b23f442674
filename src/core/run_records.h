#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_value.h"

namespace mq::core {

class WindowFacts;

// Writes one runtime-log line at a level ("INFO", "WARNING", "ERROR"); may throw.
using LevelWriter = std::function<void(const std::string& level, const std::string& message)>;
using TextLookup = std::function<std::string(std::string_view key)>;
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// "event domain=.. action=.. key=value ..." with the keys and values cleaned for one line.
std::string render_event_line(std::string_view domain, std::string_view action,
                              const EventFields& fields);
// "RUN_" + local time as YYYYmmdd_HHMMSS_microseconds.
std::string format_run_id(std::chrono::system_clock::time_point when);
// Local time as "YYYY-mm-dd HH:MM:SS".
std::string format_run_time(std::chrono::system_clock::time_point when);

struct RunStart {
    std::string file;
    std::string mode;
    long long timeout = 0;
    bool strict_mode = true;
    std::string cpu_mode;
    int threads = 0;
    std::string priority;
};

// How a run ended; unset values are written as "-".
struct RunOutcome {
    bool success = false;
    std::optional<std::string> result_status;
    std::string detail;
    std::optional<std::string> classification;
    std::optional<long long> return_code;
    std::optional<std::string> abort_reason;
    std::optional<std::string> file;
    std::optional<std::string> mode;
};

struct RunSummary {
    std::string run_id;
    std::string file;
    std::string mode_label;
    std::string started_at;
    std::string finished_at;
    RunOutcome outcome;
};
std::string format_run_summary(const RunSummary& summary);

// Run id, run times and the structured event lines of the check road. Any thread may call it.
class RunRecords {
public:
    RunRecords(LevelWriter writer, TextLookup tr, const WindowFacts& window, WallClock clock = {});

    std::string mode_label(std::string_view mode) const;
    std::string new_run_id() const;

    // Never throws; a failed write is retried once at INFO.
    void log_event(std::string_view domain, std::string_view action, const EventFields& fields,
                   std::string_view level = "INFO") const;
    void log_run_event(std::string_view event, const EventFields& fields,
                       std::string_view level = "INFO") const;

    std::string mark_run_started(const RunStart& start);
    void mark_run_finished(const RunOutcome& outcome);
    void emit_run_summary(const RunOutcome& outcome) const;

    struct Times {
        std::optional<std::string> run_id;
        std::optional<std::string> started_at;
        std::optional<std::string> finished_at;
    };
    Times current() const;

private:
    LevelWriter writer_;
    TextLookup tr_;
    const WindowFacts& window_;
    WallClock clock_;
    mutable std::mutex mutex_;  // leaf lock over the three run fields
    Times times_;
};

}  // namespace mq::core

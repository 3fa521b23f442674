/*
 * Records the start, end and result of a run as log text. mark_run_started creates the ID and
 * start stamp, and mark_run_finished adds the end stamp, logs the event and then emits the summary
 * block. Both share times_ under mutex_, which is released before any writing. The free functions
 * only build text; log_event and emit_run_summary hand it to the writer and swallow its errors, so
 * a failing log doesn't stop a run.
 */
#include "core/run_records.h"

#include <fmt/format.h>

#include <ctime>
#include <iomanip>
#include <sstream>

#include "core/local_time.h"
#include "core/log_text.h"
#include "core/text_util.h"
#include "core/window_facts.h"

namespace mq::core {
namespace {

// Only ASCII letters are changed, so the result doesn't depend on the locale and UTF-8 bytes stay
// whole.
std::string upper_or_dash(std::string_view text) {
    std::string out = trimmed(text);
    if (out.empty()) return "-";
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Each line break character becomes one space, so "a\r\nb" turns into "a", two spaces and "b".
std::string one_line(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// Case is ignored: "Warning" gives WARNING. Any level other than warning and error, an empty one
// included, falls back to INFO.
std::string normalized_level(std::string_view level) {
    std::string lower(level);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "warning") return "WARNING";
    if (lower == "error") return "ERROR";
    return "INFO";
}

// Seconds between two "YYYY-mm-dd HH:MM:SS" stamps, or "-" when either is missing or unreadable.
std::string duration_text(const std::string& start, const std::string& end) {
    auto parse = [](const std::string& text) -> std::optional<std::time_t> {
        std::tm parts{};
        std::istringstream in(text);
        in >> std::get_time(&parts, "%Y-%m-%d %H:%M:%S");
        if (in.fail()) return std::nullopt;
        // A negative value lets mktime work out whether daylight saving time applied at that
        // moment. The difference then counts elapsed time: where clocks jump from 02:00 to 03:00,
        // 01:59:50 to 03:00:10 is 20 seconds.
        parts.tm_isdst = -1;
        std::time_t value = std::mktime(&parts);
        if (value == static_cast<std::time_t>(-1)) return std::nullopt;
        return value;
    };
    auto a = parse(start);
    auto b = parse(end);
    if (!a || !b) return "-";
    double seconds = std::difftime(*b, *a);
    // The end can lie before the start when the wall clock was set back during the run; that shows
    // as 0.00 s.
    if (seconds < 0) seconds = 0;
    // The stamps hold whole seconds, so the two decimals are zeros: 75 seconds give "75.00 s".
    return fmt::format("{:.2f} s", seconds);
}

std::string or_dash(const std::optional<std::string>& value) {
    return value && !value->empty() ? *value : "-";
}

}  // namespace

// Builds one line of key=value pairs in the order of the fields. Spaces in keys become
// underscores, but spaces in values stay and nothing is quoted: the key "run id" with the value "a
// b" gives "run_id=a b".
std::string render_event_line(std::string_view domain, std::string_view action,
                              const EventFields& fields) {
    std::string line = "event domain=" + upper_or_dash(domain) + " action=" + upper_or_dash(action);
    for (const EventField& field : fields) {
        std::string key = field.key;
        for (char& c : key) {
            if (c == ' ') c = '_';
        }
        line += ' ';
        line += one_line(key);
        line += '=';
        line += one_line(field.value.to_string());
    }
    return line;
}

std::string format_run_id(std::chrono::system_clock::time_point when) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    long long fraction = micros.count() % 1000000;
    // For a moment before 1970 the remainder is negative; the shift brings it into 0..999999, so
    // -250000 becomes 750000 and six digits always suffice.
    if (fraction < 0) fraction += 1000000;
    return fmt::format("RUN_{}_{:06d}", local_compact_stamp(when), fraction);
}

std::string format_run_time(std::chrono::system_clock::time_point when) {
    return local_datetime(when);
}

std::string format_run_summary(const RunSummary& summary) {
    const RunOutcome& outcome = summary.outcome;
    auto dash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    // A missing or empty status reads "unknown" here, unlike the other optional fields, which read
    // "-".
    std::string result = outcome.result_status && !outcome.result_status->empty()
                             ? *outcome.result_status
                             : std::string("unknown");
    std::string lines;
    lines += "================ RUN SUMMARY ================\n";
    lines += "run_id: " + dash(summary.run_id) + "\n";
    // The name is escaped because a line feed in it would otherwise start a new line inside the
    // block.
    lines += "file: " + dash(log_name(summary.file)) + "\n";
    lines += "mode: " + dash(summary.mode_label) + "\n";
    lines += "start: " + dash(summary.started_at) + "\n";
    lines += "end: " + dash(summary.finished_at) + "\n";
    lines += "duration: " + duration_text(summary.started_at, summary.finished_at) + "\n";
    lines += "result: " + result + "\n";
    lines += std::string("success: ") + (outcome.success ? "True" : "False") + "\n";
    lines += "classification: " + or_dash(outcome.classification) + "\n";
    lines += "return_code: " +
             (outcome.return_code ? std::to_string(*outcome.return_code) : std::string("-")) + "\n";
    lines += "abort_reason: " + or_dash(outcome.abort_reason) + "\n";
    lines += "detail: " + dash(outcome.detail) + "\n";
    // The closing rule has no line feed after it; ending the entry is left to the writer.
    lines += std::string(44, '=');
    return lines;
}

RunRecords::RunRecords(LevelWriter writer, TextLookup tr, const WindowFacts& window,
                       WallClock clock)
    : writer_(std::move(writer)), tr_(std::move(tr)), window_(window), clock_(std::move(clock)) {
    // An empty clock falls back to the system clock, so the calls to clock_ below need no check. A
    // caller that passes its own clock fixes both IDs and stamps.
    if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

// Without a lookup function, or for a mode other than these two, the raw mode text is the label.
std::string RunRecords::mode_label(std::string_view mode) const {
    if (tr_) {
        if (mode == "integrity") return tr_("integrity_check");
        if (mode == "full") return tr_("full_check");
    }
    return std::string(mode);
}

std::string RunRecords::new_run_id() const {
    return format_run_id(clock_());
}

// Tries the writer at the wanted level and, if that throws, once more at INFO, so the line isn't
// lost over its level. The outer handler also covers errors while the line is being built.
void RunRecords::log_event(std::string_view domain, std::string_view action,
                           const EventFields& fields, std::string_view level) const {
    try {
        std::string line = render_event_line(domain, action, fields);
        try {
            writer_(normalized_level(level), line);
        } catch (...) {
            try {
                writer_("INFO", line);
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

void RunRecords::log_run_event(std::string_view event, const EventFields& fields,
                               std::string_view level) const {
    log_event("RUN", event, fields, level);
}

std::string RunRecords::mark_run_started(const RunStart& start) {
    // One clock reading serves both the ID and the start stamp, so the two can't disagree.
    auto now = clock_();
    std::string run_id = format_run_id(now);
    {
        std::lock_guard lock(mutex_);
        times_.run_id = run_id;
        times_.started_at = format_run_time(now);
        // Clears the end of the previous run; otherwise a summary written during this run would
        // pair its start with an older end.
        times_.finished_at.reset();
    }
    log_run_event("run_started", {{"run_id", run_id},
                                  {"file", start.file},
                                  {"mode", start.mode},
                                  {"timeout", start.timeout},
                                  {"strict_mode", start.strict_mode},
                                  {"cpu_mode", start.cpu_mode},
                                  {"threads", start.threads},
                                  {"priority", start.priority}});
    return run_id;
}

// Expects mark_run_started to have come first; without it the event carries "-" as run ID and the
// summary has no start or duration.
void RunRecords::mark_run_finished(const RunOutcome& outcome) {
    std::string run_id;
    {
        // Stamp and ID are handled under one lock, so the end time is stored with the ID that is
        // then logged. The block ends before logging because emit_run_summary takes the same mutex
        // again through current().
        std::lock_guard lock(mutex_);
        times_.finished_at = format_run_time(clock_());
        run_id = times_.run_id.value_or("-");
    }
    log_run_event(
        "run_finished",
        {{"run_id", run_id},
         {"success", outcome.success},
         {"result_status", or_dash(outcome.result_status)},
         {"classification", or_dash(outcome.classification)},
         {"return_code", outcome.return_code ? EventValue(*outcome.return_code) : EventValue("-")},
         {"abort_reason", or_dash(outcome.abort_reason)},
         {"progress_percent", window_.read().progress_percent},
         {"detail", outcome.detail.empty() ? std::string("-") : outcome.detail}},
        outcome.success ? "INFO" : "WARNING");
    // Must follow the stamping above, since the summary reads the end time back from times_.
    emit_run_summary(outcome);
}

// Works on copies of the run times and the window's values. File and mode from the outcome take
// precedence; the window's current selection only fills gaps. Called before a run has finished, it
// still writes a block, with "-" for the end and the duration.
void RunRecords::emit_run_summary(const RunOutcome& outcome) const {
    try {
        Times times = current();
        WindowFacts::Values window = window_.read();
        RunSummary summary;
        summary.run_id = times.run_id.value_or("");
        summary.file = outcome.file ? *outcome.file : window.selected_file;
        summary.mode_label = mode_label(outcome.mode ? *outcome.mode : window.check_mode);
        summary.started_at = times.started_at.value_or("");
        summary.finished_at = times.finished_at.value_or("");
        summary.outcome = outcome;
        writer_("INFO", format_run_summary(summary));
    } catch (...) {
    }
}

// Returns a copy made under the lock, so the caller can format it without holding the mutex and
// sees ID and stamps from one moment.
RunRecords::Times RunRecords::current() const {
    std::lock_guard lock(mutex_);
    return times_;
}

}  // namespace mq::core

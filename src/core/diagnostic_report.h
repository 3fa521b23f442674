#pragma once

// The report of one diagnostic run: made by the engine, carried to the window by a worker
// message.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace mq::core {

// One finding of a diagnostic run.
struct DiagnosticAnomaly {
    std::string type;
    std::string severity;  // hinweis, auffaelligkeit or defekt
    std::string evidence;
    std::string classification_link;
};

// A diagnostic test that did not complete: the test ("streamcopy", "ffprobe_deep", "decode") and
// how it ended ("not_started", "timed_out", "stopped", "signalled", "unreadable_output",
// "unreadable_input").
struct DiagnosticTestGap {
    std::string test;
    std::string outcome;

    bool operator==(const DiagnosticTestGap&) const = default;
};

// Report of one diagnostic run.
struct DiagnosticReport {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string diag_id;
    std::string input_path;
    TimePoint started_at;
    std::optional<TimePoint> finished_at;
    nlohmann::ordered_json sampling_config = nlohmann::ordered_json::object();
    std::optional<int> streamcopy_exit_code;
    std::vector<std::string> streamcopy_stderr_lines;
    long long ffprobe_packets_count = 0;
    long long ffprobe_frames_count = 0;
    std::optional<int> decode_exit_code;
    std::vector<std::string> decode_stderr_lines;
    std::vector<DiagnosticAnomaly> anomalies;
    std::string overall_severity = "hinweis";
    // Tests that did not complete; such a run is never green.
    std::vector<DiagnosticTestGap> incomplete_tests;

    bool complete() const { return incomplete_tests.empty(); }
    bool stopped() const {
        for (const auto& gap : incomplete_tests)
            if (gap.outcome == "stopped") return true;
        return false;
    }

    // Seconds from start to end, or nothing while the run has not ended.
    std::optional<double> duration_seconds() const;
};

}  // namespace mq::core

#pragma once

// The plain records in which the check engine hands its results around.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/normalized_media_data.h"
#include "engine/type_integrity.h"

namespace mq::engine {

using json = nlohmann::ordered_json;

// Result of a pre-check. Holders share one instance (std::shared_ptr) across threads.
struct PrecheckResult {
    bool ok = false;
    std::optional<double> duration;
    std::string summary;
    json info_map = json::object();
    std::optional<json> raw;  // the prober's whole JSON object
    std::string title;
    std::string year;
    std::string classification;
    std::optional<json> mediainfo_raw;
    std::optional<json> magika_raw;  // first result object of the classifier
    std::optional<TypeIntegrityExtended> type_integrity_extended;
    std::optional<NormalizedMediaData> normalized;
    std::optional<json> compat_hints;  // flags `hevc`, `fmp4_no_index`
};

// Result of one decoder stage.
struct CheckResult {
    bool ok = false;
    std::string summary;
    std::string classification;
    std::optional<int> returncode;
    std::string status;
};

// One finding of a diagnostic run.
struct DiagnosticAnomaly {
    std::string type;
    std::string severity;  // hinweis, auffaelligkeit or defekt
    std::string evidence;
    std::string classification_link;
};

// A diagnostic test that did not complete: the test ("streamcopy", "ffprobe_deep", "decode") and
// how it ended ("not_started", "timed_out", "stopped", "signalled", "unreadable_output").
struct DiagnosticTestGap {
    std::string test;
    std::string outcome;
};

// Report of one diagnostic run.
struct DiagnosticReport {
    using TimePoint = std::chrono::system_clock::time_point;

    std::string diag_id;
    std::string input_path;
    TimePoint started_at;
    std::optional<TimePoint> finished_at;
    json sampling_config = json::object();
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

// The media source cannot be read before or during a check stage.
class SourceAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace mq::engine

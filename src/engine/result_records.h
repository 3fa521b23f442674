#pragma once

// The plain records in which the check engine hands its results around.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/diagnostic_report.h"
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

// The diagnostic run's report lives in core, so a worker message can carry it.
using core::DiagnosticAnomaly;
using core::DiagnosticReport;
using core::DiagnosticTestGap;

// The media source cannot be read before or during a check stage.
class SourceAccessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace mq::engine

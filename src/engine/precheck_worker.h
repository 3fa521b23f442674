#pragma once

// The pre-check worker: source test, prober and metadata reader side by side, classifier, type
// integrity, normalized data and info map; the results go to the cache and, as worker
// messages, to the window.

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/check_host.h"
#include "engine/precheck_runs.h"
#include "engine/result_records.h"
#include "engine/text_context.h"

namespace mq::engine {

class MediaSourceGuard;
class PrecheckCache;
class StreamBitrateCache;
class ToolRunner;

using json = nlohmann::ordered_json;

inline constexpr int CLASSIFIER_PRECHECK_TIMEOUT_SECONDS = 10;

// What the worker needs of the application beyond the check road's logs and queue.
class PrecheckHost : public CheckHost {
public:
    // The pre-check card's detail line: source kind, note and duration.
    virtual std::string precheck_detail(const std::string& path, std::optional<double> elapsed,
                                        const std::string& note) = 0;
    // The classifier's runtime-library hint after a classifier run without a result.
    virtual void log_classifier_runtime_hint() = 0;
    // Closes the protocol action the pre-check opened, with its buffered lines.
    virtual void end_protocol_action() = 0;
};

struct PrecheckRequest {
    std::string path;
    std::string prober;
    int timeout_seconds = 0;  // the check time-out; 0 for none
    std::optional<std::string> mediainfo;
    std::optional<std::string> magika;
};

// Card status of a finished pre-check: ok (warning with a compatibility flag), error for a
// failed one whose type integrity level is "fehler", warning otherwise.
std::string precheck_card_status(const PrecheckResult& result);
// The card's note: the info map's short card text, else a failed result's summary, else empty.
std::string precheck_card_note(const PrecheckResult& result);
std::string precheck_card_tooltip(const PrecheckResult& result);

class PrecheckWorker {
public:
    struct Deps {
        PrecheckHost& host;
        const MediaSourceGuard& guard;
        const ToolRunner& tools;
        PrecheckCache& cache;
        TextContext texts;
        std::chrono::seconds default_limit = PRECHECK_TOOL_DEFAULT_LIMIT;
        // Bit rates the map record's packet pass measures, kept for the window's own builds.
        StreamBitrateCache* bitrates = nullptr;
    };

    explicit PrecheckWorker(Deps deps);

    // The whole worker body: every step inside one failure handler, then the final step that
    // clears the running flag, closes the protocol action and posts precheck_done. Never throws.
    void _run_precheck_on_select(const PrecheckRequest& request);

private:
    void run_steps(const PrecheckRequest& request, std::chrono::steady_clock::time_point start);
    void run_classifier(const PrecheckRequest& request, PrecheckResult& result);
    void fail(const PrecheckRequest& request, const std::string& error);
    void post_results(const PrecheckRequest& request, const PrecheckResult& result, double elapsed);

    Deps d_;
    PrecheckRuns runs_;
};

}  // namespace mq::engine

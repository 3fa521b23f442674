#pragma once

// The three readers of the pre-check: the prober (container and stream facts, the first info
// map, title and year, classification), the metadata reader and the content-type classifier;
// and the title and year of a file name.

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "engine/result_records.h"
#include "engine/text_context.h"

namespace mq::engine {

class CheckHost;
class MediaSourceGuard;
class ToolRunner;

using json = nlohmann::ordered_json;

// Limit of a prober or metadata-reader run when no check time-out is set.
inline constexpr std::chrono::seconds PRECHECK_TOOL_DEFAULT_LIMIT{60};

// Title and year of a file name: the year is the first 19xx or 20xx anywhere in the stem; the
// title is the stem before it, cleaned, or the whole stem when nothing is left.
std::pair<std::string, std::string> extract_title_and_year(const std::string& file_name);
std::string clean_title(const std::string& text);
std::string extract_year(const std::string& text);

// The argument list joined with the quoting rules of the Windows command line, for the logs.
std::string windows_command_line(const std::vector<std::string>& args);

// Runs the pre-check's tools on the calling thread. Tool runs go through the runner's prober
// entry; every run has a limit: the check time-out, or `default_limit` when none is set (the
// classifier: 10 s), and never more than 60 s for the classifier on a network path.
class PrecheckRuns {
public:
    struct Deps {
        const MediaSourceGuard& guard;
        const ToolRunner& tools;
        CheckHost& host;  // runtime and subprocess logs, event lines
        TextContext texts;
        std::chrono::seconds default_limit = PRECHECK_TOOL_DEFAULT_LIMIT;
    };

    explicit PrecheckRuns(Deps deps) : d_(std::move(deps)) {}

    // Tests the source, runs the prober and builds the result. `before_prober` runs once the
    // source test has passed, right before the prober starts (the worker starts the metadata
    // reader beside it there). Throws SourceAccessError, and std::runtime_error when the
    // prober cannot start or outlives its limit.
    PrecheckResult run_precheck(const std::string& prober, const std::filesystem::path& path,
                                int timeout_seconds,
                                const std::function<void()>& before_prober = {}) const;

    // The reader's JSON object, or nothing (with one runtime-log line). Never throws.
    std::optional<json> run_mediainfo(const std::string& reader, const std::filesystem::path& path,
                                      int timeout_seconds = 30) const;
    // The classifier's first result object, or nothing (with one runtime-log line). Never throws.
    std::optional<json> run_magika(const std::string& classifier, const std::filesystem::path& path,
                                   int timeout_seconds = 10) const;

    const TextContext& texts() const { return d_.texts; }

private:
    PrecheckResult no_video_result(const std::filesystem::path& path, int exit_code,
                                   const std::string& err) const;
    PrecheckResult invalid_json_result(const std::filesystem::path& path,
                                       const std::string& parse_error) const;
    PrecheckResult result_from(const std::filesystem::path& path, const json& data) const;
    std::chrono::seconds reader_limit(int timeout_seconds) const;

    Deps d_;
};

}  // namespace mq::engine

#pragma once

// One decoder stage of a check: the decoder decodes the file (the first 30 s, or all of it) to
// the null muxer; progress, messages, the user's stop, a lost source and the user time-out are
// watched on a fixed turn of the clock, and the outcome becomes a classified CheckResult.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "engine/check_host.h"
#include "engine/media_tools.h"
#include "engine/progress_estimator.h"
#include "engine/result_records.h"
#include "engine/stderr_evaluation.h"
#include "engine/text_context.h"

namespace mq::core {
class ActiveProcess;
}

namespace mq::engine {

class StageSourceGuard;

// Only a stop request ends a stage or a run this way.
class StopInterruption : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct StageTiming {
    // How often stop, source, time-out and the tear-down are looked at.
    std::chrono::milliseconds turn{100};
    std::chrono::milliseconds estimator_period{200};
    std::chrono::milliseconds teardown_grace{45'000};
    std::chrono::milliseconds reader_wait{1000};
    // How long output is still read once the decoder has ended.
    std::chrono::milliseconds drain_after_exit{1000};
};

struct StageRequest {
    std::string ffmpeg;
    std::string input_file;
    std::optional<double> duration;  // from the pre-check
    bool strict_mode = true;
    long long timeout = 0;  // whole seconds, 0 for none
    std::optional<int> duration_limit;
    std::string label;  // the stage's name in the active language
    double progress_start = 0.0;
    double progress_end = 100.0;
    CpuModeConfig cpu;
    // The pre-check found video or audio streams: a decoder that ends without decoding any of
    // them is no clean check.
    bool has_media_streams = false;
};

// What a finished stage leaves beside its result (for the bench and the logs).
struct StageFacts {
    CommandLine command;
    StderrEvaluation evaluation;
};

// The command joined for the logs with the quoting rules of the Windows command line.
std::string command_line_text(const CommandLine& command);

class StageRunner {
public:
    StageRunner(CheckHost& host, TextContext texts, core::ActiveProcess& active,
                StageSourceGuard& source, StageTiming timing = {});

    // Throws StopInterruption on a stop, SourceAccessError when the source is lost, and any other
    // exception (the user time-out among them) for every other failure.
    CheckResult run_ffmpeg_check(const StageRequest& request);

    // The warning that an unexpected failure of a stage becomes; logs the failure.
    CheckResult _stage_failure_result(std::exception_ptr error, const std::string& label,
                                      const std::string& input_file);

    const StageFacts& last_facts() const { return facts_; }

private:
    struct Run;
    CheckResult evaluate(Run& run, std::optional<int> exit_code, bool terminated);

    CheckHost& host_;
    TextContext texts_;
    core::ActiveProcess& active_;
    StageSourceGuard& source_;
    StageTiming timing_;
    StageFacts facts_;
};

}  // namespace mq::engine

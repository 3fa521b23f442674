#pragma once

// The body of a check run (the "MainCheckWorker"): the pre-check reused or repeated, the
// integrity stage and in the full mode the full stage, the report, and every visible change
// posted as a worker message. Whatever happens it ends with `done`.

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/check_host.h"
#include "engine/result_records.h"
#include "engine/stage_runner.h"
#include "engine/text_context.h"

namespace mq::core {
class ActiveProcess;
class RunRecords;
}  // namespace mq::core

namespace mq::engine {

class DiagnosticReportSlot;
class StageSourceGuard;

// The cached pre-check and how to repeat it. The application keeps the cache under its
// `state_lock`.
class CheckPrecheck {
public:
    virtual ~CheckPrecheck() = default;
    // The cached pre-check when it belongs to `file`.
    virtual std::shared_ptr<const PrecheckResult> cached_for(const std::string& file) = 0;
    // Runs the prober's pre-check and stores it as the cache of `file`.
    virtual std::shared_ptr<const PrecheckResult> run_precheck(const std::string& ffprobe,
                                                               const std::string& file,
                                                               long long timeout) = 0;
    // The map record of a pre-check (the empty record while no map analysis exists).
    virtual nlohmann::ordered_json build_map_analysis(const PrecheckResult& result,
                                                      const std::string& file) = 0;
};

// The check report shared by the worker and the window.
class ReportText {
public:
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

struct CheckRunRequest {
    std::string input_file;
    std::string ffprobe;
    std::string ffmpeg;
    core::CheckMode mode = core::CheckMode::integrity;
    core::RunMode run_mode = core::RunMode::standard;
    bool strict_mode = true;
    long long timeout = 0;
    CpuModeConfig cpu;
};

// What the application lends a run; all of it outlives the run.
// What the check worker uses. The worker may outlive the bounded wait of its owner's end, so what
// the owner made for it is held by shared ownership; the process slot and the run records belong
// to the application, which outlives every worker.
struct CheckRunContext {
    std::shared_ptr<CheckHost> host;
    TextContext texts;
    core::ActiveProcess& active;
    core::RunRecords& runs;
    std::shared_ptr<StageSourceGuard> source;
    std::shared_ptr<CheckPrecheck> precheck;
    // The status word of a result card ("integrity", "full") as the window last set it; read
    // under the lock the window writes it with.
    std::function<std::string(const std::string& stage)> card_status;
    std::shared_ptr<ReportText> report;
    // The last diagnostic report: cleared when a check starts, written by the diagnostic run
    // of the run mode "diagnose".
    std::shared_ptr<DiagnosticReportSlot> diagnostics;
    StageTiming timing = {};
};

// The seconds as the cards show them: below a minute with one decimal and "s" (a decimal comma
// unless the language is English), else whole "Xm Ys".
std::string format_elapsed_human(double seconds, const std::string& language);

class CheckRun {
public:
    explicit CheckRun(CheckRunContext context);

    void _run_check(const CheckRunRequest& request);

    // The stages' facts of the last run (for the bench).
    const StageFacts& last_stage_facts() const { return last_facts_; }
    const std::optional<CheckResult>& last_stage_result() const { return last_result_; }

private:
    struct State;
    void run_body(State& s);
    CheckResult run_stage(State& s, bool full, double start, double end);
    void finish_report(State& s, bool success);
    void on_stop(State& s, const std::string& message);
    void on_error(State& s, const std::string& message);
    void step(int n, const std::string& text);

    CheckRunContext c_;
    StageRunner stages_;
    StageFacts last_facts_;
    std::optional<CheckResult> last_result_;
};

}  // namespace mq::engine

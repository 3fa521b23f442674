#pragma once

// One diagnostic run for one file (the three tests and the evaluation, with protocol and event
// lines), the sub-phase that drives the diagnostic card and appends the report block, and the
// texts that describe a report: severity label, cause, rename recommendation, report block and
// the summary window's lines.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/check_host.h"
#include "engine/diagnostic_tests.h"
#include "engine/result_records.h"
#include "engine/text_context.h"

namespace mq::core {
class ActiveProcess;
}

namespace mq::engine {

class CheckPrecheck;
class ReportText;

// The application's last diagnostic report, shared by the worker that writes it and the window
// that reads it.
class DiagnosticReportSlot {
public:
    std::shared_ptr<const DiagnosticReport> get() const {
        std::lock_guard lock(mutex_);
        return report_;
    }
    void set(std::shared_ptr<const DiagnosticReport> report) {
        std::lock_guard lock(mutex_);
        report_ = std::move(report);
    }
    void clear() { set(nullptr); }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DiagnosticReport> report_;
};

// Anomaly type to the text key of its cause.
std::optional<std::string> diagnostic_hint_cause_key(const std::string& anomaly_type);

// The cause text of a report whose verdict is hinweis or auffaelligkeit and whose findings point
// to exactly one cause.
std::optional<std::string> _diagnostic_severity_cause(const TextContext& texts,
                                                      const DiagnosticReport* report);
// The severity's text, with the cause when there is one.
std::string diagnostic_severity_label(const TextContext& texts, const DiagnosticReport& report);
// "Diagnose unvollständig: ..." naming the tests that did not complete and how, or, when they
// only ran out of time, that the diagnosis could not be completed in time; empty for a complete
// run.
std::string diagnostic_incomplete_text(const TextContext& texts, const DiagnosticReport& report);
// The status a run is shown in: an error for a defect and for a run that could not read its
// input or whose tool failed; a warning for an irregularity and for a run that ran out of time
// or was stopped (incomplete, though nothing it read shows damage); else ok. Never ok for an
// incomplete run.
std::string_view diagnostic_run_status(const DiagnosticReport& report);

// The rename recommendation from a pre-check's classifier output (a non-media type with a score
// of at least 0.9), or nothing.
std::optional<std::string> _build_magika_format_mismatch_recommendation(
    const TextContext& texts, const PrecheckResult* precheck);

// The report block lines (without the trailing empty line).
std::vector<std::string> diagnostic_report_block(const TextContext& texts,
                                                 const DiagnosticReport& report,
                                                 const std::optional<std::string>& recommendation,
                                                 std::optional<double> elapsed_seconds);
// The summary window's text lines.
std::vector<std::string> diagnostic_summary_lines(const TextContext& texts,
                                                  const DiagnosticReport& report,
                                                  const std::optional<std::string>& recommendation);

// Held by shared ownership: the worker may outlive the bounded wait of its owner's end.
struct DiagnosticRunContext {
    std::shared_ptr<CheckHost> host;
    TextContext texts;
    // The check's process slot and stop flag: a stop ends the running test, and the remaining
    // tests are not started.
    core::ActiveProcess& active;
    std::shared_ptr<DiagnosticReportSlot> last_report;
    // The cached pre-check, for the classifier's rename recommendation of the same file.
    std::shared_ptr<CheckPrecheck> precheck;
    DiagnosticTiming timing = {};
};

class DiagnosticRun {
public:
    explicit DiagnosticRun(DiagnosticRunContext context);

    // Runs the tests, stores the report as the last one and posts `diagnostic_done`.
    void _run_diagnostic(const std::string& input, const std::string& decoder,
                         const std::optional<std::string>& prober,
                         const std::optional<CpuModeConfig>& cpu);

    // The run with the diagnostic card's messages; appends the report block and an empty line
    // to `report_lines`.
    void _run_diagnostic_subphase(const std::string& input, const std::string& decoder,
                                  const std::optional<std::string>& prober,
                                  std::vector<std::string>& report_lines,
                                  const std::optional<CpuModeConfig>& cpu);

    // The follow-up after a check: the block goes before the check report's total-result line;
    // the report goes to the action column and `diag_followup_done` is posted, also after an
    // error (which is then passed on to the worker's owner).
    void _run_diagnostic_followup(const std::string& input, const std::string& decoder,
                                  const std::optional<std::string>& prober,
                                  const std::optional<CpuModeConfig>& cpu, ReportText& report);

    void _append_diagnostic_report_block(std::vector<std::string>& report_lines,
                                         const DiagnosticReport* report,
                                         std::optional<double> elapsed_seconds);

private:
    std::optional<std::string> recommendation_for(const std::string& input);

    DiagnosticRunContext c_;
};

// Splits a check report at its last total-result line and puts the diagnostic block before it
// (at the end when there is none). `marker` is the total-result text without its value.
struct ReportSplit {
    std::vector<std::string> head;
    std::vector<std::string> tail;
};
ReportSplit split_report_at_total(const std::string& report_text, const std::string& marker);
// The marker of the total-result line: `report_total_result` with an empty value, cut before
// its first "{".
std::string total_result_marker(const TextContext& texts);

}  // namespace mq::engine

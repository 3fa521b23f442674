#pragma once

// The diagnostic tests (stream copy, deep packet probe, decode pass over the first 30 s), the
// detectors that turn their output into findings, and the evaluation that condenses the
// findings into one severity. The detectors and the evaluation are pure functions; the tests run
// their tool in a process slot (an ActiveProcess) whose stop flag ends them.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/check_host.h"
#include "engine/result_records.h"
#include "engine/text_context.h"

namespace mq::core {
class ActiveProcess;
}

namespace mq::engine {

// Severity codes in rising order, and the traffic-light levels.
inline constexpr std::string_view SEVERITY_HINWEIS = "hinweis";
inline constexpr std::string_view SEVERITY_AUFFAELLIGKEIT = "auffaelligkeit";
inline constexpr std::string_view SEVERITY_DEFEKT = "defekt";
inline constexpr std::string_view AMPEL_GRUEN = "gruen";
inline constexpr std::string_view AMPEL_GELB = "gelb";
inline constexpr std::string_view AMPEL_ROT = "rot";

// 1, 2, 3 for the three codes; 0 for anything else.
int _diag_severity_rank(std::string_view severity);
// The coloured orb of a severity ("⚫" for an unknown code).
std::string _severity_orb(std::string_view severity);
// "rot" for defekt, "gelb" for auffaelligkeit, else "gruen".
std::string ampel_for_severity(std::string_view severity);

// How one test ended. Only `ran` means its output is complete. A non-zero exit code is `ran`
// when the lines say what went wrong; a stream copy or decode that exits non-zero without a line
// that shows a defect or a known irregularity, and a deep probe that exits non-zero, could not
// read the input (`unreadable_input`: a missing file, a file without streams, a lost share).
enum class TestOutcome {
    ran,
    not_started,
    timed_out,
    stopped,
    signalled,
    unreadable_output,
    unreadable_input
};
std::string_view outcome_word(TestOutcome outcome);

// What the tests that did not complete mean for a run's verdict: nothing (all complete); only
// time-outs; time-outs and stops; or a test that could not read the input or whose tool failed.
enum class RunGaps { none, timed_out, stopped, failed };
RunGaps run_gaps(const std::vector<DiagnosticTestGap>& gaps);
// The traffic light of a run: "rot" for a defect and for a run that could not read its input,
// failed or was stopped; "gelb" for a run that only ran out of time (it found no defect, and
// it is not complete); otherwise the severity's level.
std::string ampel_for_run(std::string_view severity, RunGaps gaps);

struct DiagnosticTestResult {
    std::optional<int> exit_code;
    std::vector<std::string> stderr_lines;  // filtered; the deep probe leaves them empty
    TestOutcome outcome = TestOutcome::ran;
};

struct DeepProbeResult {
    json data = json::object();  // the prober's output with the lists `packets` and `frames`
    std::optional<int> exit_code;
    TestOutcome outcome = TestOutcome::ran;

    const json& packets() const;
    std::size_t packet_count() const;
    std::size_t frame_count() const;
};

struct DiagnosticTiming {
    // How often the stop flag and the time-out are looked at while a test runs.
    std::chrono::milliseconds turn{50};
    // Bound of every wait after a kill, and of the readers' end.
    std::chrono::milliseconds kill_wait{2000};
    std::chrono::milliseconds reader_wait{2000};
    // Replaces the test's wait (time-out and minimum wait) when set; for tests of the time-out.
    std::optional<std::chrono::milliseconds> wait_override;
};

// Runs the three tests. Each test's tool is the active process of `slot` while it runs; a stop
// (the slot's stop flag, or its terminate_process from any thread) ends it and a test asked to
// start while the flag is set does not start. `cpu` absent: no thread option, normal priority.
class DiagnosticTests {
public:
    DiagnosticTests(CheckHost& host, core::ActiveProcess& slot, DiagnosticTiming timing = {});

    DiagnosticTestResult run_streamcopy_test(const std::string& decoder, const std::string& input,
                                             int sampling_seconds = 30, int timeout = 60,
                                             const std::optional<CpuModeConfig>& cpu = {});
    DeepProbeResult run_ffprobe_deep(const std::string& prober, const std::string& input,
                                     int sampling_seconds = 30, int timeout = 90,
                                     const std::optional<CpuModeConfig>& cpu = {});
    DiagnosticTestResult run_decode_test(const std::string& decoder, const std::string& input,
                                         int sampling_seconds = 30, int timeout = 120,
                                         const std::optional<CpuModeConfig>& cpu = {});

    struct RunPlan;
    struct Raw {
        std::optional<int> exit_code;
        std::string out;
        std::vector<std::string> err_lines;
        TestOutcome outcome = TestOutcome::ran;
    };

private:
    Raw run_process(const RunPlan& plan);

    CheckHost& host_;
    core::ActiveProcess& slot_;
    DiagnosticTiming timing_;
};

// Parses the deep probe's standard output (empty: an empty dictionary); `packets` and `frames`
// are taken from `packets_and_frames` when the prober wrote that form. Nothing when the text is
// not a JSON object.
std::optional<json> parse_deep_probe_output(const std::string& text);

// Detectors. Findings are deduplicated per type; the first matching line is the evidence. A
// line that no rule matches goes through the check's classification: a file error becomes a
// defect (`video_decode_damage` or `audio_decode_error` when its "[name @ 0x…]" prefix names a
// video or audio decoder, else `invalid_data`), any other line a `decoder_processing_error`.
std::vector<DiagnosticAnomaly> _detect_streamcopy_anomalies(const std::vector<std::string>& lines);
std::vector<DiagnosticAnomaly> _detect_decode_anomalies(const std::vector<std::string>& lines);
// Whether any line shows a defect or a known irregularity: matched by a rule of the detector,
// or a file error of the classification.
bool streamcopy_lines_recognised(const std::vector<std::string>& lines);
bool decode_lines_recognised(const std::vector<std::string>& lines);

struct TimelineFindings {
    std::vector<DiagnosticAnomaly> anomalies;
    std::vector<double> jump_timestamps;  // backward events first, then gaps
};
// Differences and gaps use decode time stamps and skip packets without one; presentation time
// stamps stand in only when no packet has a decode time stamp. Keyframes are counted over
// packets with either stamp.
TimelineFindings _detect_ffprobe_anomalies(const json& packets);

bool _is_dvd_cell_boundary_pattern(std::vector<double> timestamps, double expected_interval = 30.0,
                                   double tolerance = 2.0);
std::vector<DiagnosticAnomaly> _apply_dvd_cell_boundary_filter(
    std::vector<DiagnosticAnomaly> anomalies, const std::vector<double>& jump_timestamps);
std::string _aggregate_overall_severity(const std::vector<DiagnosticAnomaly>& anomalies);
std::vector<DiagnosticAnomaly> _detect_container_compat_anomalies(
    const std::filesystem::path& input);

// True when the stream copy's messages show a container defect; the decode test is then skipped.
bool container_defect(const std::vector<std::string>& streamcopy_lines);

struct AnomalyEvaluation {
    std::vector<DiagnosticAnomaly> anomalies;
    std::string overall_severity = std::string(SEVERITY_HINWEIS);
};
// Detectors in the order stream copy, timeline, decode, merged by type (first position, last
// finding), the DVD cell filter, then the container finding, then the severity.
AnomalyEvaluation evaluate_anomalies(const std::vector<std::string>& streamcopy_lines,
                                     const json& packets,
                                     const std::vector<std::string>& decode_lines,
                                     const std::filesystem::path& input);

// Finding and recommendation texts of an anomaly type.
struct AnomalyTexts {
    std::string befund;
    std::string empfehlung;
};
AnomalyTexts _anomaly_texts(const TextContext& texts, const std::string& type);

// The traffic light of one file, for the test set: the same tests and evaluation with no card,
// message, protocol line or stored report. It runs its tools in a process slot of its own, so
// a check's stop never reaches it and its stop never reaches a check.
class DiagnosticAmpel {
public:
    struct Result {
        std::string level = std::string(AMPEL_ROT);
        std::string severity = std::string(SEVERITY_HINWEIS);
        std::vector<DiagnosticAnomaly> anomalies;
        std::vector<DiagnosticTestGap> incomplete;
    };

    // One file at a time: a second caller waits for the running one.
    explicit DiagnosticAmpel(CheckHost& host, DiagnosticTiming timing = {});
    ~DiagnosticAmpel();

    // "gruen", "gelb" or "rot"; never throws. A run that only ran out of time gives "gelb"; a
    // test that could not read the input or failed otherwise, a missing decoder and any error
    // give "rot".
    std::string _diagnose_ampel(const std::string& input, const std::string& decoder,
                                const std::optional<std::string>& prober);
    Result evaluate(const std::string& input, const std::string& decoder,
                    const std::optional<std::string>& prober);

    // Ends the running test from any thread; the run then answers "rot". The next run starts
    // with the flag cleared.
    void stop();
    core::ActiveProcess& slot() { return *slot_; }

private:
    CheckHost& host_;
    DiagnosticTiming timing_;
    std::unique_ptr<core::ActiveProcess> slot_;
    std::mutex run_mutex_;
};

}  // namespace mq::engine

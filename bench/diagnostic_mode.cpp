// mq-bench-check --mode diagnostic [--cpu-mode MODE] FILE: the three diagnostic tests and the
// evaluation on FILE, with the tools resolved as the program resolves them. Without a CPU mode
// as the test set's traffic light runs them (no card, no report); with one ("Schonend",
// "Ausgeglichen", "High-Performance") as the check's diagnose mode and the follow-up run them,
// with that mode's threads and priority.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "bench_output.h"
#include "bench_tools.h"
#include "core/active_process.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "core/texts.h"
#include "engine/check_host.h"
#include "engine/check_run.h"
#include "engine/diagnostic_run.h"
#include "engine/diagnostic_tests.h"
#include "engine/tool_runner.h"
#include "plugins/module_manager.h"
#include "plugins/tool_status.h"
#include "quiet_logs.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace mq;

namespace {

// Drops what the tests log; keeps the last error for the output.
class DiagnosticBenchHost : public engine::CheckHost {
public:
    void post(engine::WorkerMessage) override {}
    void log(const std::string&) override {}
    void debug_log(const std::string&) override {}
    void runtime_warning(const std::string&) override {}
    void log_subprocess_event(const std::string&, const std::string&) override {}
    void log_exception(const std::string& context, std::exception_ptr error) override {
        failure = context;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failure += std::string(": ") + e.what();
        } catch (...) {
        }
    }
    void log_event(std::string_view, std::string_view, const core::EventFields&,
                   std::string_view) override {}

    std::string failure;
};

// The diagnostic run asks for the cached pre-check only for its rename hint: there is none.
class NoPrecheck : public engine::CheckPrecheck {
public:
    std::shared_ptr<const engine::PrecheckResult> cached_for(const std::string&) override {
        return nullptr;
    }
    std::shared_ptr<const engine::PrecheckResult> run_precheck(const std::string&,
                                                               const std::string&,
                                                               long long) override {
        return nullptr;
    }
    json build_map_analysis(const engine::PrecheckResult&, const std::string&) override {
        return json::object();
    }
};

// The run of the check's diagnose mode with the configuration of `mode`.
engine::DiagnosticAmpel::Result run_with_cpu_mode(DiagnosticBenchHost& host,
                                                  const std::string& path,
                                                  const std::string& decoder,
                                                  const std::optional<std::string>& prober,
                                                  core::CpuMode mode) {
    core::ActiveProcess active;
    auto last = std::make_shared<engine::DiagnosticReportSlot>();
    const engine::TextContext texts{
        [](const std::string& key, const core::TextParams&) { return key; }, "en"};
    // The host outlives the run, which ends before this function returns.
    engine::DiagnosticRun run(engine::DiagnosticRunContext{
        std::shared_ptr<engine::CheckHost>(std::shared_ptr<engine::CheckHost>(), &host), texts,
        active, last, std::make_shared<NoPrecheck>()});
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    run._run_diagnostic(path, decoder, prober, engine::cpu_mode_config(mode, cpus));
    engine::DiagnosticAmpel::Result result;
    if (const auto report = last->get()) {
        result.severity = report->overall_severity;
        result.anomalies = report->anomalies;
        result.incomplete = report->incomplete_tests;
        result.level = engine::ampel_for_run(result.severity, engine::run_gaps(result.incomplete));
    }
    return result;
}

}  // namespace

int run_diagnostic_mode(const std::string& file, const std::string& cpu_mode) {
    BenchTools bench("mq_bench_diag_");
    auto& [scratch, runtime, texts, tools, quiet_log, managers, status] = bench;
    const auto decoder = status._resolve_executable(core::DEFAULT_FFMPEG);
    const auto prober = status._resolve_executable(core::DEFAULT_FFPROBE);
    if (!decoder) {
        std::cerr << "ffmpeg not found\n";
        return 2;
    }
    std::optional<core::CpuMode> mode;
    if (!cpu_mode.empty()) {
        mode = core::from_word<core::CpuMode>(cpu_mode);
        if (!mode) {
            std::cerr << "unknown CPU mode: " << cpu_mode << "\n";
            return 64;
        }
    }
    DiagnosticBenchHost host;
    engine::DiagnosticAmpel ampel(host);
    const std::string path = bench_input_path(file);
    const auto start = std::chrono::steady_clock::now();
    engine::DiagnosticAmpel::Result result;
    try {
        result = mode ? run_with_cpu_mode(host, path, *decoder, prober, *mode)
                      : ampel.evaluate(path, *decoder, prober);
    } catch (const std::exception& e) {
        host.failure = e.what();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    json out = json::object();
    out["mode"] = "diagnostic";
    if (mode) out["cpu_mode"] = cpu_mode;
    out["severity"] = result.severity;
    out["ampel"] = result.level;
    json types = json::array();
    for (const auto& a : result.anomalies) types.push_back(a.type);
    out["anomalies"] = types;
    json incomplete = json::array();
    for (const auto& gap : result.incomplete) incomplete.push_back(gap.test + ":" + gap.outcome);
    out["incomplete"] = incomplete;
    out["elapsed_s"] = elapsed;
    if (!host.failure.empty()) out["error"] = host.failure;
    print_bench_result(out);
    return 0;
}

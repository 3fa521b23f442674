// mq-bench-check --mode diagnostic FILE: the three diagnostic tests and the evaluation on FILE,
// as the test set's traffic light runs them (no card, no report), with the tools resolved as
// the program resolves them.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "bench_tools.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "core/texts.h"
#include "engine/check_host.h"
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

}  // namespace

int run_diagnostic_mode(const std::string& file) {
    BenchTools bench("mq_bench_diag_");
    auto& [scratch, runtime, texts, tools, quiet_log, managers, status] = bench;
    const auto decoder = status._resolve_executable(core::DEFAULT_FFMPEG);
    const auto prober = status._resolve_executable(core::DEFAULT_FFPROBE);
    if (!decoder) {
        std::cerr << "ffmpeg not found\n";
        return 2;
    }
    DiagnosticBenchHost host;
    engine::DiagnosticAmpel ampel(host);
    const std::string path = fs::absolute(file).lexically_normal().string();
    const auto start = std::chrono::steady_clock::now();
    engine::DiagnosticAmpel::Result result;
    try {
        result = ampel.evaluate(path, *decoder, prober);
    } catch (const std::exception& e) {
        host.failure = e.what();
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    json out = json::object();
    out["mode"] = "diagnostic";
    out["severity"] = result.severity;
    out["ampel"] = result.level;
    json types = json::array();
    for (const auto& a : result.anomalies) types.push_back(a.type);
    out["anomalies"] = types;
    json incomplete = json::array();
    for (const auto& gap : result.incomplete) incomplete.push_back(gap.test);
    out["incomplete"] = incomplete;
    out["elapsed_s"] = elapsed;
    if (!host.failure.empty()) out["error"] = host.failure;
    std::cout << out.dump() << std::endl;
    return 0;
}

// mq-bench-check --mode integrity|full FILE: one decoder stage of the check on FILE, as the
// check run starts it (default settings: strict mode, no time-out, the balanced CPU mode), with
// the tools resolved as the program resolves them. The stage's wall time is measured from the
// source test before the decoder starts to the classified result.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "bench_output.h"
#include "bench_tools.h"
#include "core/active_process.h"
#include "core/app_log.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "core/texts.h"
#include "core/time_source.h"
#include "engine/check_host.h"
#include "engine/classification.h"
#include "engine/media_source.h"
#include "engine/media_tools.h"
#include "engine/source_monitor.h"
#include "engine/stage_runner.h"
#include "engine/tool_runner.h"
#include "platform/environment.h"
#include "plugins/module_manager.h"
#include "plugins/tool_status.h"
#include "quiet_logs.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace mq;

namespace {

// Drops what the stage posts and logs; keeps the last failure for the output.
class StageBenchHost : public engine::CheckHost {
public:
    void post(engine::WorkerMessage) override {}
    void log(const std::string&) override {}
    void debug_log(const std::string&) override {}
    void runtime_warning(const std::string&) override {}
    void log_subprocess_event(const std::string&, const std::string&) override {}
    // Keeps only the context text; the exception's own message is not read, and a later call
    // overwrites an earlier one. The text ends up under "failure" in the output and changes
    // neither the status word nor the exit code.
    void log_exception(const std::string& context, std::exception_ptr) override {
        failure = context;
    }
    void log_event(std::string_view, std::string_view, const core::EventFields&,
                   std::string_view) override {}
    std::string failure;
};

// Everything except the OK and WARN constants, an empty status included, becomes "error".
std::string status_word(const std::string& status) {
    if (status == core::STATUS_OK) return "ok";
    if (status == core::STATUS_WARN) return "warn";
    return "error";
}

// What the pre-check would hand on: the media duration and whether the file has a video or
// audio stream; measured outside the stage.
struct ProbedMedia {
    // Stays empty when the probe fails or prints no number.
    std::optional<double> duration;
    bool has_streams = false;
};

ProbedMedia probe_media(const std::string& prober, const std::string& path) {
    // Without section wrappers ffprobe prints bare key=value lines such as "codec_type=video" and
    // "duration=12.480000", which the loop below matches as text.
    const auto run = platform::Process::run(
        {prober, "-v", "error", "-show_entries", "format=duration:stream=codec_type", "-of",
         "default=noprint_wrappers=1", path},
        {}, std::chrono::seconds(60));
    ProbedMedia media;
    // A failed probe does not end the run: the stage then starts with no duration and has_streams
    // false.
    if (!run.ok() || run->exit_code != 0) return media;
    std::istringstream lines(run->out);
    for (std::string line; std::getline(lines, line);) {
        // The whole line must match, so a file with only subtitle or data streams leaves
        // has_streams false.
        if (line == "codec_type=video" || line == "codec_type=audio") media.has_streams = true;
        if (line.rfind("duration=", 0) != 0) continue;
        try {
            // "duration=" is 9 characters long, so "duration=12.480000" yields 12.48. For
            // "duration=N/A" stod throws, and the duration keeps its earlier state.
            media.duration = std::stod(line.substr(9));
        } catch (...) {
        }
    }
    return media;
}

}  // namespace

int run_stage_mode(const std::string& mode, const std::string& file) {
    BenchTools bench("mq_bench_stage_");
    auto& [scratch, runtime, texts, tools, quiet_log, managers, status] = bench;
    const auto decoder = status._resolve_executable(core::DEFAULT_FFMPEG);
    const auto prober = status._resolve_executable(core::DEFAULT_FFPROBE);
    // Only the decoder is required. Without ffprobe the stage still runs, on an empty ProbedMedia.
    if (!decoder) {
        std::cerr << "ffmpeg not found\n";
        return 2;
    }
    // Declared before app_log, as are the outlets, so that both are destroyed after the log built
    // on them.
    std::mutex state_lock;
    QuietAppLogOutlets quiet;
    core::AppLog app_log(
        state_lock,
        {.files = quiet, .posts = quiet, .texts = quiet, .clock = core::system_time_source()});
    const engine::MediaSourceGuard guard(runtime.subprocess, app_log,
                                         platform::executable_path().string());
    // The monitor and the runner are given this same object, so it has to be declared before both.
    core::ActiveProcess active;
    engine::SourceMonitor monitor(guard, active, runtime.workers);
    const auto stage_guard = engine::monitored_stage_source_guard(guard, monitor);
    StageBenchHost host;
    // The catalogs are empty, so tr hands back keys; labels in this run are therefore keys, not
    // German text, despite the "de".
    const engine::TextContext context{
        [&texts](const std::string& key, const core::TextParams& params) {
            return texts.tr(key, params);
        },
        "de"};
    engine::StageRunner runner(host, context, active, *stage_guard);

    const std::string path = bench_input_path(file);
    const bool full = mode == "full";
    engine::StageRequest request;
    request.ffmpeg = *decoder;
    request.input_file = path;
    const ProbedMedia media = prober ? probe_media(*prober, path) : ProbedMedia{};
    request.duration = media.duration;
    request.has_media_streams = media.has_streams;
    request.strict_mode = core::SettingValues{}.strict_mode;
    // Only the integrity stage gets a limit; for "full" the request keeps its default.
    if (!full) request.duration_limit = core::SHORT_TEST_SECONDS;
    request.label = texts.tr(full ? "full_check" : "integrity_check");
    // The two stages split one progress scale: integrity covers 0 to 40, full 40 to 100.
    request.progress_start = full ? 40.0 : 0.0;
    request.progress_end = full ? 100.0 : 40.0;
    // A default mode word that is not recognised falls back to balanced. hardware_concurrency may
    // return 0 when the count is unknown, and that 0 is passed on as it is.
    request.cpu = engine::cpu_mode_config(
        core::from_word_or(core::SettingValues{}.default_cpu_mode, core::CpuMode::balanced),
        static_cast<int>(std::thread::hardware_concurrency()));

    json out = json::object();
    out["mode"] = mode;
    // Starts after tool lookup and probing, so neither counts towards elapsed_s.
    const auto start = std::chrono::steady_clock::now();
    try {
        const engine::CheckResult result = runner.run_ffmpeg_check(request);
        out["status"] = status_word(result.status);
        // Maps the label back to its classification through the same context that the runner used;
        // a label without a match is printed unchanged.
        const auto key =
            engine::classification_from_label(context, texts.strings(), result.classification);
        out["classification"] =
            key ? std::string(engine::classification_key(*key)) : result.classification;
        out["exit_code"] = result.returncode ? json(*result.returncode) : json(nullptr);
    } catch (const engine::StopInterruption& e) {
        // A stop gets its own word, apart from "error"; its message takes the place of the
        // classification key.
        out["status"] = "aborted";
        out["classification"] = e.what();
        out["exit_code"] = nullptr;
    } catch (const std::exception& e) {
        out["status"] = "error";
        out["classification"] = e.what();
        out["exit_code"] = nullptr;
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out["elapsed_s"] = elapsed;
    // Read from the runner, not from the result, because after an exception there is no result to
    // ask.
    out["meaningful_lines"] = runner.last_facts().evaluation.meaningful_count;
    out["command"] = runner.last_facts().command;
    if (!host.failure.empty()) out["failure"] = host.failure;
    print_bench_result(out);
    // Only "ok" gives 0: "warn", "error" and "aborted" all return 1, after the JSON line has been
    // printed.
    return out["status"] == "ok" ? 0 : 1;
}

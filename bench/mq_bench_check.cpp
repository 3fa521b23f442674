// mq-bench-check --mode integrity|full FILE (bench/stage_mode.cpp)
// mq-bench-check --mode precheck [--packet-pass] FILE
// mq-bench-check --mode diagnostic [--cpu-mode MODE] FILE (bench/diagnostic_mode.cpp)
//
// Runs one piece of the check road headless on FILE with the default settings (tools resolved
// as the program resolves them) and prints one JSON object on its last line: status,
// classification key, elapsed_s, meaningful_lines, exit_code and the tool's command. Logs go to
// a temporary folder, so the user's logs stay untouched.

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bench_output.h"
#include "bench_tools.h"
#include "core/app_log.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "core/texts.h"
#include "core/time_source.h"
#include "engine/media_source.h"
#include "engine/media_tools.h"
#include "engine/precheck_cache.h"
#include "engine/precheck_worker.h"
#include "engine/source_probe.h"
#include "engine/stream_facts.h"
#include "engine/tool_runner.h"
#include "platform/environment.h"
#include "platform/utf8_path.h"
#include "plugins/module_manager.h"
#include "plugins/tool_status.h"
#include "quiet_logs.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace mq;

// bench/diagnostic_mode.cpp
int run_diagnostic_mode(const std::string& file, const std::string& cpu_mode);
// bench/stage_mode.cpp
int run_stage_mode(const std::string& mode, const std::string& file);

namespace {

struct Options {
    std::string mode;
    std::string file;
    bool packet_pass = false;
    std::string cpu_mode;
};

std::optional<Options> parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mode" && i + 1 < argc) {
            o.mode = argv[++i];
        } else if (arg == "--packet-pass") {
            o.packet_pass = true;
        } else if (arg == "--cpu-mode" && i + 1 < argc) {
            o.cpu_mode = argv[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            o.file = arg;
        } else {
            return std::nullopt;
        }
    }
    if (o.mode.empty() || o.file.empty()) return std::nullopt;
    return o;
}

// Keeps what the measurement reports; everything else the worker posts or logs is dropped.
class BenchHost : public engine::PrecheckHost {
public:
    BenchHost(const engine::ToolRunner& tools, std::optional<std::string> prober)
        : tools_(tools), prober_(std::move(prober)) {}

    void post(engine::WorkerMessage message) override {
        if (auto* stage = std::get_if<engine::msg::PrecheckStage>(&message)) {
            status = stage->card.status;
        }
        // The worker's map record includes the packet pass whenever the file states no video
        // bit rate; its measured value is the record's.
        if (auto* map = std::get_if<engine::msg::MapData>(&message); map && prober_) {
            const std::string text = map->map_data.value("video_bitrate_disp", "");
            if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
                packet_kbps = std::stoll(text);
        }
    }
    void log(const std::string&) override {}
    void debug_log(const std::string&) override {}
    void runtime_warning(const std::string&) override {}
    void log_subprocess_event(const std::string&, const std::string&) override {}
    void log_exception(const std::string&, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
    }
    void log_event(std::string_view, std::string_view, const core::EventFields&,
                   std::string_view) override {}
    std::string precheck_detail(const std::string&, std::optional<double>,
                                const std::string& note) override {
        return note;
    }
    void log_classifier_runtime_hint() override {}
    void end_protocol_action() override {}

    std::string status;
    std::string failure;
    std::optional<long long> packet_kbps;

private:
    const engine::ToolRunner& tools_;
    std::optional<std::string> prober_;
};

std::string status_word(const std::string& card_status) {
    if (card_status == core::STATUS_OK) return "ok";
    if (card_status == core::STATUS_WARN) return "warn";
    return "error";
}

std::string classification_key(const std::string& label) {
    const std::string prefix = "classification_";
    return label.rfind(prefix, 0) == 0 ? label.substr(prefix.size()) : label;
}

int run_precheck_mode(const Options& o) {
    BenchTools bench("mq_bench_");
    auto& [scratch, runtime, texts, tools, quiet_log, managers, status] = bench;
    const auto prober = status._resolve_executable(core::DEFAULT_FFPROBE);
    if (!prober) {
        std::cerr << "ffprobe not found\n";
        return 2;
    }
    const auto reader = status._resolve_executable(core::DEFAULT_MEDIAINFO);
    std::optional<std::string> classifier;
    if (core::SettingValues{}.magika_enabled && status._is_magika_module_enabled()) {
        classifier = status._resolve_executable(core::DEFAULT_MAGIKA);
    }

    std::mutex state_lock;
    QuietAppLogOutlets quiet;
    core::AppLog app_log(
        state_lock,
        {.files = quiet, .posts = quiet, .texts = quiet, .clock = core::system_time_source()});
    const engine::MediaSourceGuard guard(runtime.subprocess, app_log,
                                         platform::executable_path().string());
    engine::PrecheckCache cache(state_lock);
    BenchHost host(tools, o.packet_pass ? prober : std::nullopt);
    const engine::TextContext context{
        [&texts](const std::string& key, const core::TextParams& params) {
            return texts.tr(key, params);
        },
        "de"};
    engine::PrecheckWorker worker(engine::PrecheckWorker::Deps{host, guard, tools, cache, context});

    const std::string path = bench_input_path(o.file);
    const auto start = std::chrono::steady_clock::now();
    worker._run_precheck_on_select(engine::PrecheckRequest{path, *prober, 0, reader, classifier});
    // The map record measures only when the file states no video bit rate; --packet-pass adds
    // the measurement for files that state one, so its cost shows on any file.
    if (o.packet_pass) {
        const auto done = cache.result_for(path);
        if (done) {
            host.packet_kbps =
                engine::_calculate_stream_bitrate_kbps(path, "v:0", done->duration, *prober, tools);
        }
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const auto result = cache.result_for(path);
    json out = json::object();
    out["mode"] = "precheck";
    out["status"] = result ? status_word(host.status) : "error";
    out["classification"] = result ? classification_key(result->classification) : host.failure;
    out["elapsed_s"] = elapsed;
    out["meaningful_lines"] = 0;
    out["exit_code"] = result && result->raw ? json(0) : json(nullptr);
    out["command"] = engine::ffprobe_precheck_command(*prober, path);
    out["mediainfo"] = reader ? json(*reader) : json(nullptr);
    out["packet_pass"] = o.packet_pass;
    if (o.packet_pass)
        out["packet_pass_kbps"] = host.packet_kbps ? json(*host.packet_kbps) : json();
    print_bench_result(out);
    return result ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The source guard checks network paths through a child of this program, as the program
    // does through its own executable.
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    if (engine::has_source_probe_flag(args)) {
        return engine::run_source_probe_cli(args, {}, &std::cout);
    }
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: mq-bench-check --mode integrity|full|precheck|diagnostic "
                     "[--packet-pass] [--cpu-mode MODE] FILE\n";
        return 64;
    }
    if (options->mode == "precheck") return run_precheck_mode(*options);
    if (options->mode == "diagnostic") return run_diagnostic_mode(options->file, options->cpu_mode);
    if (options->mode == "integrity" || options->mode == "full")
        return run_stage_mode(options->mode, options->file);
    std::cerr << "mode not available: " << options->mode << "\n";
    return 64;
}

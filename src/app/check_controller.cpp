/*
 * Validates the chosen media file on the GUI thread and runs the check of it on a worker thread. A
 * start passes the idle test and the input validation, then freezes window and settings values
 * into a request, resets the state of the previous run and hands the worker a context built mostly
 * from shared pointers. The pre-check object ties both sides together: it fills the application's
 * cache and reads the prober path that the start stored under a lock. Destruction asks a running
 * worker to stop and waits for a limited time.
 */
#include "app/check_controller.h"

#include <filesystem>
#include <thread>

#include "core/active_process.h"
#include "core/app_log.h"
#include "core/constants.h"
#include "core/folders.h"
#include "core/logged_subprocess_runner.h"
#include "core/run_records.h"
#include "core/runtime_log.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "core/ui_state_machine.h"
#include "engine/check_input.h"
#include "engine/classification.h"
#include "engine/media_source.h"
#include "engine/media_tools.h"
#include "engine/precheck_cache.h"
#include "engine/precheck_runs.h"
#include "engine/source_monitor.h"
#include "engine/source_probe.h"
#include "engine/stage_source.h"
#include "engine/text_context.h"
#include "engine/tool_runner.h"
#include "platform/utf8_path.h"
#include "plugins/tool_status.h"
#include "ui/cards/result_cards.h"

namespace mq::app {

using json = nlohmann::ordered_json;

// The check road's view of the application: its queue and its logs.
class CheckController::Host : public ServicesHost<engine::CheckHost> {
public:
    using ServicesHost::ServicesHost;
    void set_last_action(const std::string& text) override { s_.app_log.set_last_action(text); }
};

namespace {

// What the map record of a pre-check is made with; the check worker holds its own copy.
struct MapAnalysisSources {
    std::shared_ptr<engine::ToolRunner> runner;
    std::shared_ptr<engine::StreamBitrateCache> bitrates;
    engine::TextContext texts;

    // Whether a prober is given decides if measuring is allowed: no value gives measure = false
    // and an empty path, while a value such as "ffprobe" gives measure = true and that path.
    engine::MapAnalysis build(const engine::PrecheckResult* precheck, const std::string& file,
                              std::optional<std::string> prober) const {
        engine::MapAnalysisContext context;
        context.texts = texts;
        context.measure = prober.has_value();
        context.prober = prober.value_or("");
        // The context gets raw pointers; the shared pointers of this object keep their targets
        // alive during the build.
        context.runner = runner.get();
        context.bitrates = bitrates.get();
        return engine::build_map_analysis(precheck, file, context);
    }
};

}  // namespace

// The cached pre-check of the application and the prober run that repeats it. The check worker
// shares it, so it owns what its prober run uses.
class CheckController::Precheck : public engine::CheckPrecheck {
public:
    Precheck(engine::PrecheckCache& cache, std::shared_ptr<engine::MediaSourceGuard> guard,
             std::shared_ptr<engine::ToolRunner> runner, std::shared_ptr<Host> host,
             MapAnalysisSources map, std::shared_ptr<const CheckProber> prober)
        : cache_(cache),
          guard_(std::move(guard)),
          runner_(std::move(runner)),
          host_(std::move(host)),
          map_(std::move(map)),
          prober_(std::move(prober)),
          runs_(engine::PrecheckRuns::Deps{*guard_, *runner_, *host_, map_.texts}) {}

    std::shared_ptr<const engine::PrecheckResult> cached_for(const std::string& file) override {
        return cache_.result_for(file);
    }
    std::shared_ptr<const engine::PrecheckResult> run_precheck(const std::string& ffprobe,
                                                               const std::string& file,
                                                               long long timeout) override {
        const auto started = std::chrono::steady_clock::now();
        // One immutable result is shared by the cache and the caller, so neither needs a copy.
        auto result = std::make_shared<const engine::PrecheckResult>(
            runs_.run_precheck(ffprobe, platform::path_from_utf8(file), static_cast<int>(timeout)));
        // The run time comes from the steady clock, which clock changes do not disturb, and is
        // stored in fractional seconds: 1500 ms becomes 1.5.
        cache_.set(
            result, file,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        return result;
    }
    json build_map_analysis(const engine::PrecheckResult& result,
                            const std::string& file) override {
        std::string prober;
        {
            // The lock covers only the copy of the path. Held through the build, which may run a
            // packet pass, it would block start_check() and check_prober() for that long.
            std::lock_guard lock(prober_->lock);
            prober = prober_->path;
        }
        // A plain string always fills the optional, so this road always allows measuring.
        return map_.build(&result, file, prober).record;
    }

private:
    // Borrowed, unlike the shared members below: the cache has to outlive any worker that still
    // holds this object.
    engine::PrecheckCache& cache_;  // the application's
    std::shared_ptr<engine::MediaSourceGuard> guard_;
    std::shared_ptr<engine::ToolRunner> runner_;
    std::shared_ptr<Host> host_;
    MapAnalysisSources map_;
    std::shared_ptr<const CheckProber> prober_;
    // Built from the guard, runner, host and texts above, so it must stay declared after them.
    engine::PrecheckRuns runs_;
};

// The body builds its objects in order of need: the monitor takes the guard, the stage guard takes
// both, and the pre-check takes the guard, the runner and the host. The bit rate cache and the
// prober slot come from their member initialisers and are ready before the body runs.
CheckController::CheckController(Deps deps)
    : d_(std::move(deps)),
      host_(std::make_shared<Host>(d_)),
      tool_runner_(std::make_shared<engine::LoggedToolRunner>(d_.subprocess)) {
    tools_ = make_tool_status(d_);
    guard_ = make_source_guard(d_);
    monitor_ = std::make_shared<engine::SourceMonitor>(*guard_, d_.active, d_.workers);
    stage_guard_ = engine::monitored_stage_source_guard(guard_, monitor_);
    precheck_ = std::make_shared<Precheck>(d_.cache, guard_, tool_runner_, host_,
                                           MapAnalysisSources{tool_runner_, map_bitrates_, texts()},
                                           map_prober_);
}

std::string CheckController::tr(std::string_view key, const core::TextParams& params) const {
    return d_.texts.tr(key, params);
}

CheckController::~CheckController() {
    if (worker_.running()) {
        // The flag is set before the process is ended, so a worker that wakes because its process
        // is gone already finds the stop request.
        d_.active.stop_requested = true;
        d_.active.terminate_process(0.25);
        worker_.wait_for(std::chrono::seconds(5));
    }
}

engine::MapAnalysis CheckController::build_map_analysis(const engine::PrecheckResult* precheck,
                                                        const std::string& file,
                                                        std::optional<std::string> prober) const {
    // The sources are put together anew for each call but share the runner and bit rate cache with
    // the pre-check, so a rate measured on the worker can be used here too.
    return MapAnalysisSources{tool_runner_, map_bitrates_, texts()}.build(precheck, file,
                                                                          std::move(prober));
}

std::string CheckController::resolved_prober() const {
    return resolve(d_.settings.values().ffprobe).value_or("");
}

std::string CheckController::resolved_decoder() const {
    return resolve(d_.settings.values().ffmpeg).value_or("");
}

std::string CheckController::check_prober() const {
    // Pairs with the locked write in start_check(); until the first start has stored a path the
    // result is empty.
    std::lock_guard lock(map_prober_->lock);
    return map_prober_->path;
}

std::optional<std::string> CheckController::resolve(const std::string& configured) const {
    return tools_->_resolve_executable(configured);
}

// The first failing test decides the message. The order is an empty field, the file itself, then
// the prober and the decoder, so a missing tool is reported only once the source has passed.
std::pair<bool, std::string> CheckController::validate_inputs() {
    const std::string file = core::trimmed(d_.window.file_field());
    if (file.empty()) return {false, tr("title_select_video")};
    // Only the mount table decides whether the path is on a share: a hung share blocks every
    // question about its files, so none of them is asked here (the GUI thread); the probe child
    // asks, and it is ended after its time-out.
    const bool network = guard_->looks_like_network_path(file);
    if (!network) {
        if (const auto problem = engine::local_input_file_problem(file)) {
            return {false, tr(*problem)};
        }
    }
    try {
        // Case does not matter and an empty policy counts as "warn". Only "block" is told apart
        // here, and only for network paths; with any other word the file is probed.
        std::string policy = core::ascii_lower(d_.settings.values().network_source_policy);
        if (policy.empty()) policy = "warn";
        if (network) {
            if (policy == "block") return {false, tr("network_check_blocked_message")};
            const engine::ChildProbeAnswer answer = guard_->probe_child(file, 4.0);
            // Tested before the general failure, so that a missing file gets its own message
            // instead of being called unreadable.
            if (answer.exit_code == engine::SOURCE_PROBE_MISSING) {
                return {false, tr("title_file_not_found")};
            }
            if (!answer.ok) return {false, tr("media_file_not_readable")};
        } else if (!guard_->_ensure_media_source_access(file, "Prüfstart", false).ok) {
            return {false, tr("media_file_not_readable")};
        }
    } catch (const std::exception& e) {
        // An exception becomes an ordinary failed validation with its text in the message, so
        // start_check() can show it like any other problem.
        d_.app_log.log_exception_to_files("Fehler in validate_inputs bei Quellenprüfung",
                                          std::current_exception());
        return {false, tr("source_check_failed", {{"error", e.what()}})};
    }
    const auto& values = d_.settings.values();
    // Only the existence of a result counts here; start_check() resolves both tools again for its
    // request.
    if (!resolve(values.ffprobe)) return {false, tr("ffprobe_not_found")};
    if (!resolve(values.ffmpeg)) return {false, tr("ffmpeg_not_found")};
    return {true, ""};
}

void CheckController::start_check() {
    const core::BusyState state = d_.ui_state.current();
    if (state != core::BusyState::idle) {
        // Every state but idle rejects the start and is logged. Only a running pre-check also
        // tells the user to wait.
        d_.runs.log_run_event("run_start_rejected",
                              {{"ui_state", std::string(core::word_of(state))}}, "WARNING");
        if (state == core::BusyState::precheck_running)
            d_.window.show_info(tr("precheck_running_wait"));
        return;
    }
    const auto [ok, message] = validate_inputs();
    if (!ok) {
        d_.window.show_error(message);
        return;
    }
    d_.app_log.begin_action();

    engine::CheckRunRequest request;
    // The window's radios hold the stored words.
    request.mode = d_.window.check_mode();
    d_.window.check_starting(request.mode);
    request.run_mode = d_.window.run_mode();
    // The worker sees the settings of this moment, whatever the windows change later.
    const core::SettingsSnapshot settings = d_.settings.snapshot();
    request.strict_mode = settings.strict_mode;
    // A negative time-out is raised to zero: -5 becomes 0, while 90 stays 90.
    request.timeout = std::max(0LL, settings.timeout_seconds);
    // hardware_concurrency() may return 0 when the number of threads is unknown, so
    // cpu_mode_config() has to cope with that value.
    request.cpu = engine::cpu_mode_config(d_.window.cpu_mode(),
                                          static_cast<int>(std::thread::hardware_concurrency()));
    request.input_file = core::trimmed(d_.window.file_field());
    request.ffprobe = resolve(settings.values.ffprobe).value_or("");
    {
        // Stored before the worker starts, so its map records use the prober of this run and not
        // that of an earlier one.
        std::lock_guard lock(map_prober_->lock);
        map_prober_->path = request.ffprobe;
    }
    // Resolved from the snapshot, not carried over from the validation; a tool that no longer
    // resolves leaves an empty path in the request.
    request.ffmpeg = resolve(settings.values.ffmpeg).value_or("");

    d_.log.log_line(
        "INFO", std::string(core::APP_NAME) + " " + std::string(core::APP_VERSION) + " gestartet.");
    d_.app_log.log(tr("selected_check_level_log",
                      {{"value", d_.runs.mode_label(core::word_of(request.mode))}}));
    d_.runs.log_event("GUI", "START_CHECK_REQUEST",
                      {{"file", request.input_file},
                       {"mode", std::string(core::word_of(request.mode))},
                       {"timeout", request.timeout},
                       {"strict_mode", request.strict_mode},
                       {"cpu_mode", std::string(core::word_of(request.cpu.mode))},
                       {"threads", request.cpu.threads},
                       {"priority", request.cpu.priority}});
    // Has to happen before the worker starts. Left set, an old stop request would hit the new run;
    // cleared later, it could wipe out a stop meant for this one.
    d_.active.stop_requested = false;
    d_.runs.mark_run_started({request.input_file, std::string(core::word_of(request.mode)),
                              request.timeout, request.strict_mode,
                              std::string(core::word_of(request.cpu.mode)), request.cpu.threads,
                              request.cpu.priority});
    // From here a further start is rejected by the idle test at the top.
    d_.ui_state.set_ui_state(core::BusyState::check_running, "check_start");
    // Queued before the worker exists, so the reset of the progress comes ahead of whatever the
    // worker posts.
    d_.queue.push(core::msg::Progress{0.0});
    d_.queue.push(core::msg::Status{tr("check_started")});
    d_.cards._reset_stage_statuses();
    // A new run starts without the diagnostic report of an earlier one.
    diagnostics_->clear();

    // The host, stage guard, pre-check, report and diagnostic slot go in as shared pointers and
    // live as long as the worker's copy of the context. The cards are captured by reference and
    // must outlive the worker.
    engine::CheckRunContext context{
        host_,
        texts(),
        d_.active,
        d_.runs,
        stage_guard_,
        precheck_,
        [&cards = d_.cards](const std::string& stage) { return cards.stage_status(stage); },
        report_,
        diagnostics_};
    // The lambda copies the context and the request, since both are locals that end with this
    // function while the worker runs on.
    worker_ = d_.workers.start_worker(
        [context, request] {
            engine::CheckRun run(context);
            run._run_check(request);
        },
        "MainCheckWorker", "Medienprüfung",
        {{"file", request.input_file},
         {"mode", std::string(core::word_of(request.mode))},
         {"timeout", request.timeout}});
}

engine::CheckHost& CheckController::host() {
    return *host_;
}

engine::CheckPrecheck& CheckController::precheck() {
    return *precheck_;
}

std::shared_ptr<engine::CheckHost> CheckController::shared_host() const {
    return host_;
}

std::shared_ptr<engine::CheckPrecheck> CheckController::shared_precheck() const {
    return precheck_;
}

std::optional<json> CheckController::source_monitor_issue() const {
    // A missing monitor is treated like a monitor without an issue.
    const auto issue = monitor_ ? monitor_->issue() : std::nullopt;
    if (!issue) return std::nullopt;
    return engine::to_json(*issue);
}

engine::TextContext CheckController::texts() const {
    // The lambda captures the address of the texts, not this controller, so lookups go to the live
    // texts, which must outlive the context. The language, by contrast, is read once, at this
    // call.
    return engine::TextContext{
        [texts = &d_.texts](const std::string& key, const core::TextParams& params) {
            return texts->tr(key, params);
        },
        d_.texts.language()};
}

}  // namespace mq::app

#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/map_controller.h"
#include "app/worker_services.h"
#include "core/domain.h"
#include "core/message_queue.h"
#include "core/texts.h"
#include "core/worker_manager.h"
#include "core/worker_message.h"
#include "engine/check_run.h"
#include "engine/diagnostic_run.h"
#include "engine/map_analysis.h"
#include "engine/text_context.h"

namespace mq::core {
class ActiveProcess;
}

namespace mq::engine {
class MediaSourceGuard;
class PrecheckCache;
class SourceMonitor;
class StageSourceGuard;
class ToolRunner;
}  // namespace mq::engine

namespace mq::plugins {
class ToolStatus;
}

namespace mq::app {

// The window as the Start action sees it. GUI thread.
class CheckWindow {
public:
    virtual ~CheckWindow() = default;
    // The text of the file field, as the window holds it.
    virtual std::string file_field() = 0;
    virtual core::CheckMode check_mode() = 0;
    virtual core::RunMode run_mode() = 0;
    virtual core::CpuMode cpu_mode() = 0;
    virtual void show_info(const std::string& text) = 0;
    virtual void show_error(const std::string& text) = 0;
    // A run starts in `mode`: the window remembers it for the end messages.
    virtual void check_starting(core::CheckMode mode) = 0;
};

// The check feature: the Start action, the "MainCheckWorker" it starts, the result card state
// of the stages and the check report. GUI thread except where said.
class CheckController : public MapSources {
public:
    struct Deps : WorkerServices {
        CheckWindow& window;
        core::ActiveProcess& active;  // the check's process slot and stop flag
    };

    explicit CheckController(Deps deps);
    ~CheckController();
    CheckController(const CheckController&) = delete;
    CheckController& operator=(const CheckController&) = delete;

    // (ok, message); the message is empty when ok.
    std::pair<bool, std::string> validate_inputs();
    void start_check();

    std::string last_report_text() const { return report_->get(); }
    engine::DiagnosticReportSlot& last_diagnostic_report() { return *diagnostics_; }
    // The check report shared with the window and the diagnostic follow-up.
    engine::ReportText& report() { return *report_; }
    engine::CheckHost& host();
    engine::CheckPrecheck& precheck();
    // The same, shared with the diagnostic follow-up's worker.
    std::shared_ptr<engine::DiagnosticReportSlot> shared_diagnostic_report() const {
        return diagnostics_;
    }
    std::shared_ptr<engine::ReportText> shared_report() const { return report_; }
    std::shared_ptr<engine::CheckHost> shared_host() const;
    std::shared_ptr<engine::CheckPrecheck> shared_precheck() const;
    // The recorded source issue as its dictionary (dump context); takes no application lock.
    std::optional<nlohmann::ordered_json> source_monitor_issue() const;
    bool worker_running() const { return worker_.running(); }
    // The map record of a pre-check. With a resolved prober a packet pass may run (workers);
    // without one (the GUI thread) a bit rate only the pass gives comes from the cache or is
    // reported pending. Any thread.
    engine::MapAnalysis build_map_analysis(const engine::PrecheckResult* precheck,
                                           const std::string& file,
                                           std::optional<std::string> prober) const override;
    // The configured prober and decoder resolved to their paths, or empty text. GUI thread.
    std::string resolved_prober() const override;
    std::string resolved_decoder() const;
    // The prober the running check resolved at its start. Any thread.
    std::string check_prober() const;
    // Bit rates measured for the map record, shared by the workers and the window.
    std::shared_ptr<engine::StreamBitrateCache> map_bitrates() const override {
        return map_bitrates_;
    }
    std::optional<std::string> last_diagnostic_severity() const override {
        if (const auto report = diagnostics_->get()) return report->overall_severity;
        return std::nullopt;
    }
    // Waits (bounded) for the worker to end.
    bool wait_for_worker(std::chrono::milliseconds timeout) const {
        return worker_.wait_for(timeout);
    }

private:
    class Host;
    class Precheck;
    std::optional<std::string> resolve(const std::string& configured) const;
    engine::TextContext texts() const;

    std::string tr(std::string_view key, const core::TextParams& params = {}) const;

    // The prober the running check resolved, shared with the pre-check road of its worker.
    struct CheckProber {
        mutable std::mutex lock;
        std::string path;
    };

    Deps d_;
    // Whatever the check worker uses is shared with it: the worker may outlive this object's
    // bounded wait for it.
    std::shared_ptr<Host> host_;
    std::shared_ptr<engine::ToolRunner> tool_runner_;
    std::shared_ptr<Precheck> precheck_;
    std::unique_ptr<plugins::ToolStatus> tools_;
    std::shared_ptr<engine::MediaSourceGuard> guard_;
    std::shared_ptr<engine::SourceMonitor> monitor_;
    std::shared_ptr<engine::StageSourceGuard> stage_guard_;
    std::shared_ptr<engine::ReportText> report_ = std::make_shared<engine::ReportText>();
    std::shared_ptr<engine::StreamBitrateCache> map_bitrates_ =
        std::make_shared<engine::StreamBitrateCache>();
    std::shared_ptr<CheckProber> map_prober_ = std::make_shared<CheckProber>();
    std::shared_ptr<engine::DiagnosticReportSlot> diagnostics_ =
        std::make_shared<engine::DiagnosticReportSlot>();
    core::WorkerThread worker_;
};

}  // namespace mq::app

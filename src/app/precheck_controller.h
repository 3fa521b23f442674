#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/worker_manager.h"

namespace mq::engine {
class LoggedToolRunner;
class MediaSourceGuard;
}  // namespace mq::engine

namespace mq::plugins {
class ToolStatus;
}

namespace mq::app {

class MediqorApp;

// The pre-check feature: the start on the GUI thread (tools, plug-ins-missing card, busy state,
// running card) and the "PrecheckWorker" it starts, whose results reach the window as worker
// messages and the cached pre-check. GUI thread except where said.
class PrecheckController {
public:
    explicit PrecheckController(MediqorApp& app);
    ~PrecheckController();
    PrecheckController(const PrecheckController&) = delete;
    PrecheckController& operator=(const PrecheckController&) = delete;

    // The intake's last step for an accepted file.
    void _start_precheck(const std::string& path);

    bool worker_running() const { return worker_.running(); }
    // Waits (bounded) for the worker to end.
    bool wait_for_worker(std::chrono::milliseconds timeout) const {
        return worker_.wait_for(timeout);
    }

    // What the tool download's dialog reports, and what runs once it has closed.
    void _on_plugins_installed(bool success);
    void _resume_after_dialog(const std::string& path);
    // For tests: the readers' limit when no check time-out is set.
    void set_tool_default_limit(std::chrono::seconds limit) { default_limit_ = limit; }
    // A configured tool path resolved, or nothing.
    std::optional<std::string> resolve(const std::string& configured) const;

private:
    class Host;
    void show_plugins_missing(const std::string& path);
    void offer_plugin_download(const std::string& path);

    MediqorApp& app_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<engine::LoggedToolRunner> tool_runner_;
    std::unique_ptr<plugins::ToolStatus> tools_;
    std::unique_ptr<engine::MediaSourceGuard> guard_;
    std::chrono::seconds default_limit_;
    core::WorkerThread worker_;
    bool last_plugin_install_success_ = false;
};

}  // namespace mq::app

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/worker_services.h"
#include "core/message_queue.h"
#include "core/texts.h"
#include "core/worker_manager.h"
#include "core/worker_message.h"

namespace mq::core {
class StatusSink;
class UserDialogs;
}  // namespace mq::core

namespace mq::engine {
class LoggedToolRunner;
class MediaSourceGuard;
}  // namespace mq::engine

namespace mq::plugins {
class ToolStatus;
}

namespace mq::app {

class MapSources;

// What the pre-check start changes outside its card, and the tool download it may offer.
// GUI thread.
class PrecheckWindow {
public:
    virtual ~PrecheckWindow() = default;
    // The preview of the previous file goes.
    virtual void clear_preview() = 0;
    virtual void set_video_info_map(const nlohmann::ordered_json& info_map) = 0;
    // Opens the tool download with its dialog over the main window: `on_finish` hears whether
    // it succeeded, `after_close` runs once the dialog has closed. Throws when it cannot open.
    virtual void run_tool_download(std::function<void(bool success)> on_finish,
                                   std::function<void()> after_close) = 0;
    // Takes the file again as if it had just been chosen.
    virtual void accept_file_path(const std::string& path) = 0;
};

// The pre-check feature: the start on the GUI thread (tools, plug-ins-missing card, busy state,
// running card) and the "PrecheckWorker" it starts, whose results reach the window as worker
// messages and the cached pre-check. GUI thread except where said.
class PrecheckController {
public:
    struct Deps : WorkerServices {
        PrecheckWindow& window;
        core::UserDialogs& dialogs;
        core::StatusSink& status;
        MapSources& map;  // the bit rates the worker fills
    };

    explicit PrecheckController(Deps deps);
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

    std::string tr(std::string_view key, const core::TextParams& params = {}) const;

    Deps d_;
    std::unique_ptr<Host> host_;
    std::unique_ptr<engine::LoggedToolRunner> tool_runner_;
    std::unique_ptr<plugins::ToolStatus> tools_;
    std::unique_ptr<engine::MediaSourceGuard> guard_;
    std::chrono::seconds default_limit_;
    core::WorkerThread worker_;
    bool last_plugin_install_success_ = false;
};

}  // namespace mq::app

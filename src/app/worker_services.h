#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/active_process.h"
#include "core/app_log.h"
#include "core/display_names.h"
#include "core/message_queue.h"
#include "core/run_records.h"
#include "core/runtime_log.h"
#include "core/worker_message.h"
#include "engine/check_host.h"

namespace mq::core {
class LoggedSubprocessRunner;
class SettingsModel;
class Texts;
class UiStateMachine;
class WorkerManager;
}  // namespace mq::core

namespace mq::engine {
class MediaSourceGuard;
class PrecheckCache;
}  // namespace mq::engine

namespace mq::plugins {
class ModuleManagerFactory;
class ToolStatus;
}  // namespace mq::plugins

namespace mq::ui {
class ResultCards;
}

namespace mq::app {

// What the check and the pre-check features share: the result cards and the cached pre-check
// their workers fill, settings and texts, the busy state, the worker message queue, the logs,
// the logged tool runner and the workers. Each feature's Deps start with it.
struct WorkerServices {
    ui::ResultCards& cards;  // the stage states; the workers read them too
    engine::PrecheckCache& cache;
    const core::SettingsModel& settings;
    const core::Texts& texts;
    core::UiStateMachine& ui_state;
    core::MessageQueue<core::WorkerMessage>& queue;
    core::AppLog& app_log;
    core::RunRecords& runs;
    core::RuntimeLog& log;
    core::LoggedSubprocessRunner& subprocess;
    core::WorkerManager& workers;
    std::filesystem::path user_data_dir;
    const plugins::ModuleManagerFactory& tool_managers;  // for the classifier switch
};

// The tool status a feature resolves its tools with; texts and logs are the application's.
std::unique_ptr<plugins::ToolStatus> make_tool_status(const WorkerServices& services);
// The source guard of a feature's files; it probes through this program's child mode.
std::unique_ptr<engine::MediaSourceGuard> make_source_guard(const WorkerServices& services);

// A worker's view of the application as both workers share it: messages go to the queue, the
// protocol and the logs to the application's. `Host` is the engine's host interface.
template <typename Host>
class ServicesHost : public Host {
public:
    explicit ServicesHost(const WorkerServices& services) : s_(services) {}
    void post(engine::WorkerMessage message) override { s_.queue.push(std::move(message)); }
    void log(const std::string& text) override { s_.app_log.log(text); }
    void debug_log(const std::string& text) override { s_.app_log.debug_log(text); }
    void runtime_warning(const std::string& text) override { s_.log.log_line("WARNING", text); }
    void log_subprocess_event(const std::string& purpose, const std::string& message) override {
        s_.app_log.log_subprocess_event(purpose, message);
    }
    void log_exception(const std::string& context, std::exception_ptr error) override {
        s_.app_log.log_exception_to_files(context, error);
    }
    void log_event(std::string_view domain, std::string_view action,
                   const core::EventFields& fields, std::string_view level) override {
        s_.runs.log_event(domain, action, fields, level);
    }
    std::string cpu_mode_display_name(core::CpuMode mode) override {
        return core::cpu_mode_display_name(s_.texts, core::word_of(mode));
    }
    std::string priority_display_name(const std::string& priority) override {
        return core::priority_display_name(s_.texts, priority);
    }
    core::AuxThread start_reader(const std::string& name, const std::string& purpose,
                                 const nlohmann::ordered_json& metadata,
                                 std::function<void()> body) override {
        return core::start_worker_aux_thread(s_.workers, name, purpose, metadata, std::move(body));
    }

protected:
    // A copy: the host may be held by a worker after the feature that made it is gone.
    const WorkerServices s_;
};

}  // namespace mq::app

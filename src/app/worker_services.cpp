#include "app/worker_services.h"

#include <QCoreApplication>

#include "core/folders.h"
#include "core/texts.h"
#include "engine/media_source.h"
#include "engine/tool_runner.h"
#include "plugins/tool_status.h"
#include "qtbridge/qt_text.h"

namespace mq::app {

namespace {

// Version queries of the tool status run directly: the features only resolve paths with it.
const engine::ToolRunner& direct_runner() {
    static const engine::DirectToolRunner runner;
    return runner;
}

}  // namespace

std::unique_ptr<plugins::ToolStatus> make_tool_status(const WorkerServices& services) {
    plugins::ToolContext tools;
    tools.user_data_dir = services.user_data_dir;
    tools.shared_plugins_dir = core::get_shared_plugins_dir();
    const core::Texts* texts = &services.texts;
    core::AppLog* app_log = &services.app_log;
    tools.tr = [texts](std::string_view key) { return texts->tr(key); };
    tools.log_exception = [app_log](const std::string& c, std::exception_ptr e) {
        app_log->log_exception_to_files(c, e);
    };
    tools.log = [app_log](const std::string& line) { app_log->log(line); };
    return std::make_unique<plugins::ToolStatus>(std::move(tools), direct_runner());
}

std::unique_ptr<engine::MediaSourceGuard> make_source_guard(const WorkerServices& services) {
    return std::make_unique<engine::MediaSourceGuard>(
        services.subprocess, services.app_log, to_std(QCoreApplication::applicationFilePath()));
}

}  // namespace mq::app

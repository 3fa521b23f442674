/*
 * Builds the helpers a feature needs out of the shared WorkerServices: the status of its tools and
 * the guard of its source files. Each call makes a new object that the caller owns.
 */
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
    // Made on the first call and kept until the program ends, so the reference stays valid however
    // long a tool status uses it.
    static const engine::DirectToolRunner runner;
    return runner;
}

}  // namespace

std::unique_ptr<plugins::ToolStatus> make_tool_status(const WorkerServices& services) {
    return std::make_unique<plugins::ToolStatus>(
        plugins::ToolContext{.user_data_dir = services.user_data_dir,
                             .shared_plugins_dir = core::get_shared_plugins_dir(),
                             .texts = services.texts,
                             .managers = services.tool_managers,
                             .log = services.app_log},
        direct_runner());
}

std::unique_ptr<engine::MediaSourceGuard> make_source_guard(const WorkerServices& services) {
    return std::make_unique<engine::MediaSourceGuard>(
        services.subprocess, services.app_log, to_std(QCoreApplication::applicationFilePath()));
}

}  // namespace mq::app

// The program's tool lookup for a bench run: a private runtime in a scratch folder, texts that are
// their keys, the logged tool runner and the tool status with its logs dropped. The tools resolve
// as the program resolves them (settings defaults, tool folders, PATH).
#pragma once

#include "bench_scratch.h"
#include "core/folders.h"
#include "core/mediqor_runtime.h"
#include "core/texts.h"
#include "engine/tool_runner.h"
#include "plugins/module_manager.h"
#include "plugins/tool_status.h"
#include "quiet_logs.h"

struct BenchTools {
    explicit BenchTools(const char* scratch_prefix)
        : scratch(scratch_prefix),
          runtime(scratch.path),
          tools(runtime.subprocess),
          managers(mq::core::get_user_data_dir(), mq::core::get_shared_plugins_dir(),
                   mq::plugins::module_runtime_of(runtime), quiet_log),
          status({.user_data_dir = mq::core::get_user_data_dir(),
                  .shared_plugins_dir = mq::core::get_shared_plugins_dir(),
                  .texts = texts,
                  .managers = managers,
                  .log = quiet_log},
                 tools) {}
    BenchTools(const BenchTools&) = delete;
    BenchTools& operator=(const BenchTools&) = delete;

    BenchScratch scratch;
    mq::core::MediqorRuntime runtime;
    const mq::core::Texts texts{mq::core::Catalogs{}};  // every text is its key
    const mq::engine::LoggedToolRunner tools;
    QuietProtocolLog quiet_log;
    const mq::plugins::ProtocolModuleManagers managers;
    mq::plugins::ToolStatus status;
};

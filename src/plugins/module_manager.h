#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/tool_runner.h"
#include "platform/process.h"
#include "platform/result.h"
#include "plugins/tool_endpoints.h"

namespace mq::core {
class MediqorRuntime;
class RuntimeLog;
}  // namespace mq::core

namespace mq::plugins {

using Json = nlohmann::ordered_json;

// What the manager uses of the debug runtime. The application fills it from its runtime
// bundle; without one the manager logs only to its callback and starts tools directly.
struct ModuleRuntime {
    // Both must outlive this object.
    ModuleRuntime(const engine::ToolRunner& runner_arg, core::RuntimeLog& log_arg)
        : runner(runner_arg), log(log_arg) {}
    // The logged subprocess runner.
    const engine::ToolRunner& runner;
    // INFO lines to the runtime log; errors, with their report, to the exceptions log.
    core::RuntimeLog& log;
};

// The seam filled from the program's debug runtime: its logger and its logged subprocess runner.
// The runtime must outlive the managers that use it.
std::shared_ptr<const ModuleRuntime> module_runtime_of(core::MediqorRuntime& runtime);

using ModuleLogCallback = std::function<void(const std::string& line)>;

// The tool manager: where the external tools live, where their downloads come from, and the
// log of what one operation did. Constructed afresh for every operation on the caller's thread;
// its public operations never throw for a download, archive or tool failure. The install and
// update operations live in their own files on top of these members.
class ModuleManager {
public:
    static constexpr std::string_view _MQ_META_FILENAME = "mq_meta.json";
    static constexpr std::string_view ASSET_NAME = "ffmpeg-master-latest-win64-lgpl-shared.zip";
    static constexpr std::chrono::seconds VERSION_RUN_TIMEOUT{10};

    // An empty base folder means the program folder, an empty plug-in folder "tools" in the
    // root. Creates the FFmpeg tool folder with its parents (throws
    // std::filesystem::filesystem_error when it cannot) and sets the quiet error mode.
    explicit ModuleManager(const std::filesystem::path& base_dir = {},
                           const std::filesystem::path& plugins_dir = {},
                           std::shared_ptr<const ModuleRuntime> runtime = nullptr,
                           ModuleLogCallback log_callback = {},
                           ToolEndpoints endpoints = built_in_tool_endpoints());

    std::filesystem::path root_dir;
    std::filesystem::path plugins_dir;
    std::filesystem::path tools_dir;  // the FFmpeg tool folder
    std::shared_ptr<const ModuleRuntime> runtime;
    ModuleLogCallback log_callback;
    ToolEndpoints endpoints;
    // Stand in for the ffmpeg entry's release_api_url and direct_download_url when it holds
    // an empty value.
    std::string RELEASE_API;
    std::string DIRECT_ASSET_URL;

    std::filesystem::path _module_sources_path() const;
    std::filesystem::path _meta_path() const;

    // The FFmpeg install record; empty when missing or unreadable.
    Json _read_local_meta();
    // Replaces the FFmpeg install record (non-ASCII kept); logs success or failure, never
    // throws.
    void _write_local_meta(const Json& meta);

    // The built-in module table, shaped like the file: {"modules": {...}}.
    Json _default_module_sources() const;
    // The built-in table updated from module_sources.json (read at every call).
    Json _load_module_sources();
    // A copy of one module's merged entry; an empty object for an unknown name.
    Json _get_module_config(std::string_view name);
    // The ffmpeg entry, or the built-in one when the merged entry is empty.
    Json _get_ffmpeg_config();

    // The operation log: appended by every step, cleared by each public operation.
    void _log(std::string_view message);
    void _log_exception(std::string_view context,
                        std::exception_ptr error = std::current_exception());
    // The same for a failure that comes as an error value.
    void _log_error(std::string_view context, const Error& error);
    void _clear_session_log();
    const std::vector<std::string>& session_log() const { return _session_log; }

    // Start options of a tool run without the runtime: no console window, standard error
    // merged into standard output.
    static platform::ProcessOptions _subprocess_kwargs();
    // Raw tool output as text: UTF-8 with bad bytes replaced.
    static std::string _normalize_process_output(std::string_view bytes);
    // Runs a tool to read its version (10 s time-out, no console) and returns its standard
    // output: through the runtime's logged runner under `purpose` when there is a runtime,
    // else directly with standard error merged in. Start failures and time-outs are errors.
    Result<std::string> _run_version_command(const std::vector<std::string>& command,
                                             const std::string& purpose);
    // The runner of the version queries: the runtime's logged runner, else a direct one.
    const engine::ToolRunner& tool_runner() const;

private:
    std::vector<std::string> _session_log;
};

// The one process-wide guard that lets a single tool update check run at a time. Taken
// without waiting: held() is false when another check (in any manager, on any thread) has it.
class UpdateCheckGuard {
public:
    UpdateCheckGuard();
    ~UpdateCheckGuard();
    UpdateCheckGuard(const UpdateCheckGuard&) = delete;
    UpdateCheckGuard& operator=(const UpdateCheckGuard&) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Writes the built-in module table to module_sources.json in `folder` (empty: the program
// folder) unless the file exists, even a damaged one. Never throws; returns the file's path.
std::filesystem::path ensure_default_module_sources(
    const std::filesystem::path& folder = {},
    const ToolEndpoints& endpoints = built_in_tool_endpoints());

// Reading and writing of one install record file ("mq_meta.json" of a tool folder): indent 2,
// UTF-8; `escape_non_ascii` writes \u escapes instead of the characters. read gives an empty
// object for a missing, unreadable or non-object file.
Json read_meta_file(const std::filesystem::path& path);
Status write_meta_file(const std::filesystem::path& path, const Json& meta, bool escape_non_ascii);

// The one way a tool is asked for its version: `command` run through `runner` within
// `timeout`, giving its standard output (standard error too when `merge_stderr`); a tool that
// cannot start or does not answer in time is an error.
Result<std::string> read_version_output(const engine::ToolRunner& runner,
                                        const std::vector<std::string>& command,
                                        const std::string& purpose,
                                        std::chrono::milliseconds timeout, bool merge_stderr);

// The message of a caught exception, for operation logs and result records.
std::string error_text(const std::exception_ptr& error);

}  // namespace mq::plugins

/*
 * Supplies the download sources, metadata files, logging and version runs that tool installs build
 * on. The source table starts from built-in entries and is overlaid with the module sources file
 * under root_dir; it is read again at each lookup, so an edit takes effect without a restart. Log
 * lines enter the session log first and then go to the callback or, without one, to the runtime.
 * module_runtime_of wraps the program's runtime for the managers; a manager without a runtime
 * starts tools directly. UpdateCheckGuard keeps update checks from overlapping within the process.
 */
#include "plugins/module_manager.h"

#include <fmt/format.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "core/constants.h"
#include "core/folders.h"
#include "core/json_file.h"
#include "core/mediqor_runtime.h"
#include "core/runtime_log.h"
#include "platform/atomic_file.h"
#include "platform/error_mode.h"
#include "platform/utf8_decoder.h"
#include "platform/utf8_path.h"

namespace mq::plugins {
namespace {

namespace fs = std::filesystem;

// Shared by the whole process and not by manager, so UpdateCheckGuard also sees a check begun
// through another manager.
std::atomic<bool> g_update_check_running{false};

fs::path absolute_or(const fs::path& given, const fs::path& fallback) {
    // A relative path is resolved against the current directory once, so a later change of that
    // directory does not move it. With /app as current directory, "x/../tools" becomes /app/tools.
    // The fallback is returned unchanged.
    if (given.empty()) return fallback;
    return fs::absolute(given).lexically_normal();
}

// A tool file of ours: never blocks, never reads more than the cap, refuses deep nesting.
Json read_tool_json(const fs::path& path) {
    auto read = core::read_json_file(path, core::TOOL_FILE_MAX_BYTES);
    // Both callers catch this: _load_module_sources falls back to the built-in table,
    // read_meta_file to an empty object.
    if (!read.ok()) throw std::runtime_error(read.error().message);
    return std::move(*read);
}

std::string dump(const Json& value, bool escape_non_ascii) {
    // Invalid UTF-8 is written as the replacement character; the library's default would throw,
    // and one bad byte would cost the whole file.
    return value.dump(2, ' ', escape_non_ascii, Json::error_handler_t::replace);
}

Json ffmpeg_entry(const ToolEndpoints& e) {
    // The ModuleManager constructor reads release_api_url and direct_download_url from this entry,
    // so both keys must stay.
    return Json{
        {"enabled", true},
        {"provider_name", "Kvex FFmpeg Builds"},
        {"provider_source", "kvex"},
        {"release_api_url", e.github_api_host + "/repos/Kvex/FFmpeg-Builds/releases/latest"},
        {"direct_download_url", e.github_download_host +
                                    "/Kvex/FFmpeg-Builds/releases/download/latest/" +
                                    std::string(ModuleManager::ASSET_NAME)},
        {"expected_asset_name", ModuleManager::ASSET_NAME},
        {"download_timeout_seconds", 30},
        {"verify_download", true},
        {"verify_mode", "zip_contents"},
        {"allowed_extensions", Json::array({".exe", ".dll"})},
        {"required_binaries", Json::array({"ffmpeg.exe", "ffprobe.exe"})},
    };
}

Json vlc_entry(const ToolEndpoints& e) {
    // The one built-in entry that is switched off. Its url_template is a plain string and not a
    // format call, so {version} reaches the table with its braces.
    return Json{
        {"enabled", false},
        {"provider_name", "VideoLAN"},
        {"provider_source", "videolan"},
        {"version_mode", "latest"},
        {"url_template", e.vlc_download_host + "/vlc/{version}/win64/vlc-{version}-win64.zip"},
        {"direct_download_url", e.vlc_download_host + "/vlc/3.0.21/win64/vlc-3.0.21-win64.zip"},
        {"expected_asset_name", "vlc-win64.zip"},
        {"sha256", ""},
        {"download_timeout_seconds", 60},
        {"verify_download", true},
        {"verify_mode", "zip_contents"},
        {"allowed_extensions",
         Json::array({".exe", ".dll", ".txt", ".xml", ".cfg", ".lua", ".ttf", ".png", ".jpg",
                      ".jpeg", ".gif", ".bmp", ".css", ".html", ".js", ".qm", ".pak", ".dat"})},
        {"required_binaries", Json::array({"vlc.exe"})},
    };
}

Json mediainfo_entry(const ToolEndpoints& e) {
    // The asset name contains the version, so the entry has a pattern where ffmpeg has a fixed
    // name: MediaInfo_CLI_25.04_Windows_x64.zip from the direct URL fits it.
    return Json{
        {"enabled", true},
        {"provider_name", "MediaArea"},
        {"provider_source", "mediaarea_github"},
        {"release_api_url", e.github_api_host + "/repos/MediaArea/MediaInfo/releases/latest"},
        {"direct_download_url",
         e.mediainfo_download_host +
             "/download/binary/mediainfo/25.04/MediaInfo_CLI_25.04_Windows_x64.zip"},
        {"asset_pattern", "MediaInfo_CLI_*_Windows_x64.zip"},
        {"download_timeout_seconds", 30},
        {"verify_download", true},
        {"verify_mode", "zip_contents"},
        {"allowed_extensions", Json::array()},
        {"required_binaries", Json::array({"MediaInfo.exe"})},
    };
}

Json magika_entry(const ToolEndpoints& e) {
    // Asks for a list of releases where the ffmpeg and mediainfo entries ask for the latest. The
    // direct URL shows the tag form that tag_prefix_filter fits: cli/v1.1.0 begins with "cli/".
    return Json{
        {"enabled", true},
        {"provider_name", "Google Magika"},
        {"provider_source", "google_github"},
        {"release_api_url", e.github_api_host + "/repos/google/magika/releases?per_page=20"},
        {"direct_download_url",
         e.github_download_host +
             "/google/magika/releases/download/cli/v1.1.0/magika-cli-x86_64-pc-windows-msvc.zip"},
        {"asset_pattern", "magika-cli-*-pc-windows-msvc.zip"},
        {"tag_prefix_filter", "cli/"},
        {"download_timeout_seconds", 30},
        {"verify_download", true},
        {"verify_mode", "zip_contents"},
        {"allowed_extensions", Json::array()},
        {"required_binaries", Json::array({"magika.exe"})},
        {"license", "Apache-2.0"},
    };
}

Json built_in_table(const ToolEndpoints& e) {
    // These keys are the names that _get_module_config looks up. An entry in the sources file
    // overlays a built-in one when it uses the same key.
    Json modules = Json::object();
    modules["ffmpeg"] = ffmpeg_entry(e);
    modules["vlc"] = vlc_entry(e);
    modules["mediainfo"] = mediainfo_entry(e);
    modules["magika"] = magika_entry(e);
    Json table = Json::object();
    table["modules"] = std::move(modules);
    return table;
}

}  // namespace

// The initialisers build on each other: plugins_dir may fall back to a folder in root_dir, and
// tools_dir lies in plugins_dir. Members are initialised in the order the class declares them, so
// that order must be kept. With root /app and no plugins folder given, the tools go to /app/tools
// and ffmpeg to /app/tools/ffmpeg. A relative plugins folder is resolved against the current
// directory, not against root_dir.
ModuleManager::ModuleManager(const fs::path& base_dir, const fs::path& plugins_dir_arg,
                             std::shared_ptr<const ModuleRuntime> runtime_arg,
                             ModuleLogCallback log_callback_arg, ToolEndpoints endpoints_arg)
    : root_dir(absolute_or(base_dir, core::get_runtime_dir())),
      plugins_dir(absolute_or(plugins_dir_arg, root_dir / "tools")),
      tools_dir(plugins_dir / "ffmpeg"),
      runtime(std::move(runtime_arg)),
      log_callback(std::move(log_callback_arg)),
      endpoints(std::move(endpoints_arg)) {
    // Creates plugins_dir on the way as well. A failure throws, so no manager exists without its
    // folders.
    fs::create_directories(tools_dir);
    const Json ffmpeg = ffmpeg_entry(endpoints);
    RELEASE_API = ffmpeg["release_api_url"];
    DIRECT_ASSET_URL = ffmpeg["direct_download_url"];
    platform::set_quiet_error_mode();
}

fs::path ModuleManager::_module_sources_path() const {
    return root_dir / core::MODULE_SOURCES_FILE;
}

fs::path ModuleManager::_meta_path() const {
    return tools_dir / _MQ_META_FILENAME;
}

Json ModuleManager::_read_local_meta() {
    return read_meta_file(_meta_path());
}

void ModuleManager::_write_local_meta(const Json& meta) {
    const fs::path path = _meta_path();
    Status written = write_meta_file(path, meta, false);
    if (written) {
        _log(fmt::format("Installationsmetadaten gespeichert: {}", platform::path_to_utf8(path)));
        return;
    }
    // No exception is in flight here, so the message is wrapped in one for _log_exception. The
    // method returns normally, and a caller learns of the failure from the log alone.
    _log_exception("Installationsmetadaten konnten nicht gespeichert werden",
                   std::make_exception_ptr(std::runtime_error(written.error().message)));
}

Json ModuleManager::_default_module_sources() const {
    return built_in_table(endpoints);
}

Json ModuleManager::_load_module_sources() {
    Json table = _default_module_sources();
    const fs::path path = _module_sources_path();
    std::error_code ec;
    if (!fs::exists(path, ec)) return table;
    try {
        const Json data = read_tool_json(path);
        if (!data.is_object()) return table;
        const auto found = data.find("modules");
        if (found == data.end() || !found->is_object()) return table;
        Json& modules = table["modules"];
        // A file holding {"modules": {"vlc": {"enabled": true}}} switches vlc on and keeps its
        // built-in URLs. Settings are replaced whole: an allowed_extensions list in the file takes
        // the place of the built-in one and does not extend it.
        for (const auto& [name, value] : found->items()) {
            if (!value.is_object()) continue;
            if (!modules.contains(name)) {
                modules[name] = value;
                continue;
            }
            // Key by key, so keys that later built-ins add still take effect.
            for (const auto& [key, setting] : value.items()) modules[name][key] = setting;
        }
        return table;
    } catch (...) {
        _log_exception("module_sources.json konnte nicht gelesen werden");
    }
    // Built afresh, because table may be partly overlaid when the exception came.
    return _default_module_sources();
}

Json ModuleManager::_get_module_config(std::string_view name) {
    const Json table = _load_module_sources();
    // Access by [] on a const object needs the key to exist; the built-in table always supplies
    // "modules".
    const Json& modules = table["modules"];
    const auto found = modules.find(std::string(name));
    if (found == modules.end() || !found->is_object()) return Json::object();
    return *found;
}

Json ModuleManager::_get_ffmpeg_config() {
    Json config = _get_module_config("ffmpeg");
    if (config.empty()) return ffmpeg_entry(endpoints);
    return config;
}

void ModuleManager::_log(std::string_view message) {
    const std::string line(message);
    // Stored before the sinks are tried, so the session log has the line even when they throw.
    _session_log.push_back(line);
    try {
        // With both a callback and a runtime, the callback alone gets the line.
        if (log_callback) {
            log_callback(line);
        } else if (runtime) {
            runtime->log.log_line("INFO", "module_manager: " + line);
        }
    } catch (...) {
        // A failing log sink never affects the operation.
    }
}

void ModuleManager::_log_exception(std::string_view context, std::exception_ptr error) {
    _log(fmt::format("{}: {}", context, error_text(error)));
    if (!runtime) return;
    try {
        runtime->log.log_error(fmt::format("module_manager: {}", context), error);
    } catch (...) {
        // Formatting the context may fail for want of memory; the operation goes on.
    }
}

void ModuleManager::_log_error(std::string_view context, const Error& error) {
    _log_exception(context, std::make_exception_ptr(std::runtime_error(error.message)));
}

void ModuleManager::_clear_session_log() {
    _session_log.clear();
}

platform::ProcessOptions ModuleManager::_subprocess_kwargs() {
    platform::ProcessOptions options;
    options.no_console = true;
    options.merge_stderr = true;
    return options;
}

std::string ModuleManager::_normalize_process_output(std::string_view bytes) {
    return platform::decode_utf8_lossy(bytes);
}

Result<std::string> read_version_output(const engine::ToolRunner& runner,
                                        const std::vector<std::string>& command,
                                        const std::string& purpose,
                                        std::chrono::milliseconds timeout, bool merge_stderr) {
    engine::ToolRequest request;
    request.command = command;
    request.purpose = purpose;
    request.timeout = timeout;
    request.options.no_console = true;
    request.options.merge_stderr = merge_stderr;
    auto run = runner.run(request);
    if (!run) return run.error();
    // A run that hit the limit still comes back as a result, so it is turned into an error here
    // and its partial output dropped. The text shows whole seconds, cut off: 1500 ms reads as 1 s.
    if (run->timed_out) {
        const std::string program = command.empty() ? std::string() : command.front();
        return make_error(
            "timeout",
            fmt::format("'{}' did not answer within {} s", program,
                        std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    }
    // Empty output is a success too; the caller must judge the text.
    return run->out;
}

const engine::ToolRunner& ModuleManager::tool_runner() const {
    // Static, because a reference to it is returned and must stay valid after the call.
    static const engine::DirectToolRunner direct;
    return runtime ? runtime->runner : direct;
}

Result<std::string> ModuleManager::_run_version_command(const std::vector<std::string>& command,
                                                        const std::string& purpose) {
    // Started directly, the tool's standard error is merged into what is read; the logged
    // runner keeps the two apart and only standard output counts.
    return read_version_output(tool_runner(), command, purpose, VERSION_RUN_TIMEOUT, !runtime);
}

std::shared_ptr<const ModuleRuntime> module_runtime_of(core::MediqorRuntime& rt) {
    // The logged runner lives as long as the seam that refers to it.
    // The runtime's logger as the managers write to it.
    struct LoggerLog final : core::RuntimeLog {
        explicit LoggerLog(core::DebugLogger& logger_arg) : logger(logger_arg) {}
        void log_line(std::string_view level, const std::string& line) noexcept override {
            logger.write(level, line);
        }
        void log_error(std::string_view context, std::exception_ptr error) noexcept override {
            logger.exception(context, error);
        }
        core::DebugLogger& logger;
    };
    // seam is built from logged and log, so both must be declared before it; they are then also
    // destroyed after it.
    struct Seam {
        explicit Seam(core::MediqorRuntime& rt)
            : logged(rt.subprocess), log(rt.logger), seam(logged, log) {}
        engine::LoggedToolRunner logged;
        LoggerLog log;
        ModuleRuntime seam;
    };
    auto owner = std::make_shared<Seam>(rt);
    // The pointer shows the inner seam but shares ownership of the whole Seam, so runner and log
    // live as long as a copy of it does. The logger is held by reference, so rt must outlive them.
    return std::shared_ptr<const ModuleRuntime>(owner, &owner->seam);
}

// exchange sets the flag and returns its former value in one step. Of two guards made at the same
// moment, one reads false and holds; the other reads true and does not.
UpdateCheckGuard::UpdateCheckGuard() : held_(!g_update_check_running.exchange(true)) {}

UpdateCheckGuard::~UpdateCheckGuard() {
    // A guard that did not get the flag leaves it alone; clearing it would admit another check
    // while the first still runs.
    if (held_) g_update_check_running.store(false);
}

fs::path ensure_default_module_sources(const fs::path& folder, const ToolEndpoints& endpoints) {
    fs::path path;
    try {
        const fs::path root = absolute_or(folder, core::get_runtime_dir());
        path = root / core::MODULE_SOURCES_FILE;
        std::error_code ec;
        // An existing file is left as it is, so edited sources survive the next start.
        if (fs::exists(path, ec)) return path;
        // Its constructor also creates the tools/ffmpeg folders under root.
        ModuleManager manager(root, {}, nullptr, {}, endpoints);
        (void)platform::write_file_atomically(path, dump(manager._default_module_sources(), false));
    } catch (...) {
        // The program starts without the file; every access then uses the built-in table.
    }
    return path;
}

Json read_meta_file(const fs::path& path) {
    try {
        // A missing, unreadable or non-object file gives the same empty object, so callers cannot
        // tell these cases apart.
        Json meta = read_tool_json(path);
        if (meta.is_object()) return meta;
    } catch (...) {
    }
    return Json::object();
}

Status write_meta_file(const fs::path& path, const Json& meta, bool escape_non_ascii) {
    return platform::write_file_atomically(path, dump(meta, escape_non_ascii));
}

std::string error_text(const std::exception_ptr& error) {
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error) return "unbekannter Fehler";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unbekannter Fehler";
}

}  // namespace mq::plugins

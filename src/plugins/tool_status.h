#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "plugins/module_manager.h"

namespace mq::core {
class ProtocolLog;
class TextSource;
}  // namespace mq::core

namespace mq::plugins {

// What a row of the module status report says about its tool; the window picks the colour.
enum class ModuleRowState {
    installed,         // resolved
    missing,           // not resolved
    update_available,  // a newer release exists
    current,           // confirmed current by a remote check
    planned,           // VLC, always
};

// One row of the module status report.
struct ModuleRow {
    std::optional<std::string> resolved;
    std::optional<std::string> version;
    bool installed = false;
    std::string text;
    ModuleRowState state = ModuleRowState::missing;
    // Found outside the tool folders (a distribution package): shown with its version, never
    // offered for download or update.
    bool system_managed = false;
    // How to get a missing tool where no download is configured for this platform.
    std::string hint;
};

struct ModuleStatusReport {
    std::vector<std::pair<std::string, ModuleRow>>
        rows;  // ffmpeg, ffprobe, vlc, mediainfo[, magika]
    std::string message;
    bool can_check_updates = false;
    bool can_install = false;
    bool can_update = false;
    std::string action = "none";
    std::string error_kind = "none";

    const ModuleRow* row(std::string_view name) const;
    ModuleRow* row(std::string_view name);
};

// The configured tool paths (settings keep the Windows names).
struct ToolPaths {
    std::string ffmpeg;
    std::string ffprobe;
    std::string mediainfo;
    std::string magika;
};

// Makes a fresh tool manager for one use. Throws when none can be made.
class ModuleManagerFactory {
public:
    virtual ~ModuleManagerFactory() = default;
    virtual ModuleManager make_manager() const = 0;
};

// The application's managers: built on the user data folder and the shared plug-in folder with
// the debug runtime; each line a manager logs goes to the protocol as "Modul-Manager: " followed
// by the line. `protocol` must outlive the managers made.
class ProtocolModuleManagers final : public ModuleManagerFactory {
public:
    ProtocolModuleManagers(std::filesystem::path user_data_dir,
                           std::filesystem::path shared_plugins_dir,
                           std::shared_ptr<const ModuleRuntime> runtime,
                           core::ProtocolLog& protocol,
                           ToolEndpoints endpoints = built_in_tool_endpoints());
    ModuleManager make_manager() const override;

private:
    std::filesystem::path user_data_dir_;
    std::filesystem::path shared_plugins_dir_;
    std::shared_ptr<const ModuleRuntime> runtime_;
    core::ProtocolLog& protocol_;
    ToolEndpoints endpoints_;
};

// What the tool status works with. The references must outlive the status.
struct ToolContext {
    std::filesystem::path user_data_dir;
    std::filesystem::path shared_plugins_dir;
    const core::TextSource& texts;
    const ModuleManagerFactory& managers;
    // The protocol log and the exceptions log.
    core::ProtocolLog& log;
    // The executable search path; the process's PATH when empty.
    std::optional<std::string> path_variable = std::nullopt;
};

// Executable resolution and the module status report of the application, with the version
// readers and switches the report uses.
class ToolStatus {
public:
    // Version queries go through `runner` (the application's: the debug runtime's logged
    // runner), which must outlive this object.
    ToolStatus(ToolContext context, const engine::ToolRunner& runner);

    std::optional<std::string> _resolve_executable(std::string_view configured) const;
    ModuleManager _get_module_manager() const;
    std::optional<std::string> _read_binary_version(const std::optional<std::string>& path,
                                                    std::string_view kind) const;
    std::optional<std::string> _read_mediainfo_version(
        const std::optional<std::string>& path) const;
    std::optional<std::string> _read_magika_version(const std::optional<std::string>& path) const;
    bool _is_magika_module_enabled() const;
    bool is_vc_redist_x64_installed() const;
    void _maybe_log_vcredist_hint() const;

    ModuleStatusReport inspect_modules(const ToolPaths& paths, bool remote_check = false) const;
    std::string _translate_manager_status_text(std::string_view sentence) const;

    // True when the resolved path lies outside the tool folders.
    bool is_system_managed(const std::string& resolved) const;

private:
    std::string tr(std::string_view key) const;
    Result<std::string> run_version(const engine::CommandLine& command,
                                    const std::string& purpose) const;
    ModuleRow make_row(const std::string& tool, const std::string& configured,
                       bool remote_check) const;
    void remote_view(ModuleStatusReport& report, bool incomplete) const;
    void apply_tool_update_status(ModuleStatusReport& report, const std::string& tool) const;
    bool missing_tools_installable(const ModuleStatusReport& report, bool magika_required) const;

    ToolContext context_;
    const engine::ToolRunner& runner_;
};

// Whether a missing tool makes the tool set incomplete: ffmpeg, ffprobe and mediainfo always;
// magika when it is enabled, and only on Windows, since no distribution package carries it here.
bool is_required_tool(std::string_view tool, bool magika_enabled);

// Whether a module's configured download sources fit this platform: the files they must hold
// carry its names (always on Windows).
bool sources_fit_platform(const Json& module_config);

}  // namespace mq::plugins

/*
 * Finds the external tools on disk, reads their versions and turns the findings into a report of
 * rows, a message and the actions offered to the user. inspect_modules drives it: each configured
 * path is resolved to an executable and made into a row, then either a local verdict is set or
 * remote_view asks the module manager about updates. The remote path checks FFmpeg first and the
 * auxiliary tools afterwards, because these claim the report's action only while it is still
 * "none". A last step withdraws the install offer where the configured downloads do not suit the
 * platform. Managers are created afresh from the context whenever one is needed.
 */
#include "plugins/tool_status.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdlib>

#include "core/protocol_log.h"
#include "core/text_source.h"
#include "core/texts.h"
#include "engine/string_util.h"
#include "platform/utf8_path.h"
#include "platform/vc_runtime.h"
#include "plugins/aux_tool_operations.h"
#include "plugins/ffmpeg_operations.h"
#include "plugins/tool_names.h"
#include "plugins/update_errors.h"

namespace fs = std::filesystem;

namespace mq::plugins {
namespace {

constexpr std::chrono::seconds kAppVersionTimeout{5};
constexpr const char* kToolFolders[] = {"ffmpeg", "mediainfo", "magika", "vlc"};
constexpr std::string_view kToolCommands[] = {"ffmpeg", "ffprobe", "mediainfo", "magika"};

#ifdef _WIN32
constexpr bool kWindows = true;
constexpr char kPathSeparator = ';';
#else
constexpr bool kWindows = false;
constexpr char kPathSeparator = ':';
#endif

// Compares whole path components after resolving links, so "/data/plugins2" does not count as
// inside "/data/plugins" although the text begins alike. The folder itself counts as inside. A
// path that cannot be resolved counts as outside.
bool is_within(const fs::path& path, const fs::path& folder) {
    std::error_code ec;
    fs::path base = fs::weakly_canonical(folder, ec);
    if (ec || base.empty()) return false;
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto [end, unused] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    return end == base.end();
}

// The candidates for one location: outside Windows the platform's file name first.
std::vector<fs::path> with_platform_name(const fs::path& candidate) {
    std::vector<fs::path> out;
    // Outside Windows "MediaInfo.exe" yields two candidates, "mediainfo" and then "MediaInfo.exe".
    // On Windows the mapping changes nothing and one candidate remains.
    std::string mapped = platform_file_name(platform::path_to_utf8(candidate.filename()));
    if (mapped != platform::path_to_utf8(candidate.filename()))
        out.push_back(candidate.parent_path() / platform::path_from_utf8(mapped));
    out.push_back(candidate);
    return out;
}

// Windows has no execute bits to test, so a regular file is enough there. Elsewhere one execute
// bit for owner, group or others suffices; whether the current user may run the file is not
// examined.
bool executable_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    if (kWindows) return true;
    auto perms = fs::status(path, ec).permissions();
    return (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
           fs::perms::none;
}

// ffprobe comes with the ffmpeg module and has no configuration of its own. Any name not listed
// falls through to "magika", so pass only the four tool names.
const char* module_of(const std::string& tool) {
    if (tool == "ffmpeg" || tool == "ffprobe") return "ffmpeg";
    return tool == "mediainfo" ? "mediainfo" : "magika";
}

}  // namespace

// Download sources fit this platform when the files they must contain carry its names.
bool sources_fit_platform(const Json& config) {
    if (kWindows) return true;
    auto it = config.find("required_binaries");
    // Without a list of required files nothing shows that the download suits this platform, so a
    // missing, empty or malformed list counts as unfit. One ".exe" name in any letter case is
    // enough to reject the sources.
    if (it == config.end() || !it->is_array() || it->empty()) return false;
    for (const auto& name : *it) {
        if (!name.is_string()) return false;
        std::string lowered = lower_utf8(name.get<std::string>());
        if (lowered.size() >= 4 && lowered.compare(lowered.size() - 4, 4, ".exe") == 0)
            return false;
    }
    return true;
}

bool is_required_tool(std::string_view tool, bool magika_enabled) {
    if (tool == "magika") return magika_enabled && kWindows;
    return tool == "ffmpeg" || tool == "ffprobe" || tool == "mediainfo";
}

ProtocolModuleManagers::ProtocolModuleManagers(fs::path user_data_dir, fs::path shared_plugins_dir,
                                               std::shared_ptr<const ModuleRuntime> runtime,
                                               core::ProtocolLog& protocol, ToolEndpoints endpoints)
    : user_data_dir_(std::move(user_data_dir)),
      shared_plugins_dir_(std::move(shared_plugins_dir)),
      runtime_(std::move(runtime)),
      protocol_(protocol),
      endpoints_(std::move(endpoints)) {}

ModuleManager ProtocolModuleManagers::make_manager() const {
    // The log callback captures the log's address and not this object, so a manager may outlive
    // its factory but must not outlive the protocol log.
    core::ProtocolLog* protocol = &protocol_;
    return ModuleManager(
        user_data_dir_, shared_plugins_dir_, runtime_,
        [protocol](const std::string& line) { protocol->log("Modul-Manager: " + line); },
        endpoints_);
}

// Gives null for a tool without a row. That is a normal case for "magika", whose row exists only
// while its module is enabled, so test the pointer unless the row is known to have been added.
const ModuleRow* ModuleStatusReport::row(std::string_view name) const {
    for (const auto& [tool, row] : rows)
        if (tool == name) return &row;
    return nullptr;
}

ModuleRow* ModuleStatusReport::row(std::string_view name) {
    for (auto& [tool, row] : rows)
        if (tool == name) return &row;
    return nullptr;
}

ToolStatus::ToolStatus(ToolContext context, const engine::ToolRunner& runner)
    : context_(std::move(context)), runner_(runner) {}

std::string ToolStatus::tr(std::string_view key) const {
    return context_.texts.tr(key);
}

// Tries fixed locations first and the search path last; the first hit wins, so the order of the
// candidates is the order of preference. An empty setting gives no result instead of a search for
// a default name.
std::optional<std::string> ToolStatus::_resolve_executable(std::string_view configured) const {
    std::string value = engine::trimmed(configured);
    if (value.empty()) return std::nullopt;
    const fs::path as_path = platform::path_from_utf8(value);
    std::string file_name = platform::path_to_utf8(as_path.filename());
    std::vector<fs::path> candidates;
    // A relative value is never taken against the current folder, where a planted program
    // would run; only the user data folder and the tool folders count.
    if (as_path.is_absolute()) candidates.push_back(as_path);
    // For an absolute value the join yields that same path again on POSIX systems, which only
    // repeats a failed lookup.
    candidates.push_back(context_.user_data_dir / as_path);
    // Only the file name is used here, so "tools/ffmpeg/ffmpeg.exe" is also found as
    // "ffmpeg/ffmpeg.exe" in the shared plug-in folder. The shared folders come before those under
    // the user data folder.
    for (const char* folder : kToolFolders)
        candidates.push_back(context_.shared_plugins_dir / folder /
                             platform::path_from_utf8(file_name));
    for (const char* folder : kToolFolders)
        candidates.push_back(context_.user_data_dir / "tools" / folder /
                             platform::path_from_utf8(file_name));
    candidates.push_back(context_.user_data_dir / platform::path_from_utf8(value).make_preferred());
    for (const auto& candidate : candidates) {
        for (const auto& path : with_platform_name(candidate)) {
            std::error_code ec;
            if (!fs::exists(path, ec) || ec) continue;
            // Links are resolved so that the reported path is the real file. A candidate that
            // cannot be resolved is passed over and the search goes on.
            fs::path resolved = fs::canonical(path, ec);
            if (!ec) return platform::path_to_utf8(resolved);
        }
    }
    std::string command = platform_file_name(value);
    if (as_path.has_parent_path()) {
        // Settings name the tools by their Windows paths ("tools/ffmpeg/ffmpeg.exe"); outside
        // Windows such a tool is also looked for as the distribution's command.
        command = platform_file_name(file_name);
        // On Windows a value with a folder part ends here and never reaches the search path.
        // Elsewhere "tools/ffmpeg/ffmpeg.exe" has become "ffmpeg", a known command, and goes on,
        // while "/opt/other/program" stops.
        if (kWindows || std::find(std::begin(kToolCommands), std::end(kToolCommands), command) ==
                            std::end(kToolCommands))
            return std::nullopt;
    }
    // A path variable in the context replaces the one from the environment, even when it is empty.
    // An unset PATH becomes an empty string, whose single empty entry is skipped below.
    std::string search = context_.path_variable ? *context_.path_variable
                                                : (std::getenv("PATH") ? std::getenv("PATH") : "");
    std::vector<std::string> names{command};
#ifdef _WIN32
    const char* extensions = std::getenv("PATHEXT");
    std::string exts = extensions ? extensions : ".COM;.EXE;.BAT;.CMD";
    for (size_t start = 0; start <= exts.size();) {
        size_t end = exts.find(';', start);
        if (end == std::string::npos) end = exts.size();
        // The bare name stays first in the list and each extension is appended to the value, so
        // "ffmpeg" is followed by "ffmpeg.COM" and "ffmpeg.EXE" under the default list. Empty
        // entries between semicolons add nothing.
        if (end > start) names.push_back(value + exts.substr(start, end - start));
        start = end + 1;
    }
#endif
    // The "<=" belongs with the "end + 1" step. For "/usr/bin:/bin", 13 characters long, the
    // entries start at 0 and 9; the last one ends at 13, start becomes 14 and the loop stops.
    for (size_t start = 0; start <= search.size();) {
        size_t end = search.find(kPathSeparator, start);
        if (end == std::string::npos) end = search.size();
        std::string folder = search.substr(start, end - start);
        start = end + 1;
        // Relative entries ("", ".") would search the current folder again.
        const fs::path folder_path = platform::path_from_utf8(folder);
        if (folder.empty() || !folder_path.is_absolute()) continue;
        // All names are tried in one folder before the next folder, so an earlier folder wins over
        // an earlier extension.
        for (const auto& name : names)
            if (executable_file(folder_path / platform::path_from_utf8(name)))
                return platform::path_to_utf8(folder_path / platform::path_from_utf8(name));
    }
    return std::nullopt;
}

// Outside Windows a tool found in neither tool folder is taken as belonging to the system. The
// update checks leave such tools alone, so this answer decides whether a row can ever show an
// available update.
bool ToolStatus::is_system_managed(const std::string& resolved) const {
    if (kWindows) return false;
    return !is_within(resolved, context_.shared_plugins_dir) &&
           !is_within(resolved, context_.user_data_dir / "tools");
}

ModuleManager ToolStatus::_get_module_manager() const {
    return context_.managers.make_manager();
}

Result<std::string> ToolStatus::run_version(const engine::CommandLine& command,
                                            const std::string& purpose) const {
    return read_version_output(runner_, command, purpose, kAppVersionTimeout, false);
}

std::optional<std::string> ToolStatus::_read_binary_version(const std::optional<std::string>& path,
                                                            std::string_view kind) const {
    if (!path) return std::nullopt;
    try {
        // A failed run is thrown as a ToolError just to reach the handler below, so it is logged
        // in the same way as any other exception. Output without a version is no error: it gives
        // no value and no log entry.
        auto output = run_version(engine::ffmpeg_version_command(*path),
                                  fmt::format("binary_version.{}", kind));
        if (!output) throw ToolError(output.error().message);
        std::string first = output->substr(0, output->find_first_of("\r\n"));
        RE2 pattern(fmt::format("(?i){} version\\s+(\\S+)", RE2::QuoteMeta(std::string(kind))));
        std::string version;
        if (RE2::PartialMatch(first, pattern, &version)) return version;
    } catch (...) {
        context_.log.log_exception_to_files(
            fmt::format("Fehler beim Lesen der Version von {}", kind), std::current_exception());
    }
    return std::nullopt;
}

std::optional<std::string> ToolStatus::_read_mediainfo_version(
    const std::optional<std::string>& path) const {
    if (!path) return std::nullopt;
    // Unlike _read_binary_version, a failed run is not logged here; the row simply stays without a
    // version.
    auto output = run_version(engine::mediainfo_version_command(*path), "mediainfo.version");
    return output ? find_mediainfo_version(*output) : std::nullopt;
}

std::optional<std::string> ToolStatus::_read_magika_version(
    const std::optional<std::string>& path) const {
    if (!path) return std::nullopt;
    auto output = run_version(engine::magika_version_command(*path), "magika.version");
    return output ? find_magika_version(*output) : std::nullopt;
}

// A missing key or an exception while reading the configuration counts as disabled.
// inspect_modules then adds no Magika row and does not ask for the tool.
bool ToolStatus::_is_magika_module_enabled() const {
    try {
        ModuleManager manager = _get_module_manager();
        Json config = manager._get_module_config("magika");
        auto it = config.find("enabled");
        return it != config.end() && *it == true;
    } catch (...) {
        return false;
    }
}

bool ToolStatus::is_vc_redist_x64_installed() const {
    // Without an answer (no access, or no such registry on this platform) no warning follows.
    return platform::vc_redist_x64_registered().value_or(true);
}

void ToolStatus::_maybe_log_vcredist_hint() const {
    try {
        if (is_vc_redist_x64_installed()) return;
        std::error_code ec;
        // A runtime library lying beside Magika makes the system-wide installation unnecessary, so
        // no hint is logged. Exceptions are swallowed because the hint must not disturb the
        // caller.
        if (fs::exists(context_.shared_plugins_dir / "magika" / "vcruntime140.dll", ec)) return;
        context_.log.log(tr("magika_runtime_missing"));
    } catch (...) {
    }
}

// The manager's German sentences serve as lookup keys, so a changed wording there needs the same
// change in this table. Surrounding blanks are ignored, but the rest must match exactly. An
// unknown sentence is returned as it came and is shown untranslated.
std::string ToolStatus::_translate_manager_status_text(std::string_view sentence) const {
    static const std::pair<const char*, const char*> table[] = {
        {"Plug-ins fehlen", "status_modules_missing"},
        {"Plug-ins unvollständig", "status_modules_incomplete"},
        {"Plug-ins sind aktuell", "status_modules_current"},
        {"Plug-ins sind installiert", "status_modules_installed"},
        {"Update verfügbar", "status_update_available"},
        {"Update empfohlen", "status_update_available"},
        {"Updateprüfung derzeit nicht möglich. Netzwerkverbindung oder Gegenstelle prüfen.",
         "module_source_unreachable_short"},
    };
    std::string trimmed = engine::trimmed(sentence);
    for (const auto& [text, key] : table)
        if (trimmed == text) return tr(key);
    return std::string(sentence);
}

ModuleRow ToolStatus::make_row(const std::string& tool, const std::string& configured,
                               bool remote_check) const {
    ModuleRow row;
    row.resolved = _resolve_executable(configured);
    row.installed = row.resolved.has_value();
    // Reading a version starts the tool as a process, so a purely local inspection leaves the
    // version empty.
    if (row.resolved && remote_check) {
        if (tool == "mediainfo")
            row.version = _read_mediainfo_version(row.resolved);
        else if (tool == "magika")
            row.version = _read_magika_version(row.resolved);
        else
            row.version = _read_binary_version(row.resolved, tool);
    }
    row.text = tr(row.installed ? "module_installed" : "not_installed");
    row.state = row.installed ? ModuleRowState::installed : ModuleRowState::missing;
    if (row.resolved) row.system_managed = is_system_managed(*row.resolved);
    // The package hint is given only where a distribution can supply the tool. ffmpeg and ffprobe
    // both name the "ffmpeg" package. If the placeholder cannot be filled, the raw text is used
    // rather than no hint.
    if (!row.installed && !kWindows) {
        std::string key =
            tool == "magika" ? "module_magika_install_hint" : "module_install_package_hint";
        std::string package = tool == "mediainfo" ? "mediainfo" : "ffmpeg";
        std::string text = tr(key);
        row.hint = core::fill_placeholders(text, {{"package", package}}).value_or(text);
    }
    return row;
}

// Looks only at tools that are missing, since the sources of an installed one do not matter. A
// single missing tool with unfit sources makes the answer false.
bool ToolStatus::missing_tools_installable(const ModuleStatusReport& report,
                                           bool magika_required) const {
    if (kWindows) return true;
    try {
        ModuleManager manager = _get_module_manager();
        for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo", "magika"}) {
            const ModuleRow* row = report.row(tool);
            if (!row || row->installed) continue;
            if (std::string(tool) == "magika" && !magika_required) continue;
            if (!sources_fit_platform(manager._get_module_config(module_of(tool)))) return false;
        }
    } catch (...) {
        // If the configuration cannot be read, the answer leaves the offer already in the report
        // as it is.
        return true;
    }
    return true;
}

ModuleStatusReport ToolStatus::inspect_modules(const ToolPaths& paths, bool remote_check) const {
    ModuleStatusReport report;
    report.rows.emplace_back("ffmpeg", make_row("ffmpeg", paths.ffmpeg, remote_check));
    report.rows.emplace_back("ffprobe", make_row("ffprobe", paths.ffprobe, remote_check));
    ModuleRow vlc;
    // The VLC row is a fixed announcement: no path is looked up, and it has no part in the
    // incomplete test below.
    vlc.text = tr("planned_component");
    vlc.state = ModuleRowState::planned;
    report.rows.emplace_back("vlc", vlc);
    report.rows.emplace_back("mediainfo", make_row("mediainfo", paths.mediainfo, remote_check));
    bool magika_enabled = _is_magika_module_enabled();
    if (magika_enabled)
        report.rows.emplace_back("magika", make_row("magika", paths.magika, remote_check));
    // Magika has no distribution package here, so outside Windows it stays optional.
    bool magika_required = magika_enabled && kWindows;

    bool incomplete = false;
    for (const char* tool : {"ffmpeg", "ffprobe", "mediainfo"})
        incomplete |= !report.row(tool)->installed;
    if (magika_required) incomplete |= !report.row("magika")->installed;

    if (!remote_check) {
        report.message =
            tr(incomplete ? "external_modules_missing_ready" : "settings_local_component_check");
        // The local view offers one step at a time: installing while something is missing, and an
        // update check once everything required is there.
        report.can_check_updates = !incomplete;
        report.can_install = incomplete;
        report.action = incomplete ? "download" : "none";
    } else {
        remote_view(report, incomplete);
    }
    // This comes after both views because it overrides the install offer and message that either
    // of them set. An "update" action is kept; only "download" is withdrawn.
    if (incomplete && !missing_tools_installable(report, magika_required)) {
        // No download is configured for this platform: the distribution's packages fill the gap.
        report.can_install = false;
        if (report.action == "download") report.action = "none";
        report.message = tr("modules_missing_install_packages");
    }
    return report;
}

// Expects the ffmpeg and ffprobe rows to exist and all rows to have been added, since it keeps
// references to them while it fills in the report.
void ToolStatus::remote_view(ModuleStatusReport& report, bool incomplete) const {
    report.message = tr("settings_remote_check_finished");
    report.action = "none";
    ModuleRow& ffmpeg = *report.row("ffmpeg");
    ModuleRow& ffprobe = *report.row("ffprobe");
    // The two programs come from one module, so a single system-managed one is enough to skip the
    // FFmpeg check. A missing program is not marked as system-managed by make_row, so the check
    // still runs for it.
    bool ffmpeg_ours = !ffmpeg.system_managed && !ffprobe.system_managed;
    if (ffmpeg_ours) {
        std::string status_text;
        try {
            ModuleManager manager = _get_module_manager();
            UpdateCheckResult check = FfmpegOperations(manager).check_for_updates(true);
            // A skipped check says nothing about versions, so the rows keep what make_row gave
            // them and the auxiliary tools are not queried either. Checking stays possible, even
            // with tools missing, so that the user can try again.
            if (check.check_skipped) {
                report.message = tr("update_check_running");
                report.can_check_updates = true;
                report.can_install = incomplete;
                report.can_update = false;
                return;
            }
            status_text = engine::trimmed(check.status_text);
            std::string action = lower_utf8(engine::trimmed(check.action));
            report.action = action.empty() ? "none" : action;
            std::string remote_error = engine::trimmed(check.remote_error.value_or(""));
            if (!remote_error.empty()) {
                report.error_kind = _classify_update_error_text(remote_error);
                report.message = tr(update_error_text_keys(remote_error).first);
                // Resetting the action sends a remote error into the last branch below, whatever
                // action the manager proposed. The message set here survives because that branch
                // replaces it only when no error kind and no status text are present.
                report.action = "none";
                report.can_install = incomplete;
                report.can_update = false;
            } else if (!status_text.empty()) {
                report.message = _translate_manager_status_text(status_text);
            }
            if (report.action == "download") {
                report.can_install = true;
                report.can_update = false;
                if (status_text.empty()) report.message = tr("status_modules_missing");
                // Only missing programs are touched; an installed one keeps its text and state.
                for (ModuleRow* row : {&ffmpeg, &ffprobe})
                    if (!row->installed) {
                        row->text = tr("not_installed");
                        row->state = ModuleRowState::missing;
                    }
            } else if (report.action == "update") {
                report.can_install = false;
                report.can_update = true;
                if (status_text.empty()) report.message = tr("update_available");
                // The rows may differ: with ffmpeg present and ffprobe missing, the first shows an
                // available update and the second stays missing. The update offer is then
                // withdrawn at the end of this method.
                for (ModuleRow* row : {&ffmpeg, &ffprobe}) {
                    row->text = tr(row->installed ? "update_available" : "not_installed");
                    row->state =
                        row->installed ? ModuleRowState::update_available : ModuleRowState::missing;
                }
            } else {
                report.can_install = incomplete;
                report.can_update = false;
                // True when neither the manager nor an error has supplied a message, so a general
                // one may be set without hiding something more specific.
                bool quiet = status_text.empty() && report.error_kind == "none";
                if (!incomplete) {
                    if (quiet) report.message = tr("modules_current");
                    for (ModuleRow* row : {&ffmpeg, &ffprobe})
                        if (row->installed) {
                            row->text = tr("module_current");
                            row->state = ModuleRowState::current;
                        }
                } else if (quiet) {
                    report.message = tr("ff_modules_incomplete");
                }
            }
        } catch (...) {
            std::string text = error_text(std::current_exception());
            context_.log.log_exception_to_files("Fehler in inspect_modules",
                                                std::current_exception());
            // The exception becomes part of the report instead of reaching the caller. The error
            // kind also stops the auxiliary checks below. With tools missing, installing is still
            // offered, because a failed update check does not rule out a download.
            report.error_kind = _classify_update_error_text(text);
            if (incomplete) {
                report.message = tr("ff_modules_incomplete");
                report.can_install = true;
            } else {
                report.message = tr(update_error_text_keys(text).first);
                report.can_install = false;
            }
            report.can_update = false;
        }
    } else {
        report.can_install = incomplete;
        if (incomplete) report.message = tr("ff_modules_incomplete");
    }
    // The auxiliary checks follow the FFmpeg check because they depend on its action and error
    // kind. MediaInfo goes first, so it claims a free action before Magika.
    apply_tool_update_status(report, "mediainfo");
    if (report.row("magika")) apply_tool_update_status(report, "magika");
    report.can_check_updates = !incomplete;
    // An incomplete set must be completed before it is updated, so this overrides the update offer
    // from any of the steps above.
    if (incomplete) report.can_update = false;
}

void ToolStatus::apply_tool_update_status(ModuleStatusReport& report,
                                          const std::string& tool) const {
    ModuleRow* row = report.row(tool);
    // Missing and system-managed tools are left out. An earlier error also ends the attempt, so
    // the report keeps its first failure and no further check is made.
    if (!row || !row->resolved || row->system_managed || report.error_kind != "none") return;
    try {
        ModuleManager manager = _get_module_manager();
        AuxToolOperations ops(manager);
        ToolUpdateStatus status = tool == "mediainfo" ? ops.check_mediainfo_update_status()
                                                      : ops.check_magika_update_status();
        // A failed check is dropped without a message: the row goes on showing the tool as
        // installed, and the exception handler below has the same effect.
        if (status.error) return;
        if (status.update_available) {
            row->text = tr("update_available");
            row->state = ModuleRowState::update_available;
            // An action already chosen for FFmpeg takes precedence. If it is "download" or
            // "update", only this tool's row shows the update and the offers stay unchanged.
            if (report.action == "none") {
                report.action = "update";
                report.can_update = true;
                report.can_install = false;
            }
        } else {
            row->text = tr("module_current");
            row->state = ModuleRowState::current;
        }
    } catch (...) {
    }
}

}  // namespace mq::plugins

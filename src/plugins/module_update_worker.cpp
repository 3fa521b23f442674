/*
 * Runs one update pass over the external tools: FFmpeg first, then MediaInfo, and Magika when the
 * request enables it. Each step takes a module manager from the tool status, leaves a
 * system-managed tool alone, checks that the configured sources fit the platform and only then
 * installs. A step catches what its own work throws, so one failed tool does not keep the next
 * from its turn; the returned outcome comes from the FFmpeg step alone. The helpers for the bar
 * and the status text are independent of that pass.
 */
#include "plugins/module_update_worker.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <utility>

#include "core/constants.h"
#include "core/texts.h"
#include "plugins/aux_tool_operations.h"
#include "plugins/ffmpeg_operations.h"
#include "plugins/update_errors.h"

namespace mq::plugins {
namespace {

// The values rise in the order listed. File validation sits at 42, just above the 40 at which
// update_download_bar_value ends, so the bar does not jump back when a full download gives way to
// the checks.
constexpr std::array<std::pair<std::string_view, int>, 7> kBarValues{{
    {"update_stage_download_modules", 10},
    {"update_prepare_download", 14},
    {"update_validate_files", 42},
    {"update_extract_archive", 68},
    {"update_create_backup", 78},
    {"update_validate_runtime_files", 90},
    {"update_stage_completed", 96},
}};

// Call it only from a catch block: elsewhere std::current_exception() is null and the hook would
// get no error. An unset hook is skipped, since calling an empty std::function throws.
void log_error(const ModuleUpdateHooks& hooks, const std::string& context) {
    if (hooks.log_exception) hooks.log_exception(context, std::current_exception());
}

std::string package_hint(const core::Texts& texts, const std::string& package) {
    std::string text = texts.tr("module_install_package_hint");
    return core::fill_placeholders(text, {{"package", package}}).value_or(text);
}

// An unresolved tool counts as not system-managed, so a path for which this returned true may be
// dereferenced.
bool system_managed(const ToolStatus& status, const std::optional<std::string>& resolved) {
    return resolved && status.is_system_managed(*resolved);
}

// Where no download of this platform is configured, the distribution's packages fill the gap.
std::string packages_message(const ToolStatus& status, const core::Texts& texts,
                             const ToolPaths& paths) {
    std::string message = texts.tr("modules_missing_install_packages");
    // One hint covers both programs, as ffmpeg and ffprobe come from the same package.
    if (!status._resolve_executable(paths.ffmpeg) || !status._resolve_executable(paths.ffprobe))
        message += "\n" + package_hint(texts, "ffmpeg");
    if (!status._resolve_executable(paths.mediainfo))
        message += "\n" + package_hint(texts, "mediainfo");
    return message;
}

ModuleUpdateOutcome ffmpeg_step(const ToolStatus& status, const core::Texts& texts,
                                const ModuleUpdateRequest& request,
                                const ModuleUpdateHooks& hooks) {
    try {
        const auto ffmpeg = status._resolve_executable(request.paths.ffmpeg);
        const auto ffprobe = status._resolve_executable(request.paths.ffprobe);
        ModuleManager manager = status._get_module_manager();
        // Both programs must resolve, but one of them being system-managed is enough to skip. With
        // a system ffmpeg and no ffprobe the step goes on towards an install.
        if (ffmpeg && ffprobe &&
            (system_managed(status, ffmpeg) || system_managed(status, ffprobe))) {
            manager._log("FFmpeg wird vom System verwaltet: " + *ffmpeg +
                         " – keine Installation im Plug-in-Ordner.");
            return {true, texts.tr("update_system_managed_skipped")};
        }
        if (!sources_fit_platform(manager._get_module_config("ffmpeg"))) {
            manager._log("Keine FFmpeg-Quelle für diese Plattform konfiguriert – kein Download.");
            return {false, packages_message(status, texts, request.paths)};
        }
        InstallResult result = FfmpegOperations(manager).perform_update(request.progress);
        if (result.ok()) return {true, texts.tr("update_download_complete")};
        const std::string error = result.error.value_or(texts.tr("update_failed"));
        return {false, _friendly_update_error_message(texts, error)};
    } catch (...) {
        log_error(hooks, "Fehler im Update-Worker");
        return {false, _friendly_update_error_message(texts, error_text(std::current_exception()))};
    }
}

struct AuxStep {
    const char* module;
    const char* failure_context;
    std::string configured;
    std::string_view default_path;
};

void aux_step(const ToolStatus& status, const AuxStep& step, const ModuleUpdateHooks& hooks) {
    try {
        ModuleManager manager = status._get_module_manager();
        AuxToolOperations aux(manager);
        const bool mediainfo = std::string_view(step.module) == "mediainfo";
        const auto resolved = status._resolve_executable(step.configured);
        if (system_managed(status, resolved)) {
            manager._log(std::string(step.module) + " wird vom System verwaltet: " + *resolved +
                         " – keine Installation im Plug-in-Ordner.");
            return;
        }
        // From here on the path reported by the aux operations decides, not the configured one
        // resolved above.
        const auto path = mediainfo ? aux.get_mediainfo_path() : aux.get_magika_path();
        std::error_code ec;
        // With an error code exists() returns false instead of throwing, so a path that cannot be
        // queried counts as missing and leads towards an install.
        bool needed = !std::filesystem::exists(path, ec);
        if (!needed) {
            try {
                needed = (mediainfo ? aux.check_mediainfo_update_status()
                                    : aux.check_magika_update_status())
                             .update_available;
            } catch (...) {
                // The tool is present, so a failed update check keeps it rather than starting a
                // download.
                needed = false;
            }
        }
        if (!needed) return;
        if (!sources_fit_platform(manager._get_module_config(step.module))) {
            manager._log(std::string("Keine Quelle für ") + step.module +
                         " auf dieser Plattform konfiguriert – kein Download.");
            return;
        }
        InstallResult result =
            mediainfo ? aux.perform_mediainfo_install() : aux.perform_magika_install();
        // The setting changes only after a successful install, so a failed one leaves the user's
        // path as it was.
        if (result.ok() && hooks.set_tool_path)
            hooks.set_tool_path(step.module, std::string(step.default_path));
    } catch (...) {
        log_error(hooks, step.failure_context);
    }
}

}  // namespace

std::optional<int> update_status_bar_value(std::string_view key) {
    for (const auto& [name, value] : kBarValues)
        if (name == key) return value;
    return std::nullopt;
}

int update_download_bar_value(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 10;
    // For example, 50 of 200 bytes is a share of 0.25, which times 30 gives 7.5; the cast cuts it
    // to 7 and the bar stands at 17. The clamp holds it at 40 when more arrives than was
    // announced.
    const double share = double(received) / double(total) * 30.0;
    return 10 + static_cast<int>(std::min(std::max(share, 0.0), 30.0));
}

std::string _translate_status_key(const core::Texts& texts, std::string_view key) {
    if (key.empty()) return texts.tr("update_dialog_status_running");
    std::string text = texts.tr(key);
    // A text equal to its key is taken to mean that no translation was found.
    if (text != key) return text;
    const auto& catalogs = core::FALLBACK_STRINGS();
    // The built-in strings are tried in the current language first, then in German, before the
    // general "running" text is used.
    for (const std::string& language : {texts.language(), std::string("de")}) {
        auto catalog = catalogs.find(language);
        if (catalog == catalogs.end()) continue;
        auto it = catalog->second.find(std::string(key));
        if (it != catalog->second.end()) return it->second;
    }
    return texts.tr("update_dialog_status_running");
}

ModuleUpdateOutcome run_module_update_worker(const ToolStatus& status, const core::Texts& texts,
                                             const ModuleUpdateRequest& request,
                                             const ModuleUpdateHooks& hooks) {
    ModuleUpdateOutcome outcome = ffmpeg_step(status, texts, request, hooks);
    aux_step(status,
             {"mediainfo", "Fehler beim MediaInfo-Install im Update-Worker",
              request.paths.mediainfo, core::DEFAULT_MEDIAINFO},
             hooks);
    if (request.magika_enabled)
        aux_step(status,
                 {"magika", "Fehler beim Magika-Install im Update-Worker", request.paths.magika,
                  core::DEFAULT_MAGIKA},
                 hooks);
    return outcome;
}

}  // namespace mq::plugins

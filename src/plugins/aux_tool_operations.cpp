/*
 * Runs both tool installs through one pipeline: the perform functions fill an InstallPlan from
 * configured fallbacks and, when it can be fetched, a release description, and install() carries
 * that plan out for either tool. Download and unpacking happen in a temporary folder and the trial
 * run in a stage folder, so an install's new files reach the live tool folder only through
 * swap_in. Failures on that path are thrown and become an error result in a single catch. The
 * release tag saved with an install is what the update checks later compare with the remote tag.
 * Configuration, paths and logging come from the shared ModuleManager, which must outlive this
 * object.
 */
#include "plugins/aux_tool_operations.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <sstream>

#include "core/folders.h"
#include "engine/string_util.h"
#include "platform/utf8_path.h"
#include "plugins/install_support.h"
#include "plugins/tool_names.h"
#include "plugins/zip_archive.h"

namespace fs = std::filesystem;

namespace mq::plugins {
namespace {

// The pattern needs exactly one capture group, which becomes the result. Searching line by line
// means the earliest line with a match wins, wherever in the line the match sits.
std::optional<std::string> first_match(const std::string& output, const RE2& pattern) {
    std::istringstream lines(output);
    std::string line, found;
    while (std::getline(lines, line))
        if (RE2::PartialMatch(line, pattern, &found)) return found;
    return std::nullopt;
}

std::string config_text(const Json& config, const char* key) {
    return optional_text(config, key).value_or("");
}

// Only a JSON false switches the check off. A missing key, null or the text "false" all leave it
// on.
bool verify_enabled(const Json& config) {
    auto it = config.find("verify_download");
    return it == config.end() || *it != false;
}

Json text_or_null(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Tests for inequality, not for order: local "v2" against remote "v1" also counts as different. A
// tag that is missing or blank after trimming gives false, so a tool without a recorded tag is not
// reported as outdated.
bool tags_differ(const std::optional<std::string>& local,
                 const std::optional<std::string>& remote) {
    if (!local || !remote) return false;
    std::string a = engine::trimmed(*local), b = engine::trimmed(*remote);
    return !a.empty() && !b.empty() && a != b;
}

// Moves the validated stage into the tool folder's place; the old folder waits in the swap
// folder until the stage is there and goes back when that rename fails.
void swap_in(const fs::path& stage, const fs::path& tool_dir, const fs::path& swap) {
    std::error_code ec;
    // The swap name has to be free before the tool folder can be renamed to it. Whatever lies
    // there is deleted, which is why install() settles a leftover swap folder long before this
    // point.
    fs::remove_all(swap, ec);
    // On a first install there is no tool folder and this step is skipped. If the rename throws,
    // the old folder is still in its place and nothing needs rolling back.
    if (fs::exists(tool_dir, ec)) fs::rename(tool_dir, swap);
    try {
        fs::rename(stage, tool_dir);
    } catch (...) {
        // The error_code form keeps a failing rollback from throwing, so the rethrow below still
        // delivers the reason why the stage could not be moved.
        if (fs::exists(swap, ec)) fs::rename(swap, tool_dir, ec);
        throw;
    }
    // The new tool is already in place, so failing to delete the old folder does not fail the
    // install.
    fs::remove_all(swap, ec);
}

}  // namespace

// Everything install() needs to know about one tool. The perform functions preset url and
// archive_name from configuration and constants, and take_release then overwrites them where the
// release has something better.
struct AuxToolOperations::InstallPlan {
    std::string module;
    std::string label;  // "MediaInfo" or "Magika"
    fs::path tool_dir;
    std::string file_name;
    std::string temp_prefix;
    bool whole_folder = false;
    Json config;
    std::string url;
    std::string archive_name;
    std::optional<std::string> tag;
    std::optional<std::string> published;
    std::string digest;

    // The first asset matching the pattern supplies address and name.
    void take_release(const Json& release, const std::string& pattern) {
        // Tag and date are taken before the assets are searched. If no asset matches, they
        // describe the release while url and archive_name keep their presets and digest stays
        // empty.
        tag = optional_text(release, "tag_name");
        published = optional_text(release, "published_at");
        auto assets = release.find("assets");
        if (assets == release.end() || !assets->is_array()) return;
        for (const auto& asset : *assets) {
            auto name = optional_text(asset, "name");
            if (!name || !wildcard_match(pattern, *name)) continue;
            std::string address = optional_text(asset, "browser_download_url").value_or("");
            if (!address.empty()) url = address;
            if (!name->empty()) archive_name = *name;
            digest = asset_digest(asset);
            return;
        }
    }
};

AuxToolOperations::AuxToolOperations(ModuleManager& manager) : manager_(manager) {}

// The log callback captures the manager and not this object, so the returned value may outlive the
// AuxToolOperations but not the manager.
ToolDownloads AuxToolOperations::downloads() const {
    ModuleManager& m = manager_;
    return ToolDownloads(m.endpoints, ToolLog{[&m](const std::string& line) { m._log(line); }, {}});
}

fs::path AuxToolOperations::get_mediainfo_tools_dir() const {
    return manager_.plugins_dir / "mediainfo";
}
fs::path AuxToolOperations::get_mediainfo_path() const {
    return get_mediainfo_tools_dir() / tool_file_name("mediainfo");
}
fs::path AuxToolOperations::get_magika_tools_dir() const {
    return manager_.plugins_dir / "magika";
}
fs::path AuxToolOperations::get_magika_path() const {
    return get_magika_tools_dir() / tool_file_name("magika");
}

// The match is unanchored and stops after two number groups, so "v24.06" gives "24.06" and
// "v24.11.1" gives "24.11". The static pattern is compiled once, on first use.
std::optional<std::string> find_mediainfo_version(const std::string& output) {
    static const RE2 pattern("v(\\d+\\.\\d+)");
    return first_match(output, pattern);
}

// Needs three number groups: "magika 0.6.1" gives "0.6.1", while "1.2" alone gives nothing.
std::optional<std::string> find_magika_version(const std::string& output) {
    static const RE2 pattern("(\\d+\\.\\d+\\.\\d+)");
    return first_match(output, pattern);
}

// Three cases end in nullopt: no executable on disk, a run that fails, and output without a
// version. Only the failed run is logged here, so asking about a tool that is not installed stays
// quiet.
std::optional<std::string> AuxToolOperations::read_version(
    const engine::CommandLine& command, const char* purpose, const char* failure,
    std::optional<std::string> (*find)(const std::string&)) {
    std::error_code ec;
    if (command.empty() || !fs::exists(command.front(), ec)) return std::nullopt;
    auto output = manager_._run_version_command(command, purpose);
    if (!output) {
        manager_._log_error(failure, output.error());
        return std::nullopt;
    }
    return find(*output);
}

std::optional<std::string> AuxToolOperations::_read_mediainfo_version(const fs::path& executable) {
    return read_version(engine::mediainfo_version_command(platform::path_to_utf8(executable)),
                        "mediainfo.version", "MediaInfo-Version konnte nicht gelesen werden",
                        find_mediainfo_version);
}

std::optional<std::string> AuxToolOperations::_read_magika_version(const fs::path& executable) {
    return read_version(engine::magika_version_command(platform::path_to_utf8(executable)),
                        "magika.version", "Magika-Version konnte nicht gelesen werden",
                        find_magika_version);
}

// Starts the executable to judge the folder, so a file that exists but cannot run does not
// validate. Every module name other than "magika" is read as MediaInfo.
bool AuxToolOperations::folder_validates(std::string_view module, const fs::path& folder) {
    const fs::path executable = folder / tool_file_name(module);
    std::error_code ec;
    if (!fs::is_regular_file(executable, ec)) return false;
    return (module == "magika" ? _read_magika_version(executable)
                               : _read_mediainfo_version(executable))
        .has_value();
}

std::optional<Json> AuxToolOperations::_resolve_magika_release(const Json& module_config) {
    std::string endpoint = config_text(module_config, "release_api_url");
    if (endpoint.empty()) return std::nullopt;
    auto fetched =
        downloads().fetch_release(endpoint, RELEASE_USER_AGENT,
                                  ToolDownloads::_download_timeout_seconds(module_config), false);
    if (!fetched) {
        manager_._log_error("Magika Release-Info konnte nicht geladen werden", fetched.error());
        return std::nullopt;
    }
    const Json& document = *fetched;
    // An endpoint for one single release answers with an object, which is returned as it is: the
    // tag prefix and the draft and prerelease checks apply to lists only.
    if (document.is_object()) return document;
    if (!document.is_array()) return std::nullopt;
    std::string prefix = config_text(module_config, "tag_prefix_filter");
    std::vector<Json> candidates;
    for (const auto& entry : document) {
        if (!prefix.empty()) {
            auto tag = optional_text(entry, "tag_name");
            // rfind with position 0 can match only at the start, which makes this a "starts with"
            // test. An entry without a tag is dropped as soon as a prefix is configured.
            if (!tag || tag->rfind(prefix, 0) != 0) continue;
        }
        candidates.push_back(entry);
    }
    // List order decides, no dates or numbers are compared. With the prefix "cli/" and the tags
    // "py/v3", "cli/v2" (prerelease) and "cli/v1", the result is "cli/v1".
    for (const auto& release : candidates) {
        if (!release.is_object()) continue;
        bool draft = release.contains("draft") && release["draft"] == true;
        bool prerelease = release.contains("prerelease") && release["prerelease"] == true;
        if (draft || prerelease) continue;
        return release;
    }
    // With nothing but drafts and prereleases left, the first candidate is better than none. It
    // may be a non-object when no prefix is set, hence the is_object() test in the callers.
    if (!candidates.empty()) return candidates.front();
    return std::nullopt;
}

InstallResult AuxToolOperations::perform_mediainfo_install(
    const InstallProgressCallback& progress) {
    // Cleared before the release lookup, because that lookup already logs and its lines belong in
    // the log install() returns.
    manager_._clear_session_log();
    InstallPlan plan;
    plan.module = "mediainfo";
    plan.label = "MediaInfo";
    plan.tool_dir = get_mediainfo_tools_dir();
    plan.file_name = tool_file_name("mediainfo");
    plan.temp_prefix = "mq_mediainfo_";
    plan.config = manager_._get_module_config("mediainfo");
    std::string pattern = config_text(plan.config, "asset_pattern");
    if (pattern.empty()) pattern = "MediaInfo_CLI_*_Windows_x64.zip";
    // Fallback address and name, in force when no endpoint is configured, the lookup fails or no
    // asset matches. A failed lookup is therefore logged and the install goes on.
    plan.url = config_text(plan.config, "direct_download_url");
    plan.archive_name = "MediaInfo_CLI_Windows_x64.zip";
    std::string endpoint = config_text(plan.config, "release_api_url");
    if (!endpoint.empty()) {
        auto release =
            downloads().fetch_release(endpoint, RELEASE_USER_AGENT,
                                      ToolDownloads::_download_timeout_seconds(plan.config), true);
        if (release) {
            plan.take_release(*release, pattern);
            manager_._log(fmt::format("MediaInfo Release-Info geladen: tag={}, asset={}",
                                      plan.tag.value_or("–"), plan.archive_name));
        } else {
            manager_._log_error("MediaInfo Release-Info konnte nicht geladen werden",
                                release.error());
        }
    }
    return install(plan, progress);
}

InstallResult AuxToolOperations::perform_magika_install(const InstallProgressCallback& progress) {
    manager_._clear_session_log();
    InstallPlan plan;
    plan.module = "magika";
    plan.label = "Magika";
    plan.tool_dir = get_magika_tools_dir();
    plan.file_name = tool_file_name("magika");
    plan.temp_prefix = "mq_magika_";
    // Magika is installed with the files lying beside its executable, whereas MediaInfo takes just
    // the one file. This flag also selects the runtime libraries and the version reader in
    // install().
    plan.whole_folder = true;
    plan.config = manager_._get_module_config("magika");
    std::string pattern = config_text(plan.config, "asset_pattern");
    if (pattern.empty()) pattern = "magika-cli-*-pc-windows-msvc.zip";
    plan.url = config_text(plan.config, "direct_download_url");
    plan.archive_name = "magika-cli-windows.zip";
    auto release = _resolve_magika_release(plan.config);
    // A failed lookup was already logged by the resolver, so there is no else branch; the
    // configured direct address is used.
    if (release && release->is_object()) {
        plan.take_release(*release, pattern);
        manager_._log(fmt::format("Magika Release-Info geladen: tag={}, asset={}",
                                  plan.tag.value_or("–"), plan.archive_name));
    }
    return install(plan, progress);
}

InstallResult AuxToolOperations::install(InstallPlan& plan,
                                         const InstallProgressCallback& progress) {
    InstallResult result;
    result.tools_dir = platform::path_to_utf8(plan.tool_dir);
    // Stage and swap are siblings of the tool folder, so swap_in can work with plain renames
    // inside one directory. A system temp folder may sit on another volume, where renaming a
    // folder fails.
    const fs::path stage = manager_.plugins_dir / stage_folder_name(plan.module);
    const fs::path swap = manager_.plugins_dir / swap_folder_name(plan.module);
    try {
        // Must come before swap_in, which deletes the swap folder: after an interrupted run that
        // folder may hold the only working copy of the tool.
        settle_leftover_swap(manager_, plan.tool_dir, swap, [&](const fs::path& folder) {
            return folder_validates(plan.module, folder);
        });
        std::error_code ec;
        // Files from an aborted earlier stage would otherwise be mixed into this install.
        fs::remove_all(stage, ec);
        report_status(progress, "update_prepare_download");
        TempFolder temp(plan.temp_prefix);
        fs::path archive = temp.path() / plan.archive_name;
        ToolDownloads tools = downloads();
        bool from_mirror = tools._download_asset_with_fallback(
            plan.module, plan.url, archive, progress,
            ToolDownloads::_download_timeout_seconds(plan.config));
        if (verify_enabled(plan.config)) tools._verify_archive_hash(archive, plan.config);
        // Independent of verify_download, but skipped for an archive from the mirror and for an
        // asset that names no digest.
        if (!from_mirror && !plan.digest.empty()) tools.verify_release_digest(archive, plan.digest);

        report_status(progress, "update_validate_files");
        // Extraction gets exactly the member list that passed this validation, so the order of the
        // two steps matters.
        auto members = tools._validate_zip_members(archive, plan.config, false);
        report_status(progress, "update_extract_archive");
        auto reader = ZipReader::open(archive);
        if (!reader) throw ToolError(reader.error().message);
        fs::path extract = temp.path() / "extract";
        if (auto extracted = reader->extract_members(members, extract); !extracted)
            throw ToolError(extracted.error().message);
        // The executable may lie in a subfolder of the archive and be spelled in another case; its
        // parent folder is the source for the whole-folder copy below.
        auto found = find_file_nocase(extract, plan.file_name);
        if (!found) throw ToolError(fmt::format("{} im Archiv nicht gefunden", plan.file_name));

        // Starting from a copy of the current folder keeps files the archive does not bring, since
        // the swap replaces the folder as a whole.
        if (fs::is_directory(plan.tool_dir, ec))
            copy_folder_with_times(plan.tool_dir, stage);
        else
            fs::create_directories(stage);
        if (plan.whole_folder) {
            // Takes only regular files directly beside the executable, no subfolders. Each old
            // file is removed first so that the new one finds its name free.
            for (const auto& entry : fs::directory_iterator(found->parent_path())) {
                if (!entry.is_regular_file()) continue;
                fs::remove(stage / entry.path().filename(), ec);
                copy_file_with_times(entry.path(), stage / entry.path().filename());
            }
            // These files keep the archive's spelling, so on a case-sensitive file system a
            // differently spelled executable is missing under the expected name. The single-file
            // branch copies straight to that name.
            if (!fs::exists(stage / plan.file_name, ec))
                throw ToolError(fmt::format(
                    "{} konnte nicht ins Plug-in-Verzeichnis kopiert werden", plan.file_name));
        } else {
            fs::remove(stage / plan.file_name, ec);
            copy_file_with_times(*found, stage / plan.file_name);
        }
        // Has to precede the version run below, because magika needs these libraries on Windows to
        // start.
        int runtime_libraries = plan.whole_folder ? _copy_vc_runtime_dlls(stage) : 0;

        report_status(progress, "update_validate_runtime_files");
        // The trial run uses the stage, so a tool that does not start is rejected while the old
        // one is still untouched.
        auto version = plan.whole_folder ? _read_magika_version(stage / plan.file_name)
                                         : _read_mediainfo_version(stage / plan.file_name);
        if (!version)
            throw ToolError(fmt::format("{} nach Installation nicht ausführbar", plan.file_name));
        manager_._log(fmt::format("{}-Validierung erfolgreich: v{}", plan.label, *version));

        // installed_version is what the tool itself printed, release_tag what the release claimed;
        // the update checks read the latter. The write result is ignored, so a missing meta file
        // does not fail the install.
        Json meta = Json::object();
        meta["release_tag"] = text_or_null(plan.tag);
        meta["published_at"] = text_or_null(plan.published);
        meta["asset_name"] = plan.archive_name;
        meta["asset_url"] = plan.url;
        meta["installed_version"] = *version;
        meta["installed_at"] = utc_timestamp();
        (void)write_meta_file(stage / ModuleManager::_MQ_META_FILENAME, meta, true);
        // Marked as the last step on the stage, so the mark moves into place together with the
        // finished files.
        mark_install_complete(stage);
        swap_in(stage, plan.tool_dir, swap);
        // Logged once the files sit in the tool folder: a rolled-back stage installed nothing.
        manager_._log(fmt::format("{} installiert: {}", plan.file_name,
                                  platform::path_to_utf8(plan.tool_dir / plan.file_name)));
        if (runtime_libraries > 0)
            manager_._log(fmt::format("VC++-Runtime bereitgestellt: {} DLL(s) neben {}",
                                      runtime_libraries, plan.file_name));

        report_status(progress, "update_stage_completed");
        result.status = "ok";
        result.verified = true;
        result.installed_version = *version;
    } catch (...) {
        manager_._log_exception(fmt::format("{}-Installation fehlgeschlagen", plan.label));
        std::error_code ec;
        // If swap_in failed, it has already tried to put the old folder back, so only the stage is
        // left to clear.
        fs::remove_all(stage, ec);
        result.status = "error";
        result.verified = false;
        result.error = error_text(std::current_exception());
    }
    // Read after both outcomes, so the log of a failed install includes the logged exception.
    result.log = manager_.session_log();
    return result;
}

// Without a configured endpoint the status has neither a remote tag nor an error and reports no
// update.
ToolUpdateStatus AuxToolOperations::check_mediainfo_update_status() {
    ToolUpdateStatus status;
    Json config = manager_._get_module_config("mediainfo");
    status.local_tag =
        optional_text(read_meta_file(get_mediainfo_tools_dir() / ModuleManager::_MQ_META_FILENAME),
                      "release_tag");
    std::string endpoint = config_text(config, "release_api_url");
    if (!endpoint.empty()) {
        auto release = downloads().fetch_release(
            endpoint, RELEASE_USER_AGENT, ToolDownloads::_download_timeout_seconds(config), true);
        if (release) {
            status.remote_tag = optional_text(*release, "tag_name");
        } else {
            status.error = release.error().message;
            manager_._log_error("MediaInfo Remote-Tag konnte nicht abgefragt werden",
                                release.error());
        }
    }
    status.update_available = tags_differ(status.local_tag, status.remote_tag);
    return status;
}

ToolUpdateStatus AuxToolOperations::check_magika_update_status() {
    ToolUpdateStatus status;
    Json config = manager_._get_module_config("magika");
    status.local_tag = optional_text(
        read_meta_file(get_magika_tools_dir() / ModuleManager::_MQ_META_FILENAME), "release_tag");
    auto release = _resolve_magika_release(config);
    if (release && release->is_object()) status.remote_tag = optional_text(*release, "tag_name");
    // The resolver returns nullopt both for a missing endpoint and for a failed lookup. Only a
    // configured endpoint makes it an error worth showing.
    if (!release && !config_text(config, "release_api_url").empty())
        status.error = "Magika Remote-Tag konnte nicht abgefragt werden";
    status.update_available = tags_differ(status.local_tag, status.remote_tag);
    return status;
}

int copy_runtime_libraries(const fs::path& source, const fs::path& target, const ToolLog& log) {
    int copied = 0;
    try {
        for (const char* dll : _VC_RUNTIME_DLLS) {
            std::error_code ec;
            fs::path from = source / dll;
            fs::path to = target / dll;
            if (!fs::is_regular_file(from, ec)) continue;
            // Size stands in for content here, which keeps repeated calls cheap; a different
            // library of equal length is not replaced.
            if (fs::is_regular_file(to, ec) && fs::file_size(to, ec) == fs::file_size(from, ec))
                continue;
            // The inner try confines a failure to one library, for example a target that is in
            // use, and the loop goes on with the next. Only successful copies are counted.
            try {
                copy_file_with_times(from, to);
                ++copied;
            } catch (const std::exception& e) {
                log(fmt::format("VC++-DLL {} konnte nicht kopiert werden: {}", dll, e.what()));
            }
        }
    } catch (const std::exception& e) {
        log(fmt::format("VC++-Runtime-Bundling fehlgeschlagen: {}", e.what()));
    }
    return copied;
}

int AuxToolOperations::_copy_vc_runtime_dlls(const fs::path& target) {
#ifdef _WIN32
    ModuleManager& m = manager_;
    return copy_runtime_libraries(core::get_resource_dir() / "assets" / "vc_runtime", target,
                                  ToolLog{[&m](const std::string& line) { m._log(line); }, {}});
#else
    // Nothing to place outside Windows, and nothing to say: this runs at every start.
    (void)target;
    return 0;
#endif
}

// Works on the live folder, unlike the call in install(). It does nothing until magika is
// installed and swallows every exception, so 0 can mean nothing to copy as well as a failure.
int AuxToolOperations::ensure_vc_runtime_for_magika() {
    try {
        std::error_code ec;
        if (!fs::exists(get_magika_path(), ec)) return 0;
        return _copy_vc_runtime_dlls(get_magika_tools_dir());
    } catch (...) {
        return 0;
    }
}

}  // namespace mq::plugins

/*
 * Finds out which FFmpeg programs are installed, compares them with a published release and
 * replaces them on request. Inventory runs the programs found, reads their banners and derives a
 * state and a source; the update check hands both, with the release data, to decide, which settles
 * on one action. An update downloads, verifies and unpacks into a temporary folder first, then
 * moves the old tool folder aside and installs in its place, so that a failure can put the old
 * folder back. The metadata written at the end of an install is what the next update check
 * compares with the release. Settings, folders and the session log all belong to the
 * ModuleManager, which must outlive this object.
 */
#include "plugins/ffmpeg_operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "engine/string_util.h"
#include "platform/utf8_path.h"
#include "plugins/install_support.h"
#include "plugins/tool_names.h"
#include "plugins/update_errors.h"
#include "plugins/zip_archive.h"

namespace fs = std::filesystem;

namespace mq::plugins {
namespace {

// Cuts at the first CR or LF, so Windows line ends leave no stray CR. Text without a line break is
// taken whole, and text that starts with one gives an empty line.
std::string first_line_of(const std::string& text) {
    auto end = text.find_first_of("\r\n");
    return engine::trimmed(text.substr(0, end));
}

// Folds a missing value into an empty string, so callers need one empty() test before they fall
// back to their default.
std::string config_text(const Json& config, const char* key) {
    auto value = optional_text(config, key);
    return value ? *value : std::string();
}

std::string or_dash(const std::optional<std::string>& value) {
    return value ? *value : "–";
}

// An empty string counts as no value here, which keeps decide from comparing two blanks and
// calling them equal.
bool non_empty(const std::optional<std::string>& value) {
    return value && !value->empty();
}

}  // namespace

FfmpegOperations::FfmpegOperations(ModuleManager& manager) : manager_(manager) {}

// Built anew for each use. The log callback holds a reference to the manager, so the returned
// object must not outlive it.
ToolDownloads FfmpegOperations::downloads() const {
    ModuleManager& m = manager_;
    return ToolDownloads(m.endpoints, ToolLog{[&m](const std::string& line) { m._log(line); }, {}});
}

fs::path FfmpegOperations::get_binary_path(std::string_view name) const {
    return manager_.tools_dir / tool_file_name(name);
}

// The result has four forms: both fields empty for a missing file; only first_line, holding the
// error message, when the run fails; only first_line, holding the output, when it is no banner;
// and both fields for a banner. Callers therefore test version to learn whether the program works,
// and use first_line as the explanation.
VersionLine FfmpegOperations::_read_version_line(const fs::path& executable) {
    std::error_code ec;
    if (!fs::exists(executable, ec)) return {};
    std::string stem = platform::path_to_utf8(executable.stem());
    auto output = manager_._run_version_command(
        engine::ffmpeg_version_command(platform::path_to_utf8(executable)),
        "ffmpeg_manager.version." + stem);
    if (!output) {
        manager_._log_error(fmt::format("Version konnte für {} nicht gelesen werden",
                                        platform::path_to_utf8(executable.filename())),
                            output.error());
        return {std::nullopt, output.error().message};
    }
    std::string line = first_line_of(*output);
    // The lower-case copy serves only the banner test; the version and the returned line keep
    // their original case.
    std::string lower = engine::ascii_lower(line);
    bool banner = lower.rfind("ffmpeg version", 0) == 0 || lower.rfind("ffprobe version", 0) == 0 ||
                  lower.rfind("ffplay version", 0) == 0;
    // Blank output becomes no value rather than an empty string, so that value_or in the install
    // check can supply its own message.
    std::optional<std::string> first =
        line.empty() ? std::nullopt : std::optional<std::string>(line);
    if (!banner) return {std::nullopt, first};
    std::istringstream words(line);
    std::string word, version;
    for (int i = 0; i < 3 && words >> word; ++i)
        if (i == 2) version = word;
    return {version.empty() ? std::nullopt : std::optional<std::string>(version), line};
}

std::string FfmpegOperations::_detect_source(const std::optional<std::string>& version,
                                             const std::optional<std::string>& first_line) {
    // The version comes first in the joined text, so the "n-" test below looks at the start of the
    // version: "N-118000-gabc" becomes "n-118000-gabc ffmpeg version ..." and matches. Without a
    // version the text starts with a space and that test cannot match, while the substring tests
    // still search the first line.
    std::string text = engine::ascii_lower(version.value_or("") + " " + first_line.value_or(""));
    // Tested before the kvex marks, so a banner that carries marks of both publishers counts as
    // plom.
    if (text.find(PLOM_DOMAIN_MARKER) != std::string::npos ||
        text.find("essentials_build") != std::string::npos)
        return "plom";
    if (text.rfind("n-", 0) == 0 || text.find("kvex") != std::string::npos ||
        text.find("20260320") != std::string::npos)
        return "kvex";
    return "unknown";
}

// Requires at least one matching file for each of the three libraries; the folder is scanned anew
// for each one. A folder that cannot be opened gives an empty scan and so false.
bool FfmpegOperations::_has_shared_dlls(const fs::path& folder) {
    std::error_code ec;
    for (const char* library : {"avcodec", "avformat", "avutil"}) {
        bool found = false;
        for (const auto& entry : fs::directory_iterator(folder, ec)) {
            if (entry.is_regular_file(ec) &&
                matches_library_pattern(
                    engine::ascii_lower(platform::path_to_utf8(entry.path().filename())),
                    library)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

// Judges by file names alone and runs nothing. None of the three programs gives "missing", one or
// two give "partial". With all three present the libraries decide: no library file at all is taken
// as a build that needs none and is "complete", but once one is found, avcodec, avformat and
// avutil must all be there. Three programs with avcodec and avutil but no avformat are "partial".
std::string FfmpegOperations::_infer_local_install_state() const {
    std::error_code ec;
    int present = 0;
    for (const char* tool : {"ffmpeg", "ffprobe", "ffplay"})
        if (fs::exists(get_binary_path(tool), ec)) ++present;
    if (present == 0) return "missing";
    if (present < 3) return "partial";
    bool any_library = false;
    for (const auto& entry : fs::directory_iterator(manager_.tools_dir, ec))
        if (entry.is_regular_file(ec) &&
            is_library_file(platform::path_to_utf8(entry.path().filename())))
            any_library = true;
    if (!any_library) return "complete";
    return _has_shared_dlls(manager_.tools_dir) ? "complete" : "partial";
}

// The state describes the whole folder, not this tool: if only ffplay is missing, ffmpeg and
// ffprobe both exist and are still reported as "incomplete". The status rests on the file's
// existence, so a program that prints no banner can be "installed" with an empty version.
FfmpegModuleEntry FfmpegOperations::inspect_entry(const std::string& tool,
                                                  const std::string& state) {
    FfmpegModuleEntry entry;
    fs::path path = get_binary_path(tool);
    std::error_code ec;
    entry.path = platform::path_to_utf8(path);
    entry.exists = fs::exists(path, ec);
    // Safe to call before the existence test, since a missing file yields two empty fields, from
    // which _detect_source makes "unknown".
    VersionLine line = _read_version_line(path);
    entry.version = line.version;
    entry.first_line = line.first_line;
    entry.source = _detect_source(line.version, line.first_line);
    if (!entry.exists) {
        entry.status = "not_found";
        entry.status_text = "nicht gefunden";
    } else if (state == "partial") {
        entry.status = "incomplete";
        entry.status_text = "unvollständig";
    } else {
        entry.status = "installed";
        entry.status_text = "installiert";
    }
    return entry;
}

LocalModuleInventory FfmpegOperations::inspect_local_modules() {
    LocalModuleInventory inventory;
    inventory.root_dir = platform::path_to_utf8(manager_.root_dir);
    inventory.tools_dir = platform::path_to_utf8(manager_.tools_dir);
    inventory.install_state = _infer_local_install_state();
    inventory.ffmpeg = inspect_entry("ffmpeg", inventory.install_state);
    inventory.ffprobe = inspect_entry("ffprobe", inventory.install_state);
    const auto& a = inventory.ffmpeg.source;
    const auto& b = inventory.ffprobe.source;
    // One plom program is enough to make the whole installation plom, even beside a kvex one; kvex
    // needs at least one match and no plom. This order matters because decide offers an update for
    // any source other than kvex.
    inventory.local_source = (a == "plom" || b == "plom")   ? "plom"
                             : (a == "kvex" || b == "kvex") ? "kvex"
                                                            : "unknown";
    inventory.has_any_modules = inventory.install_state != "missing";
    manager_._log(fmt::format("Lokale externe Module geprüft: Zustand={}, Quelle={}",
                              inventory.install_state, inventory.local_source));
    return inventory;
}

// Fills every field needed for a download from the settings or the built-in defaults before asking
// the API. If the query fails, the caller gets those values with ok false and error set, and
// perform_update can still download from the direct URL, only without a release digest.
FfmpegReleaseInfo FfmpegOperations::_fetch_latest_release_info() {
    Json config = manager_._get_ffmpeg_config();
    std::string endpoint = config_text(config, "release_api_url");
    if (endpoint.empty()) endpoint = manager_.RELEASE_API;
    FfmpegReleaseInfo info;
    info.asset_name = config_text(config, "expected_asset_name");
    if (info.asset_name.empty()) info.asset_name = std::string(ModuleManager::ASSET_NAME);
    info.asset_url = config_text(config, "direct_download_url");
    if (info.asset_url.empty()) info.asset_url = manager_.DIRECT_ASSET_URL;
    info.source = config_text(config, "provider_source");
    if (info.source.empty()) info.source = "kvex";
    info.release_tag = "latest";
    manager_._log("GitHub-Releaseinfo wird abgefragt");
    auto release = downloads().fetch_release(
        endpoint, ARCHIVE_USER_AGENT, ToolDownloads::_download_timeout_seconds(config), true);
    if (!release) {
        manager_._log_error("GitHub-Releaseinfo konnte nicht geladen werden", release.error());
        info.error = release.error().message;
        return info;
    }
    auto assets = release->find("assets");
    if (assets != release->end() && assets->is_array()) {
        for (const auto& asset : *assets) {
            // An asset without a name compares unequal as well and is skipped. If no asset
            // matches, the configured URL stays and the digest stays empty.
            if (optional_text(asset, "name") != info.asset_name) continue;
            std::string url = optional_text(asset, "browser_download_url").value_or("");
            if (!url.empty()) info.asset_url = url;
            info.asset_digest = asset_digest(asset);
            break;
        }
    }
    // These replace the placeholder tag "latest" with what the release says, even when that is
    // nothing; decide then falls back to the publication date.
    info.published_at = optional_text(*release, "published_at");
    info.release_name = optional_text(*release, "name");
    info.release_tag = optional_text(*release, "tag_name");
    info.ok = true;
    manager_._log("GitHub-Releaseinfo erfolgreich gelesen");
    return info;
}

// With remote_check false no release query is made: the remote part is filled from the settings
// and defaults, and decide judges by the local state alone.
UpdateCheckResult FfmpegOperations::check_for_updates(bool remote_check) {
    UpdateCheckResult result;
    UpdateCheckGuard guard;
    // A refused call returns before the session log is cleared, so it does not wipe the log of the
    // check in progress. Its result carries one line of its own, and local and remote stay empty.
    if (!guard.held()) {
        manager_._log("Updateprüfung läuft bereits – paralleler Aufruf abgewiesen");
        result.check_skipped = true;
        result.log = {"Updateprüfung läuft bereits – bitte warten"};
        return result;
    }
    manager_._clear_session_log();
    LocalModuleInventory local = inspect_local_modules();
    Json config = manager_._get_ffmpeg_config();
    FfmpegReleaseInfo remote;
    if (remote_check) {
        remote = _fetch_latest_release_info();
    } else {
        manager_._log("Remote-Updateprüfung wurde bewusst übersprungen");
        remote.ok = false;
        remote.asset_name = config_text(config, "expected_asset_name");
        if (remote.asset_name.empty()) remote.asset_name = std::string(ModuleManager::ASSET_NAME);
        remote.asset_url = config_text(config, "direct_download_url");
        if (remote.asset_url.empty()) remote.asset_url = manager_.DIRECT_ASSET_URL;
        remote.source = config_text(config, "provider_source");
        if (remote.source.empty()) remote.source = "kvex";
        remote.release_tag = "latest";
    }
    result.remote_check_performed = remote_check;
    // Must come before the two moves below, which empty local and remote.
    decide(result, local, remote, remote_check);
    result.local = std::move(local);
    result.remote = std::move(remote);
    result.log = manager_.session_log();
    return result;
}

// The first matching case wins, from the most basic to the finest: missing or incomplete files,
// then a source other than kvex, then the remote comparison. The early cases need no remote data,
// so a damaged installation is reported even when the release query failed. Only missing or
// partial files set download_required.
void FfmpegOperations::decide(UpdateCheckResult& r, const LocalModuleInventory& local,
                              const FfmpegReleaseInfo& remote, bool remote_check) {
    auto set = [&r](bool update, bool download, const char* action, const char* text) {
        r.update_available = update;
        r.download_required = download;
        r.action = action;
        r.status_text = text;
    };
    if (local.install_state == "missing") return set(true, true, "download", "Plug-ins fehlen");
    if (local.install_state == "partial")
        return set(true, true, "download", "Plug-ins unvollständig");
    if (local.local_source == "plom") return set(true, false, "update", "Update verfügbar");
    if (local.local_source != "kvex") return set(true, false, "update", "Update empfohlen");
    if (!remote_check) return set(false, false, "none", "Plug-ins sind aktuell");
    // A failed query is no evidence of a new release, so no update is offered; the message and
    // remote_error tell the user why.
    if (remote.error) {
        r.remote_error = *remote.error;
        manager_._log(fmt::format("Remote-Updateprüfung fehlgeschlagen: {}", *remote.error));
        return set(
            false, false, "none",
            "Updateprüfung derzeit nicht möglich. Netzwerkverbindung oder Gegenstelle prüfen.");
    }
    Json meta = manager_._read_local_meta();
    auto local_tag = optional_text(meta, "release_tag");
    auto local_published = optional_text(meta, "published_at");
    manager_._log(fmt::format("Versionsvergleich: lokal={}, remote={}", or_dash(local_tag),
                              or_dash(remote.release_tag)));
    // Tags are compared for equality, not for order, so any difference counts as an update: local
    // "v1" against remote "v2" offers one, and so does the reverse. The dates below are consulted
    // only if a tag is missing on either side.
    if (non_empty(remote.release_tag) && non_empty(local_tag)) {
        r.remote_version_compared = true;
        r.remote_version = remote.release_tag;
        if (*remote.release_tag != *local_tag)
            return set(true, false, "update", "Update verfügbar");
        return set(false, false, "none", "Plug-ins sind aktuell");
    }
    if (non_empty(remote.published_at) && non_empty(local_published)) {
        r.remote_version_compared = true;
        r.remote_version = remote.release_tag;
        if (*remote.published_at != *local_published)
            return set(true, false, "update", "Update verfügbar");
        return set(false, false, "none", "Plug-ins sind aktuell");
    }
    // Reached when neither tags nor dates exist on both sides. Installing once writes the metadata
    // that makes later comparisons possible.
    manager_._log("Keine lokalen Installationsmetadaten – Update empfohlen zur Initialisierung");
    return set(true, false, "update", "Update verfügbar");
}

// Only ffmpeg is run; for ffprobe the presence of a regular file is enough, and ffplay is not
// required.
bool FfmpegOperations::folder_validates(const fs::path& folder) {
    std::error_code ec;
    for (const char* tool : {"ffmpeg", "ffprobe"})
        if (!fs::is_regular_file(folder / tool_file_name(tool), ec)) return false;
    return _read_version_line(folder / tool_file_name("ffmpeg")).version.has_value();
}

// Failures inside the try block do not leave this method; they come back as status "error" with a
// message. Everything that can fail early, from download to unpacking, happens before the tool
// folder is moved, so such a failure leaves the installed programs in place.
InstallResult FfmpegOperations::perform_update(const InstallProgressCallback& progress) {
    manager_._clear_session_log();
    InstallResult result;
    result.tools_dir = platform::path_to_utf8(manager_.tools_dir);
    result.root_dir = platform::path_to_utf8(manager_.root_dir);
    const fs::path swap = manager_.plugins_dir / swap_folder_name("ffmpeg");
    std::optional<fs::path> backup;
    try {
        // Settles what an interrupted install left behind before this run needs the swap name
        // itself; folder_validates is passed in as the test of whether a folder works.
        settle_leftover_swap(manager_, manager_.tools_dir, swap,
                             [this](const fs::path& folder) { return folder_validates(folder); });
        Json config = manager_._get_ffmpeg_config();
        FfmpegReleaseInfo release = _fetch_latest_release_info();
        result.asset_name = release.asset_name;
        result.asset_url = release.asset_url;
        // Only the name is fixed here; the folder is created later and only if there is something
        // to back up. That is why the end of this method checks that it exists before reporting
        // it.
        backup =
            manager_.plugins_dir / (std::string(FFMPEG_BACKUP_PREFIX) + local_compact_timestamp());
        report_status(progress, "update_prepare_download");

        TempFolder temp("mq_ffupdate_");
        fs::path archive = temp.path() / release.asset_name;
        ToolDownloads tools = downloads();
        int timeout = ToolDownloads::_download_timeout_seconds(config);
        bool from_mirror = tools._download_asset_with_fallback("ffmpeg", release.asset_url, archive,
                                                               progress, timeout);
        // The check stays on unless the setting is present and equal to false. It governs the
        // configured hash only; the release digest below is checked regardless of it.
        bool verify = !config.contains("verify_download") || config["verify_download"] != false;
        if (verify) tools._verify_archive_hash(archive, config);
        // The digest belongs to the publisher's asset, so it is applied only when the file did not
        // come from a mirror and the release named one.
        if (!from_mirror && !release.asset_digest.empty())
            tools.verify_release_digest(archive, release.asset_digest);

        report_status(progress, "update_validate_files");
        // Extraction below gets exactly the member list returned by this validation, so the two
        // steps must stay in this order and use the same archive.
        auto members = tools._validate_zip_members(archive, config, true);
        report_status(progress, "update_extract_archive");
        manager_._log("Archiv wird entpackt");
        auto reader = ZipReader::open(archive);
        if (!reader) throw ToolError(reader.error().message);
        fs::path extract = temp.path() / "extract";
        if (auto extracted = reader->extract_members(members, extract); !extracted)
            throw ToolError(extracted.error().message);
        auto bin = find_folder(extract, "bin");
        if (!bin) throw ToolError("Im Update-Archiv wurde kein bin-Ordner gefunden.");

        std::error_code ec;
        // A missing or empty tool folder needs neither backup nor swap. Otherwise two copies serve
        // different ends: the timestamped backup remains after a successful install, while the
        // swap folder exists for the rollback and is deleted on success.
        if (fs::is_directory(manager_.tools_dir, ec) && !fs::is_empty(manager_.tools_dir, ec)) {
            report_status(progress, "update_create_backup");
            manager_._log("Bestehende Installation wird gesichert");
            if (fs::exists(*backup, ec)) fs::remove_all(*backup);
            // The copy is made before the rename; if it fails, the tool folder has not been
            // touched yet.
            copy_folder_with_times(manager_.tools_dir, *backup);
            // A directory cannot be renamed onto a non-empty one, so an old swap folder has to go
            // first.
            if (fs::exists(swap, ec)) fs::remove_all(swap);
            fs::rename(manager_.tools_dir, swap);
        }
        install_into_tools_dir(*bin, release, progress, result);
    } catch (...) {
        // By now install_into_tools_dir has done its own rollback if the failure arose there. The
        // version fields are cleared so that an error result never carries details of a successful
        // install.
        manager_._log_exception("FFmpeg-Update fehlgeschlagen");
        result.status = "error";
        result.verified = false;
        result.error = error_text(std::current_exception());
        result.installed_version.reset();
        result.verification_details.reset();
    }
    std::error_code ec;
    if (backup && fs::is_directory(*backup, ec)) result.backup_dir = backup->string();
    result.log = manager_.session_log();
    return result;
}

// Expects the old installation, if there was one, in the swap folder already. It either finishes
// with the new programs validated and marked, or tries to restore the old folder and rethrows to
// perform_update.
void FfmpegOperations::install_into_tools_dir(const fs::path& bin_folder,
                                              const FfmpegReleaseInfo& release,
                                              const InstallProgressCallback& progress,
                                              InstallResult& result) {
    const fs::path swap = manager_.plugins_dir / swap_folder_name("ffmpeg");
    try {
        fs::create_directories(manager_.tools_dir);
        // The marker must be absent while files are copied. It is set again only after the
        // validation run and the metadata, so an interruption in between leaves a folder that does
        // not claim to be complete.
        fs::remove(manager_.tools_dir / std::string(INSTALL_COMPLETE_MARKER));
        ToolDownloads::_copy_tree_replace(bin_folder, manager_.tools_dir);
        manager_._log(fmt::format("Neue Dateien nach {} kopiert",
                                  platform::path_to_utf8(manager_.tools_dir)));
        report_status(progress, "update_validate_runtime_files");
        // Runs the new ffmpeg from its final place, which also shows whether it starts with the
        // libraries copied beside it.
        VersionLine line = _read_version_line(get_ffmpeg_path());
        if (!line.version)
            throw ToolError(fmt::format(
                "Validierung fehlgeschlagen: {}",
                line.first_line.value_or(tool_file_name("ffmpeg") + " nicht ausfuehrbar")));
        manager_._log(fmt::format("Validierung erfolgreich: {}", line.first_line.value_or("")));
        Json meta = Json::object();
        // decide reads release_tag and published_at back at the next check; a value the release
        // did not name is stored as null.
        meta["release_tag"] = release.release_tag ? Json(*release.release_tag) : Json(nullptr);
        meta["published_at"] = release.published_at ? Json(*release.published_at) : Json(nullptr);
        meta["asset_name"] = release.asset_name;
        meta["asset_url"] = release.asset_url;
        meta["installed_version"] = *line.version;
        meta["installed_at"] = utc_timestamp();
        manager_._write_local_meta(meta);
        mark_install_complete(manager_.tools_dir);
        report_status(progress, "update_stage_completed");
        std::error_code ec;
        // The old installation is given up only after every step that must succeed. Removal uses
        // an error code, so a leftover swap folder does not turn a good install into a failed one.
        if (fs::exists(swap, ec)) {
            fs::remove_all(swap, ec);
            manager_._log("Swap-Verzeichnis bereinigt");
        }
        result.status = "ok";
        result.verified = true;
        result.installed_version = *line.version;
        result.verification_details = line.first_line.value_or("");
    } catch (...) {
        manager_._log_exception("Updatevalidierung fehlgeschlagen");
        std::error_code ec;
        // The new folder must go before the swap folder can take its name. On a first install
        // there is no swap folder, and removal is the whole rollback. Error codes are used
        // throughout so that no second exception replaces the one being rethrown.
        fs::remove_all(manager_.tools_dir, ec);
        if (fs::exists(swap, ec)) {
            fs::rename(swap, manager_.tools_dir, ec);
            // A failed move leaves the swap folder for the next install to restore.
            if (ec)
                manager_._log(fmt::format("Rollback fehlgeschlagen: {}", ec.message()));
            else
                manager_._log("Rollback erfolgreich ausgeführt");
        }
        throw;
    }
}

}  // namespace mq::plugins

/*
 * Fetches release documents and tool archives over HTTPS and checks an archive before an install
 * uses it. Text and release lookups report failures as error values, while the download and
 * archive steps throw ToolError; the folder copy can also throw filesystem errors. An archive
 * comes from the official address or, when that fails, from a mirror whose pinned digest must
 * match. The digest and member checks work on the finished file, so they belong after the download
 * and before unpacking. Apart from the endpoints and the log given to the constructor, the object
 * keeps no state between calls.
 */
#include "plugins/tool_downloads.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>

#include "core/json_file.h"
#include "engine/string_util.h"
#include "platform/bounded_read.h"
#include "platform/utf8_decoder.h"
#include "platform/utf8_path.h"
#include "plugins/install_support.h"
#include "plugins/update_errors.h"
#include "plugins/zip_archive.h"

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace mq::plugins {
namespace {

// Whole number as Python's int() reads it, or nothing.
std::optional<long long> whole_number(const json& value) {
    if (value.is_number_integer()) return value.get<long long>();
    // A fraction is cut towards zero, so 12.9 gives 12.
    if (value.is_number_float()) return static_cast<long long>(value.get<double>());
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (!value.is_string()) return std::nullopt;
    std::string text = engine::trimmed(value.get<std::string>());
    size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // A lone sign is no number. The limit of 18 characters, sign included, keeps std::stoll within
    // the range of long long, which holds every 18-digit value.
    if (text.size() == start || text.size() > 18) return std::nullopt;
    if (!std::all_of(text.begin() + start, text.end(),
                     [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    return std::stoll(text);
}

// A missing key, a value that is no array and an array without usable strings all give an empty
// list, which the archive check reads as "no restriction" for extensions and "nothing required"
// for binaries.
std::vector<std::string> lowered_list(const json& config, const char* key) {
    std::vector<std::string> out;
    auto it = config.find(key);
    if (it == config.end() || !it->is_array()) return out;
    for (const auto& item : *it) {
        if (!item.is_string()) continue;
        std::string value = lower_utf8(engine::trimmed(item.get<std::string>()));
        if (!value.empty()) out.push_back(value);
    }
    return out;
}

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty part. The
// result therefore has at least one element, and callers may use back() without a check.
std::vector<std::string> split_parts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t slash = path.find('/', start);
        // Without a further slash the count is huge, and substr cuts it to the rest of the string.
        parts.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// Absolute in the Windows sense: a drive with a root ("C:/...") or a network share
// ("//server/...").
bool windows_absolute(const std::string& path) {
    // Only forward slashes are recognised, so backslashes must be replaced before the call.
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        path[2] == '/')
        return true;
    return path.size() > 2 && path[0] == '/' && path[1] == '/' && path[2] != '/';
}

// The extension as os.path.splitext finds it: leading dots belong to the name.
std::string extension_of(const std::string& name) {
    // Skipping the leading dots makes ".config" a name without an extension, while "FFmpeg.EXE"
    // gives ".exe" with its dot. A name made of dots alone has none either.
    size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return {};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < first) return {};
    return engine::ascii_lower(name.substr(dot));
}

std::string sha_prefix(const std::string& hex) {
    return hex.substr(0, 12) + "…";
}

}  // namespace

ToolDownloads::ToolDownloads(ToolEndpoints endpoints, ToolLog log)
    : endpoints_(std::move(endpoints)), log_(std::move(log)) {}

// The default of 30 stays when the entry is missing or no whole number. The clamp to 5 seconds up
// to one day comes before the cast, so the value fits an int: "2" becomes 5, and "abc" stays at
// 30.
int ToolDownloads::_download_timeout_seconds(const json& module_config) {
    long long seconds = 30;
    if (module_config.is_object()) {
        auto it = module_config.find("download_timeout_seconds");
        if (it != module_config.end())
            if (auto value = whole_number(*it)) seconds = *value;
    }
    return static_cast<int>(std::clamp<long long>(seconds, 5, 24 * 3600));
}

// Every request gets its own client, so the extra CA file and the stop signal of the endpoints
// apply to lookups and downloads alike. The time-out limits connecting and inactivity separately
// and is not set as a limit on the whole transfer.
HttpsClient ToolDownloads::client(const std::string& user_agent, int timeout_seconds) const {
    HttpsOptions options;
    options.user_agent = user_agent;
    options.connect_timeout = std::chrono::seconds(timeout_seconds);
    options.inactivity_timeout = std::chrono::seconds(timeout_seconds);
    options.extra_ca_file = endpoints_.extra_ca_file;
    options.stop = endpoints_.stop;
    return HttpsClient(options);
}

Result<std::string> ToolDownloads::fetch_text(const std::string& url, const std::string& user_agent,
                                              int timeout_seconds) const {
    return client(user_agent, timeout_seconds).get_text(url);
}

Result<json> ToolDownloads::fetch_release(const std::string& url, const std::string& user_agent,
                                          int timeout_seconds, bool object_only) const {
    auto body = fetch_text(url, user_agent, timeout_seconds);
    if (!body) return body.error();
    // The JSON parser rejects invalid UTF-8, so bad bytes are replaced first; one broken character
    // in a release note then does not cost the whole document.
    const std::string text = platform::decode_utf8_lossy(*body);
    // The depth check keeps a hostile nesting away from the parser and every recursive walk.
    json document = core::json_depth_within(text) ? json::parse(text, nullptr, false)
                                                  : json(json::value_t::discarded);
    // Parsing runs without exceptions and marks bad input as discarded. Text nested too deeply is
    // given the same mark, so both cases end in this error.
    if (document.is_discarded())
        return make_error("invalid_release", fmt::format("Releaseinfo ist kein JSON: {}", url));
    if (object_only && !document.is_object())
        return make_error("invalid_release",
                          fmt::format("Releaseinfo ist kein JSON-Objekt: {}", url));
    return document;
}

void ToolDownloads::_download_asset(const std::string& url, const fs::path& target,
                                    const InstallProgressCallback& progress,
                                    int timeout_seconds) const {
    log_(fmt::format("Download gestartet: {}", url));
    // The wrapper stays empty without a progress callback. It holds `progress` by reference, which
    // is valid because the download finishes within this call.
    DownloadProgress on_chunk;
    if (progress)
        on_chunk = [&progress](std::uint64_t received, std::uint64_t total) {
            progress(InstallProgressEvent{"download", {}, received, total});
            return true;
        };
    auto outcome = client(ARCHIVE_USER_AGENT, timeout_seconds).download(url, target, on_chunk);
    if (!outcome) throw ToolError(outcome.error().message);
    std::error_code ec;
    std::uint64_t actual = fs::file_size(target, ec);
    // An unreadable size counts as 0, so it fails the comparison below whenever the server
    // announced a length.
    if (ec) actual = 0;
    std::uint64_t total = outcome->announced;
    // A total of 0 means that no length was announced; there is nothing to compare then, and the
    // download is accepted at its actual size.
    if (total > 0 && actual != total) {
        log_(fmt::format(
            "Groessenpruefung fehlgeschlagen: erwartet {} Bytes, erhalten {} Bytes – Verbindung "
            "möglicherweise unterbrochen",
            total, actual));
        throw ToolError(
            fmt::format("Download unvollständig: erwartet {} Bytes, erhalten {} Bytes – Verbindung "
                        "möglicherweise unterbrochen",
                        total, actual));
    }
    log_(fmt::format("Download abgeschlossen: {} ({} Bytes)", platform::path_to_utf8(target),
                     actual));
}

// Tries the official address first and turns to the mirror on any standard exception, an
// incomplete download included. The return value tells the caller which source the archive in
// `target` came from.
bool ToolDownloads::_download_asset_with_fallback(const std::string& module, const std::string& url,
                                                  const fs::path& target,
                                                  const InstallProgressCallback& progress,
                                                  int timeout_seconds) const {
    try {
        _download_asset(url, target, progress, timeout_seconds);
        return false;
    } catch (const std::exception& primary) {
        std::string mirror = endpoints_.fallback_url(module);
        // A bare throw passes the original exception on with its type and message when the module
        // has no mirror.
        if (mirror.empty()) throw;
        if (engine::trimmed(endpoints_.fallbacks.at(module).sha256).empty()) {
            // Nothing but the pinned digest vouches for a mirror archive: without one it is
            // not fetched at all.
            log_(
                fmt::format("Offizielle Quelle nicht erreichbar ({}); Fallback ohne hinterlegte "
                            "Prüfsumme abgewiesen: {}",
                            primary.what(), mirror));
            throw ToolError("Fallback-Download hat falsche Prüfsumme (erwartet –, erhalten –)");
        }
        log_(fmt::format("Offizielle Quelle nicht erreichbar ({}); weiche auf Fallback aus: {}",
                         primary.what(), mirror));
    }
    // The mirror is fetched outside the catch block, so its own failure reaches the caller instead
    // of the first one, which is then found only in the log.
    std::string mirror = endpoints_.fallback_url(module);
    _download_asset(mirror, target, progress, timeout_seconds);
    std::string pinned =
        engine::ascii_lower(engine::trimmed(endpoints_.fallbacks.at(module).sha256));
    // Both sides are lower-case hex here: the pinned value is trimmed and lowered above, and
    // _compute_sha256 writes lower case. A pinned digest in capitals therefore still matches.
    std::string actual = _compute_sha256(target);
    if (actual != pinned)
        throw ToolError(
            fmt::format("Fallback-Download hat falsche Prüfsumme (erwartet {}, erhalten {})",
                        sha_prefix(pinned), sha_prefix(actual)));
    log_("Fallback-Prüfsumme verifiziert.");
    log_("Fallback-Download erfolgreich.");
    return true;
}

std::string ToolDownloads::_compute_sha256(const fs::path& file) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    // Reading in blocks of 1 MiB keeps memory use small however large the archive is.
    const Status read = platform::read_file_blocks(file, 1 << 20, [&](std::string_view block) {
        EVP_DigestUpdate(ctx.get(), block.data(), block.size());
    });
    // A read that fails part-way must throw, as the context would otherwise yield a digest of only
    // the blocks read so far.
    if (!read)
        throw ToolError(
            fmt::format("Datei kann nicht gelesen werden: {}", platform::path_to_utf8(file)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    // Two digits per byte keep leading zeros, so byte 10 gives "0a" and a SHA-256 digest comes to
    // 64 characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

void ToolDownloads::_verify_archive_hash(const fs::path& archive, const json& module_config) const {
    std::string expected;
    if (module_config.is_object()) {
        auto it = module_config.find("sha256");
        if (it != module_config.end() && it->is_string())
            expected = engine::ascii_lower(engine::trimmed(it->get<std::string>()));
    }
    // A missing, blank or non-string "sha256" entry counts as not configured: the file is not
    // read, and the log says that no check took place.
    if (expected.empty()) {
        log_("Keine SHA-256-Prüfung konfiguriert");
        return;
    }
    std::string actual = _compute_sha256(archive);
    if (actual != expected)
        throw ToolError(fmt::format("SHA-256-Prüfung fehlgeschlagen: erwartet {}, erhalten {}",
                                    expected, actual));
    log_(fmt::format("SHA-256-Prüfung erfolgreich: {}", actual));
}

void ToolDownloads::verify_release_digest(const fs::path& archive,
                                          const std::string& digest) const {
    std::string value = engine::ascii_lower(engine::trimmed(digest));
    // Only a value with the "sha256:" prefix, in upper or lower case, is checked. An empty digest
    // or another algorithm returns without a check or a log line. The prefix is 7 characters long,
    // hence the substr below.
    if (value.rfind("sha256:", 0) != 0) return;
    std::string expected = value.substr(7);
    std::string actual = _compute_sha256(archive);
    if (actual != expected)
        throw ToolError(fmt::format("SHA-256-Prüfung fehlgeschlagen: erwartet {}, erhalten {}",
                                    expected, actual));
    log_(fmt::format("SHA-256-Prüfung erfolgreich (Release-Angabe): {}", actual));
}

// Returns the names of the files that may be unpacked and throws at the first forbidden member.
// With `restrict_to_bin` only files below a "bin" folder are returned.
std::vector<std::string> ToolDownloads::_validate_zip_members(const fs::path& archive,
                                                              const json& module_config,
                                                              bool restrict_to_bin) const {
    // Extensions are compared with their dot, so the configuration must list ".dll" rather than
    // "dll".
    std::vector<std::string> allowed = lowered_list(module_config, "allowed_extensions");
    std::vector<std::string> required_list = lowered_list(module_config, "required_binaries");
    std::set<std::string> required(required_list.begin(), required_list.end());

    auto reader = ZipReader::open(archive);
    if (!reader) throw ToolError(reader.error().message);
    std::vector<std::string> members;
    // A name ending in a slash is a folder entry and is left out, so an archive holding only
    // folders counts as empty.
    for (const auto& entry : reader->entries())
        if (!entry.name.empty() && entry.name.back() != '/') members.push_back(entry.name);
    if (members.empty()) throw ToolError("Das Archiv enthält keine Dateien.");

    std::vector<std::string> accepted;
    std::set<std::string> found;
    for (const auto& member : members) {
        std::string normalized = member;
        // Backslashes become separators before the checks; otherwise "bin\..\x.dll" would be one
        // single part and its ".." would go unseen.
        std::replace(normalized.begin(), normalized.end(), '\\', '/');
        std::vector<std::string> parts = split_parts(normalized);
        // Whole parts are compared, so "a..b" passes. The path checks stand before the bin filter:
        // one bad path rejects the archive even if that member would have been skipped.
        if (std::find(parts.begin(), parts.end(), "..") != parts.end())
            throw ToolError(fmt::format("Unsicherer Archivpfad erkannt: {}", member));
        if (windows_absolute(normalized))
            throw ToolError(fmt::format("Absoluter Archivpfad erkannt: {}", member));
        // The added slashes let a "bin" folder at the top match too: "bin/x.dll" is searched as
        // "/bin/x.dll/", while "robin/x.dll" does not match.
        if (restrict_to_bin &&
            ("/" + lower_utf8(normalized) + "/").find("/bin/") == std::string::npos)
            continue;
        std::string extension = extension_of(parts.back());
        // A file without an extension passes even when a list of allowed ones is set.
        if (!allowed.empty() && !extension.empty() &&
            std::find(allowed.begin(), allowed.end(), extension) == allowed.end())
            throw ToolError(fmt::format("Nicht erlaubter Dateityp im Archiv: {}", member));
        // The original name is kept, not the normalized one, so it still equals the name of the
        // archive entry.
        accepted.push_back(member);
        std::string name = lower_utf8(parts.back());
        // Required binaries are matched by file name in any folder, ignoring case, but only among
        // accepted members: one outside "bin" does not count when the filter is on.
        if (required.count(name)) found.insert(name);
    }
    std::vector<std::string> missing;
    for (const auto& name : required)
        if (!found.count(name)) missing.push_back(name);
    if (!missing.empty())
        throw ToolError(fmt::format("Erforderliche Dateien im Archiv nicht gefunden: {}",
                                    fmt::join(missing, ", ")));
    log_(fmt::format("Archivprüfung erfolgreich: {} zulässige Dateien", accepted.size()));
    return accepted;
}

// Replaces entry by entry: whatever `target` holds under names that `source` lacks stays in place.
// A failed file operation can leave some entries new and others old.
void ToolDownloads::_copy_tree_replace(const fs::path& source, const fs::path& target) {
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(source)) {
        fs::path to = target / entry.path().filename();
        // is_directory() follows links, hence the extra test. A link to a folder fits neither
        // branch and is not copied, while a link to a regular file takes the second one.
        if (entry.is_directory() && !entry.is_symlink()) {
            std::error_code ec;
            // The old folder goes first, so files dropped from the new version do not linger.
            // symlink_status looks at the entry itself, so even a dangling link is found, and
            // remove_all deletes a link without touching its target.
            if (fs::exists(fs::symlink_status(to, ec))) fs::remove_all(to);
            copy_folder_with_times(entry.path(), to);
        } else if (entry.is_regular_file()) {
            copy_file_with_times(entry.path(), to);
        }
    }
}

}  // namespace mq::plugins

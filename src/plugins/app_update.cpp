/*
 * Checks for a newer release of the application and downloads it. _fetch_app_update_info gets the
 * manifest, _is_newer_version compares versions, and choose_app_download turns the manifest into a
 * plan with URL, file name and expected digest. download_app_update carries out that plan: it
 * loads into a private folder, moves the file into place, hashes it and returns its path only if
 * the digest matches. Failures travel as Result errors, progress goes through the event callback,
 * and a stop token is passed down to the HTTP client.
 */
#include "plugins/app_update.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <thread>

#include "core/constants.h"
#include "core/json_file.h"
#include "platform/bounded_read.h"
#include "platform/utf8_path.h"
#include "plugins/https_client.h"

namespace mq::plugins {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::string user_agent() {
    return "Mediqor/" + std::string(core::APP_VERSION);
}

// One timeout serves both for connecting and for inactivity; callers use 10 seconds for small
// texts and 45 for the download.
HttpsClient client_for(const AppEndpoints& endpoints, std::chrono::milliseconds timeout,
                       std::stop_token stop) {
    HttpsOptions options;
    options.stop = std::move(stop);
    options.user_agent = user_agent();
    options.connect_timeout = timeout;
    options.inactivity_timeout = timeout;
    options.extra_ca_file = endpoints.extra_ca_file;
    return HttpsClient(options);
}

Result<Json> fetch_manifest_once(const AppEndpoints& endpoints, std::stop_token stop) {
    auto body = client_for(endpoints, std::chrono::seconds(10), std::move(stop))
                    .get_text(endpoints.manifest_url);
    if (!body) return body.error();
    // The depth check keeps a hostile nesting away from the parser and every recursive walk.
    Json manifest = core::json_depth_within(*body) ? Json::parse(*body, nullptr, false)
                                                   : Json(Json::value_t::discarded);
    if (manifest.is_discarded()) return make_error("json", "latest.json ist kein gültiges JSON");
    return manifest;
}

// A missing key, a null and a manifest that is no object all read as empty. Other non-string
// values come back as JSON text, so the number 5 gives "5".
std::string text_of(const Json& manifest, const char* key) {
    if (!manifest.is_object()) return {};
    auto it = manifest.find(key);
    if (it == manifest.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// A private folder beside the final file: only this user can place entries in it.
Result<fs::path> private_folder(const fs::path& temp_dir) {
    // mkdtemp writes the name it chose over the X characters, so `pattern` must be a writable
    // buffer and holds the real path afterwards.
    std::string pattern = platform::path_to_utf8(temp_dir / "mediqor_update_XXXXXX");
    if (!::mkdtemp(pattern.data()))
        return make_error("write", fmt::format("Temporärer Ordner kann nicht angelegt werden: {}",
                                               platform::path_to_utf8(temp_dir)));
    return platform::path_from_utf8(pattern);
}

void emit(const AppDownloadEvents& events, AppDownloadEvent event) {
    if (events) events(event);
}

AppDownloadEvent stage(const char* key, int bar) {
    AppDownloadEvent event;
    event.status_key = key;
    event.bar = bar;
    return event;
}

}  // namespace

// Splits at the dots, keeps only digits and appends 1 for a release or 0 for a version with a
// hyphen. "1.2.0" becomes {1, 2, 0, 1} and "1.2.0-beta" becomes {1, 2, 0, 0}, so the release ranks
// higher. A number too large for long long makes std::stoll throw.
std::vector<long long> version_tuple(std::string_view version) {
    std::vector<long long> numbers;
    std::string part;
    auto flush = [&] {
        // Empty parts are skipped, as std::stoll would throw on them.
        if (!part.empty()) numbers.push_back(std::stoll(part));
        part.clear();
    };
    for (char c : version) {
        if (c == '.')
            flush();
        else if (std::isdigit(static_cast<unsigned char>(c)))
            part += c;
    }
    flush();
    numbers.push_back(contains(version, "-") ? 0 : 1);
    return numbers;
}

bool _is_newer_version(std::string_view remote, std::string_view local) {
    try {
        // A remote version with a hyphen is never offered, whatever its numbers are.
        if (contains(remote, "-")) return false;
        // Lexicographic order: a tuple that begins the other is the smaller one.
        return version_tuple(local) < version_tuple(remote);
    } catch (...) {
        // A version whose numbers do not fit counts as not newer, so a bad manifest entry cannot
        // trigger an update.
        return false;
    }
}

// Tries twice at most. A success or a requested stop ends it after the first attempt; otherwise
// the second result is returned as it is, error included.
Result<Json> _fetch_app_update_info(const AppEndpoints& endpoints,
                                    const std::function<void(std::chrono::milliseconds)>& sleep,
                                    std::stop_token stop) {
    auto first = fetch_manifest_once(endpoints, stop);
    if (first || stop.stop_requested()) return first;
    if (sleep) {
        sleep(endpoints.retry_wait);
    } else {
        // Nobody notifies this local condition and its predicate stays false, so the wait ends
        // only when the time is up or a stop is requested.
        std::mutex lock;
        std::condition_variable_any woken;
        std::unique_lock held(lock);
        woken.wait_for(held, stop, endpoints.retry_wait, [] { return false; });
    }
    return fetch_manifest_once(endpoints, stop);
}

std::string fetch_changelog_text(const AppEndpoints& endpoints, std::stop_token stop) {
    auto body = client_for(endpoints, std::chrono::seconds(10), std::move(stop))
                    .get_text(endpoints.changelog_url);
    // An error becomes an empty text, which the caller cannot tell from an empty changelog.
    return body ? *body : std::string();
}

// Maps a technical failure text to a message for the user. The first match wins, and a text that
// matches nothing is returned unchanged. Whitespace is removed for one comparison, so "Connection
// Reset" is recognised as well.
std::string app_update_failure_text(std::string_view failure) {
    std::string compact;
    for (char c : failure)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
    if (contains(failure, "10054") || contains(failure, "10053") ||
        contains(compact, "ConnectionReset"))
        return "Netzwerkverbindung unterbrochen – bitte erneut versuchen.";
    if (contains(failure, "urlopen error"))
        return "GitHub nicht erreichbar – bitte Internetverbindung prüfen.";
    std::string lowered(failure);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (contains(lowered, "timed out")) return "Zeitüberschreitung – Server antwortet nicht.";
    return std::string(failure);
}

Result<AppDownloadPlan> choose_app_download(const Json& manifest) {
    AppDownloadPlan plan;
    // The installer takes precedence over the plain executable when the manifest offers both.
    const bool installer = !text_of(manifest, "setup_url").empty();
    const char* url_key = installer ? "setup_url" : "exe_url";
    const char* digest_key = installer ? "setup_sha256" : "exe_sha256";
    plan.url = text_of(manifest, url_key);
    plan.file_name = installer ? "Mediqor_update-Setup.exe" : "Mediqor_update.exe";
    // Presence of the key decides, not its content: an own digest that is null does not fall back
    // to the common "sha256" but stays empty, and download_app_update then rejects the file.
    const bool has_own_digest = manifest.is_object() && manifest.contains(digest_key);
    // Upper case matches the output of file_sha256_upper, since the two are compared as plain
    // strings.
    plan.expected_sha256 = upper(text_of(manifest, has_own_digest ? digest_key : "sha256"));
    if (plan.url.empty()) return make_error("no_url", "Keine Download-URL in latest.json");
    return plan;
}

// Hashes block by block, so memory use does not grow with the file. The result is 64 upper-case
// hex digits, and the context is freed on each return path.
Result<std::string> file_sha256_upper(const fs::path& file) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    const Status read = platform::read_file_blocks(file, 65536, [&](std::string_view block) {
        EVP_DigestUpdate(ctx.get(), block.data(), block.size());
    });
    if (!read)
        return make_error("read", fmt::format("Datei kann nicht gelesen werden: {}",
                                              platform::path_to_utf8(file)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02X}", digest[i]);
    return hex;
}

// The progress bar runs from 5 to 70 during the transfer, then shows 72 while verifying and 80
// once the digest matches.
Result<fs::path> download_app_update(const AppDownloadPlan& plan, const fs::path& temp_dir,
                                     const AppEndpoints& endpoints, const AppDownloadEvents& events,
                                     std::stop_token stop) {
    emit(events, stage("app_update_stage_download", 5));
    auto folder = private_folder(temp_dir);
    if (!folder) return folder.error();
    // Removes the private folder on every way out, together with a partial download. After a
    // successful rename only the empty folder is left to delete.
    struct FolderGuard {
        fs::path path;
        ~FolderGuard() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } guard{*folder};
    const fs::path partial = *folder / plan.file_name;
    const auto client = client_for(endpoints, std::chrono::seconds(45), std::move(stop));
    auto outcome =
        client.download(plan.url, partial, [&](std::uint64_t received, std::uint64_t total) {
            // Without a known total there is no percentage to show, and the division below must
            // not see a zero. Returning true lets the transfer go on.
            if (total == 0) return true;
            AppDownloadEvent event;
            event.kind = AppDownloadEvent::Kind::bytes;
            // Half of the bytes gives 5 + int(32.5) = 37.
            event.bar = 5 + static_cast<int>(double(received) / double(total) * 65);
            event.received = received;
            event.total = total;
            emit(events, event);
            return true;
        });
    if (!outcome) return outcome.error();
    // The lengths are compared only if the server announced one.
    if (outcome->announced > 0 && outcome->received != outcome->announced)
        return make_error("partial", fmt::format("Download unvollständig: {} von {} Bytes",
                                                 outcome->received, outcome->announced));

    const fs::path target = temp_dir / plan.file_name;
    std::error_code ec;
    // rename replaces the directory entry itself: a planted link is replaced, not followed.
    fs::rename(partial, target, ec);
    if (ec)
        return make_error("write", fmt::format("Datei kann nicht abgelegt werden: {} ({})",
                                               platform::path_to_utf8(target), ec.message()));

    emit(events, stage("app_update_stage_verify", 72));
    auto digest = file_sha256_upper(target);
    if (!digest) return digest.error();
    // The digest is reported before the comparison, so the listener gets it for a rejected file
    // too.
    AppDownloadEvent shown;
    shown.kind = AppDownloadEvent::Kind::digest;
    shown.digest = *digest;
    emit(events, shown);
    // A manifest without a digest is treated like a wrong one: the file is deleted and no path is
    // returned.
    if (plan.expected_sha256.empty() || plan.expected_sha256 != *digest) {
        fs::remove(target, ec);
        return make_error(std::string(APP_UPDATE_DIGEST_ERROR),
                          "SHA-256-Prüfsumme stimmt nicht überein – Download abgebrochen");
    }
    emit(events, stage("app_update_stage_verified", 80));
    return target;
}

}  // namespace mq::plugins

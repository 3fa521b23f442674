/*
 * Connects the campaign to the settings, the network and the disk. campaign_endpoints reads the
 * server's data from the settings, https_fetcher turns them into a GET function and parse_manifest
 * reads a manifest's text. TesterStore works on the caller's settings object by reference, so that
 * object must outlive it; data gives a copy, and a change to it only takes effect through store.
 */
#include "campaign/campaign_settings.h"

#include <condition_variable>
#include <mutex>

#include "core/json_file.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "platform/utf8_path.h"
#include "plugins/https_client.h"

namespace mq::campaign {

std::string CampaignEndpoints::url(std::string_view path) const {
    std::string base = host;
    if (base.rfind("https://", 0) != 0) base = "https://" + base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + std::string(path);
}

CampaignEndpoints campaign_endpoints(const json& settings) {
    CampaignEndpoints endpoints;
    // Anything missing or of the wrong type leaves the host empty, so configured() is false. The
    // stop token is not a setting: it stays the default one, which never signals, until the caller
    // sets it.
    if (!settings.is_object()) return endpoints;
    auto found = settings.find("campaign_endpoints");
    if (found == settings.end() || !found->is_object()) return endpoints;
    auto text = [&](const char* key) {
        auto value = found->find(key);
        return value != found->end() && value->is_string()
                   ? core::trimmed(value->get<std::string>())
                   : std::string();
    };
    endpoints.host = text("host");
    endpoints.admin_email = text("admin_email");
    const std::string extra_ca = text("extra_ca");
    if (!extra_ca.empty()) endpoints.extra_ca = platform::path_from_utf8(extra_ca);
    return endpoints;
}

BytesFetcher https_fetcher(const CampaignEndpoints& endpoints) {
    // Copies of the authority path and the stop token are captured, so the fetcher may outlive the
    // endpoints it was made from.
    return [extra_ca = endpoints.extra_ca, stop = endpoints.stop](
               const std::string& url, std::chrono::milliseconds timeout) -> Result<std::string> {
        plugins::HttpsOptions options;
        options.user_agent = std::string(TESTER_USER_AGENT);
        options.connect_timeout = timeout;
        options.inactivity_timeout = timeout;
        options.extra_ca_file = extra_ca;
        options.stop = stop;
        options.max_body_bytes = MANIFEST_MAX_BYTES;
        return plugins::HttpsClient(options).get_text(url);
    };
}

Sleeper stoppable_sleeper(std::stop_token stop) {
    return [stop](std::chrono::milliseconds pause) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake goes back to waiting; only the elapsed
        // pause or a stop request ends it.
        woken.wait_for(lock, stop, pause, [] { return false; });
    };
}

Result<json> parse_manifest(std::string_view text, std::string_view origin) {
    return core::parse_json_text(text, origin);
}

Result<json> read_manifest_file(const std::filesystem::path& path) {
    return core::read_json_file(path, MANIFEST_MAX_BYTES);
}

std::string stored_text(const json& object, std::string_view key, const LogException& log) {
    if (!object.is_object()) return {};
    auto found = object.find(std::string(key));
    if (found == object.end() || found->is_null()) return {};
    if (found->is_string()) return found->get<std::string>();
    if (log) {
        log("Gespeicherter Wert unbrauchbar",
            std::string(key) + " ist kein Text (" + found->type_name() + "), gilt als leer");
    }
    return {};
}

TesterStore::TesterStore(json& settings, std::function<Status()> save,
                         std::function<void(std::string_view, std::string_view)> log_failure)
    : settings_(settings), save_(std::move(save)), log_failure_(std::move(log_failure)) {}

json TesterStore::data() const {
    if (settings_.is_object()) {
        auto found = settings_.find("tester");
        if (found != settings_.end() && found->is_object()) return *found;
    }
    return json::object();
}

bool TesterStore::is_enrolled() const {
    json block = data();
    auto found = block.find("enrolled");
    return found != block.end() && core::json_truth(*found);
}

void TesterStore::store(json block) {
    // A string key on an array or a number would make operator[] throw, so settings of another
    // type are replaced by an empty object first.
    if (!settings_.is_object()) settings_ = json::object();
    settings_["tester"] = std::move(block);
    if (!save_) return;
    Status saved = save_();
    if (!saved && log_failure_) {
        log_failure_("Fehler beim Speichern des Tester-Blocks", saved.error().message);
    }
}

bool is_valid_email(std::string_view value) {
    std::string text = core::trimmed(value);
    auto plain = [](char c) {
        return c != '@' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' &&
               c != '\v';
    };
    // The first "@" splits the text; a second one falls into the domain and is refused there by
    // plain.
    std::size_t at = text.find('@');
    if (at == std::string::npos || at == 0) return false;
    std::string local = text.substr(0, at);
    std::string domain = text.substr(at + 1);
    for (char c : local) {
        if (!plain(c)) return false;
    }
    if (domain.empty()) return false;
    for (char c : domain) {
        if (!plain(c)) return false;
    }
    // A full stop strictly inside the domain part.
    for (std::size_t i = 1; i + 1 < domain.size(); ++i) {
        // For ".de" only index 1 is tried, so the leading stop does not count; "x.de" passes at
        // index 1.
        if (domain[i] == '.') return true;
    }
    return false;
}

}  // namespace mq::campaign

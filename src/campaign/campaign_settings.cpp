#include "campaign/campaign_settings.h"

#include <thread>

#include "core/settings.h"
#include "core/text_util.h"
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
    endpoints.extra_ca = text("extra_ca");
    return endpoints;
}

BytesFetcher https_fetcher(const CampaignEndpoints& endpoints) {
    return [extra_ca = endpoints.extra_ca](
               const std::string& url, std::chrono::milliseconds timeout) -> Result<std::string> {
        plugins::HttpsOptions options;
        options.user_agent = std::string(TESTER_USER_AGENT);
        options.connect_timeout = timeout;
        options.inactivity_timeout = timeout;
        options.extra_ca_file = extra_ca;
        return plugins::HttpsClient(options).get_text(url);
    };
}

Sleeper real_sleeper() {
    return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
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
        if (domain[i] == '.') return true;
    }
    return false;
}

}  // namespace mq::campaign

#pragma once

#include <string>
#include <string_view>

namespace mq::app {

class MediqorApp;

// The support pack of the help menu and the two protocol exports of the protocol tab: asks
// for the target, writes it through a temporary file renamed into place and says how it went.
// A failed write keeps the previous file, leaves no partial file and shows an error box.
// GUI thread only.
class SupportFeature {
public:
    explicit SupportFeature(MediqorApp& app) : app_(app) {}

    void create_support_pack();
    void save_action_excerpt();
    void save_full_log();
    void _save_protocol_text(const std::string& content, std::string_view prefix);

private:
    std::string tr(std::string_view key, const std::string& name = {},
                   const std::string& value = {}) const;

    MediqorApp& app_;
};

}  // namespace mq::app

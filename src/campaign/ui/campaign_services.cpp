/*
 * Looks up a window's text through the application's translator, or returns the key itself without
 * one.
 */
#include "campaign/ui/campaign_services.h"

namespace mq::campaign::ui {

QString CampaignServices::text(std::string_view key, const core::TextParams& params) const {
    if (!tr) return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    return QString::fromStdString(tr(key, params));
}

}  // namespace mq::campaign::ui

/*
 * Passes pre-check messages on to the view and ends the busy state when the pre-check is over.
 * Card texts are evened out on the way, and video info and map data come from the cache where it
 * has them. Headings and preview messages go through unchanged.
 */
#include "ui/controllers/precheck_controller.h"

#include "core/constants.h"

namespace mq::ui {

void PrecheckController::handle(const core::msg::PrecheckDone& m) {
    // Only a failed pre-check sets the progress back; after a good one it stays as it is.
    if (!m.ok) d_.status.set_progress(0.0);
    d_.busy.finalize_busy_completion({core::BusyState::precheck_running}, "precheck_done");
}

void PrecheckController::handle(const core::msg::PrecheckStage& m) {
    const core::msg::PrecheckCardUpdate& card = m.card;
    // An empty string counts as no value, so the view has one form of absence to handle.
    const auto unless_empty = [](const std::optional<std::string>& value) {
        return value && !value->empty() ? value : std::nullopt;
    };
    d_.view.set_precheck_card(card.status.empty() ? std::string(core::STATUS_NOT_RUN) : card.status,
                              card.detail, unless_empty(card.text), unless_empty(card.tooltip));
    d_.view.refresh_result_cards();
}

void PrecheckController::handle(const core::msg::VideoHeading& m) {
    d_.view.set_file_heading(m.title, m.year);
}

// The cached pre-check of the selected file wins over the payload: a late message of an earlier
// file never overwrites what belongs to the file shown now.
void PrecheckController::handle(const core::msg::VideoInfoMap& m) {
    const auto cached = d_.cache.info_map_from_cache();
    d_.view.set_video_info_map(cached ? *cached : m.info_map);
}

void PrecheckController::handle(const core::msg::MapData& m) {
    // The payload is used only when the cache holds no map data.
    const auto cached = d_.cache.map_data_from_cache();
    d_.view.set_map_data(cached ? *cached : m.map_data);
}

void PrecheckController::handle(const core::msg::TriggerPreview& m) {
    d_.view.trigger_preview(m.request);
}

void PrecheckController::handle(const core::msg::PreviewUpdate& m) {
    d_.view.apply_preview_update(m.result);
}

}  // namespace mq::ui

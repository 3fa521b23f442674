// Wires the overview and protocol pages to the stored state they show.
#include <algorithm>
#include <filesystem>

#include "app/mediqor_app.h"
#include "app/precheck_controller.h"
#include "app/support_feature.h"
#include "app/window_links.h"
#include "core/ignore_errors.h"
#include "core/mediqor_runtime.h"
#include "core/settings.h"
#include "core/text_util.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/result_cards.h"
#include "ui/main_window/main_window.h"
#include "ui/pages/badges.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"
#include "ui/pages/protocol_page.h"

namespace mq::app {
using core::trimmed;

void MediqorApp::create_pages() {
    // A repeated call keeps the existing objects, so the state they hold outlives a page that is
    // built again.
    if (overview_) return;
    ui::load_brand_font(resource_path(BRAND_FONT_FILE));
    ui::load_hook_font(resource_path(ui::HOOK_FONT_FILE));
    overview_ = std::make_unique<ui::OverviewPage>(ui::OverviewPage::Deps{
        .texts = texts_,
        .design = *window_links_,
        .results = *window_links_,
    });
    protocol_ = std::make_unique<ui::ProtocolPage>(ui::ProtocolPage::Deps{
        .texts = texts_,
        .actions = *window_links_,
    });
    // Created after the overview page because it is dereferenced here as the preview's surface;
    // the members' declaration order also destroys the preview before that page.
    preview_ = std::make_unique<ui::PreviewController>(ui::PreviewController::Deps{
        .texts = texts_,
        .design = *window_links_,
        .surface = *overview_,
        .sources = *window_links_,
        .workers = *window_links_,
        .results = msg_queue_,
        .cache_dir = env_.user_data_dir / "preview_cache",
    });
}

void MediqorApp::build_protocol_page(QWidget* page) {
    // The new widgets start without content, so they are filled at once from the stored protocol.
    protocol_->build(page);
    render_protocol_panes();
}

void MediqorApp::render_protocol_panes() {
    // Both panes are refilled from app_log_ and not from the widgets, so this can be repeated
    // after a rebuild or a change of design.
    protocol_->apply_design(design_mode());
    protocol_->render_log(app_log_.log_lines());
    protocol_->set_action_log_text(app_log_.last_action_text());
}

std::string MediqorApp::current_path() const {
    // A selection of blanks alone yields an empty string.
    return trimmed(window_facts_.read().selected_file);
}

}  // namespace mq::app

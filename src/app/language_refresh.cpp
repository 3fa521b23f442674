// The language refresh: after the settings are saved the window is built again in the stored
// language and design, and shows what the user was looking at.
#include <QCoreApplication>
#include <QTabWidget>
#include <filesystem>
#include <memory>

#include "app/map_controller.h"
#include "app/mediqor_app.h"
#include "core/constants.h"
#include "core/settings.h"
#include "engine/info_map.h"
#include "engine/precheck_runs.h"
#include "engine/precheck_worker.h"
#include "engine/text_context.h"
#include "platform/utf8_path.h"
#include "qtbridge/qt_text.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/kit/logo_images.h"
#include "ui/kit/toolkit_translations.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/main_window/window_chrome.h"
#include "ui/main_window/window_views.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"

namespace mq::app {
namespace {

// A restoring step whose failure must not end the refresh; the failure is logged.
template <typename Fn>
void restoring(MediqorApp& app, const char* context, Fn&& step) {
    // Everything is caught, not only standard exceptions, and the steps after this one still run.
    // The context text is what tells the steps apart in the log.
    try {
        step();
    } catch (...) {
        app.log_exception_to_files(context, std::current_exception());
    }
}

}  // namespace

// What the user sees (page, status, caption) is read out before the window is built again and put
// back afterwards. Steps wrapped in restoring() may fail one by one; an exception from an
// unwrapped step, such as the build itself, leaves this method and skips the rest.
void MediqorApp::apply_language_refresh() {
    int page = 0;
    // QTabWidget reports -1 when it has no tabs, which becomes page 0; if the read throws, page
    // keeps its initial 0.
    restoring(*this, "Sprachwechsel: gewählte Seite",
              [&] { page = std::max(0, window_->notebook()->currentIndex()); });
    window_->status_line().set_english(language_ == "en");
    window_->setWindowTitle(to_qt(tr("app_title")));

    // A ready-like status in any language is said again as ready in the new one.
    std::string status = to_std(window_->status_line().status());
    // The status is known only as shown text, so it is compared with the translations of the three
    // keys. A "settings saved" message therefore turns into "ready", while a text that matches
    // none of them is carried over unchanged.
    if (texts_._translated_values({"ready", "settings_saved", "settings_saved_restart"})
            .contains(status))
        status = tr("ready");
    // A copy, taken before build_ui(), because the caption has to be set again on the new page.
    const QString caption = overview_->preview_caption();

    // The design follows both build steps so that it is applied to the new widgets and not to the
    // ones being replaced.
    window_->build_menu();
    window_->build_ui();
    apply_design();

    if (!caption.isEmpty()) overview_->set_preview_caption(caption);
    restoring(*this, "Sprachwechsel: Vorschautext",
              [&] { preview_->_apply_preview_caption_text(); });
    // The status goes along as an argument because the rebuilt status line has to be given it
    // again at the very end.
    _rebuild_localized_state(status);
    restoring(*this, "Sprachwechsel: Ergebniskarten",
              [&] { result_cards_->_refresh_result_cards(); });
    restoring(*this, "Sprachwechsel: CPU-Modus",
              [&] { resource_monitor_->_update_cpu_mode_visuals(); });
    restoring(*this, "Sprachwechsel: Fenstersymbol", [&] {
        ui::set_application_icon([this](std::string_view name) { return resource_path(name); });
    });
    render_protocol_panes();
    // The page is remembered by its index, since the tab titles change with the language.
    restoring(*this, "Sprachwechsel: Seite wählen",
              [&] { window_->notebook()->setCurrentIndex(page); });
    // Comes last, so that the freshly built controls take on the busy state that is still in
    // force.
    restoring(*this, "Sprachwechsel: Bedienelemente", [&] { ui_state_.apply_ui_state(); });
}

// Fills the new window from the cached pre-check when it belongs to the file in the field,
// otherwise from the file name alone, and then sets the pre-check card and the status.
void MediqorApp::_rebuild_localized_state(const std::string& previous_status) {
    const std::string path = current_path();
    std::shared_ptr<const engine::PrecheckResult> cached;
    std::optional<double> elapsed;
    if (!path.empty()) {
        const engine::PrecheckCache::Entry entry = precheck_cache_.get();
        // The cache may still hold the result of another file; only an exact match of the path
        // text counts, and without one both cached and elapsed stay empty.
        if (entry.result && entry.file == path) {
            // The info map is said again in the current language and kept for the next use.
            auto fresh = std::make_shared<engine::PrecheckResult>(*entry.result);
            // The cached result is shared and const, so a copy gets the new info map and other
            // holders keep the object they have.
            fresh->info_map = engine::_build_precheck_info_map(
                platform::path_from_utf8(path), fresh.get(), engine::text_context(texts_));
            // The old elapsed time is stored again with the copy; the pre-check itself has not
            // been repeated.
            precheck_cache_.set(fresh, path, entry.elapsed);
            cached = fresh;
            elapsed = entry.elapsed;
        }
    }

    if (cached) {
        views_->set_file_heading(cached->title, cached->year);
        views_->set_video_info_map(cached->info_map);
        map_->refresh();
    } else {
        if (path.empty()) {
            views_->set_file_heading(tr("no_file_selected"), "");
        } else {
            // Only the last path component goes to the title search: "/films/Movie.mkv" is passed
            // on as "Movie.mkv".
            const auto [title, year] = engine::extract_title_and_year(
                platform::path_to_utf8(platform::path_from_utf8(path).filename()));
            views_->set_file_heading(title, year);
        }
        // Empty objects replace the info map and the map data, so nothing of an earlier file stays
        // on show.
        views_->set_video_info_map(nlohmann::ordered_json::object());
        views_->set_map_data(nlohmann::ordered_json::object());
    }

    // The pre-check card by the rules the pre-check worker applies when it ends.
    ui::ResultCards& cards = *result_cards_;
    // A running pre-check comes before a cached result: even when the cache holds one for this
    // path, the card shows "running" and no elapsed time.
    if (!path.empty() && ui_state_.current() == core::BusyState::precheck_running) {
        cards._set_precheck_card(
            std::string(core::STATUS_RUNNING),
            cards._build_precheck_detail(path, std::nullopt, tr("precheck_detail_reading")));
    } else if (cached) {
        const std::string note = engine::precheck_card_note(*cached);
        const std::string tooltip = engine::precheck_card_tooltip(*cached);
        // An empty tooltip is passed as no value and not as an empty text.
        cards._set_precheck_card(engine::precheck_card_status(*cached),
                                 cards._build_precheck_detail(path, elapsed, note), std::nullopt,
                                 tooltip.empty() ? std::nullopt : std::optional(tooltip));
    } else {
        // With a file but no result the detail is built from the path alone; with no file it is
        // empty.
        cards._set_precheck_card(std::string(core::STATUS_NOT_RUN),
                                 path.empty() ? std::string() : cards._build_precheck_detail(path));
    }
    cards._refresh_result_cards();
    if (!previous_status.empty()) set_status_text(previous_status);
}

}  // namespace mq::app

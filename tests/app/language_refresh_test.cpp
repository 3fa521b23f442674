// The language refresh in the running application: saved settings rebuild the window in the new
// language and design, and it shows what it showed before for a real pre-checked file.

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenuBar>
#include <QTabWidget>
#include <filesystem>

#include "app/app_fixture.h"
#include "app/mediqor_app.h"
#include "core/app_log.h"
#include "core/constants.h"
#include "core/settings.h"
#include "support/sample_video.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/intake_controller.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/main_window/window_views.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"
#include "ui/pages/protocol_page.h"
#include "ui/pages/protocol_view.h"

namespace mq::app {
namespace {

namespace fs = std::filesystem;

// Saves the language and design as the settings dialog does and applies them.
void save_and_apply(MediqorApp& app, const std::string& language, const std::string& design) {
    app.settings().values().language = language;
    app.settings().values().design_mode = design;
    app.settings().save_settings();
    app.apply_saved_settings();
}

QString shown_status(MediqorApp& app) {
    return app.window().findChild<QLabel*>("status_label")->text();
}

TEST(LanguageRefresh, KeepsPageStatusFilePanelsCardsCaptionAndProtocol) {
    test::AppFixture a("language_refresh");
    save_and_apply(*a.app, "de", "design_dark");
    const fs::path video = a.home.root / "Heimvideo.2011.mp4";
    if (!test::make_sample_video(video, {.size = "640x272", .seconds = 3}))
        FAIL() << "ffmpeg cannot make the sample";
    a.app->intake().accept_file_path(video.string());
    ASSERT_TRUE(a.run_until(
        [&] {
            return a.app->ui_state().current() == core::BusyState::idle &&
                   a.app->preview().caption_kind() != ui::PreviewController::CaptionKind::none;
        },
        30000));
    const std::string finished = a.app->tr("precheck_finished");
    ASSERT_EQ(a.app->window().status_line().status().toStdString(), finished);
    const ui::ResultCardState cards_before = a.app->result_cards().state();
    ASSERT_EQ(cards_before.precheck.status, "ok");
    const QString protocol_before = a.app->protocol().log_text()->toPlainText();
    const QString german_caption = a.app->overview().preview_caption();
    ASSERT_FALSE(german_caption.isEmpty());

    struct Step {
        int page;
        const char* language;
        const char* design;
    };
    for (const Step& step : {Step{ui::MainWindow::PAGE_PROTOCOL, "en", "plex"},
                             Step{ui::MainWindow::PAGE_ANALYSIS, "zh", "windows_classic"},
                             Step{ui::MainWindow::PAGE_OVERVIEW, "de", "design_dark"}}) {
        SCOPED_TRACE(step.language);
        a.app->window().notebook()->setCurrentIndex(step.page);
        save_and_apply(*a.app, step.language, step.design);
        EXPECT_EQ(a.app->window().notebook()->currentIndex(), step.page);
        EXPECT_EQ(a.app->window().notebook()->tabText(ui::MainWindow::PAGE_OVERVIEW).toStdString(),
                  a.app->tr("tab_overview"));
        // Not a ready-like status: kept as it was, in German.
        EXPECT_EQ(a.app->window().status_line().status().toStdString(), finished);
        EXPECT_EQ(shown_status(*a.app).toStdString(), finished);

        // The file's panels in the new language, from the cached pre-check.
        ui::OverviewPage& overview = a.app->overview();
        EXPECT_EQ(overview.heading_label()->text(), "Heimvideo (2011)");
        EXPECT_EQ(overview.rows()[0].caption->text().toStdString(), a.app->tr("container"));
        EXPECT_FALSE(overview.rows()[0].value->text().isEmpty());
        EXPECT_EQ(a.app->views().file_view().info_map,
                  a.app->precheck_cache().result_for(video.string())->info_map);
        EXPECT_EQ(a.app->result_cards().state().precheck.status, "ok");
        EXPECT_EQ(a.app->result_cards().state().integrity.status, cards_before.integrity.status);
        EXPECT_NE(a.app->result_cards().state().precheck.detail.find("🕘"), std::string::npos);
        // The preview keeps its picture kind, captioned in the new language.
        EXPECT_NE(a.app->preview().caption_kind(), ui::PreviewController::CaptionKind::none);
        EXPECT_FALSE(overview.preview_caption().isEmpty());
        EXPECT_EQ(overview.caption_label()->text(), overview.preview_caption());
        EXPECT_EQ(a.app->protocol().log_text()->toPlainText(), protocol_before);
        EXPECT_EQ(a.app->window().menu().settings_action()->text().trimmed().toStdString(),
                  a.app->tr("settings"));
    }
    EXPECT_EQ(a.app->overview().preview_caption(), german_caption) << "back in German";

    // A ready status is said again in the new language; the window facts follow.
    a.app->set_status_text(a.app->tr("ready"));
    ASSERT_EQ(a.app->window().status_line().status(), "Bereit");
    save_and_apply(*a.app, "en", "design_dark");
    EXPECT_EQ(a.app->window().status_line().status(), "Ready");
    EXPECT_EQ(shown_status(*a.app), "Ready");
    EXPECT_EQ(a.app->window_facts().read().status_text, "Ready");
    a.app->set_status_text(a.app->tr("settings_saved"));
    save_and_apply(*a.app, "zh", "design_dark");
    EXPECT_EQ(a.app->window().status_line().status().toStdString(), a.app->tr("ready"));
}

// Without a file the refreshed window shows the no-file heading, empty panels and a pre-check
// card that has not run; a tester entry shown before is there once after the refresh.
TEST(LanguageRefresh, WithoutAFileAndWithTheTesterEntry) {
    test::AppFixture a("language_refresh_empty");
    a.app->window().set_tester_visible(true);
    save_and_apply(*a.app, "en", "plex");
    EXPECT_EQ(a.app->overview().heading_label()->text().toStdString(),
              a.app->tr("no_file_selected"));
    EXPECT_TRUE(a.app->views().file_view().info_map.empty());
    EXPECT_EQ(a.app->result_cards().state().precheck.status, core::STATUS_NOT_RUN);
    EXPECT_EQ(a.app->window().status_line().status(), "Ready");
    const auto entries = a.app->window().menu().menubar->actions();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.back()->text(), "Tester programme");
    ASSERT_NE(a.app->window().header_action_badge(), nullptr);
    EXPECT_EQ(a.app->window().header_action_badge()->pixmap().height(), 44);

    // A file whose cached pre-check belongs to another file: heading from the name, empty panels.
    a.app->window_facts().set_selected_file("/media/Anderer Film (1999).mkv");
    save_and_apply(*a.app, "de", "design_dark");
    EXPECT_EQ(a.app->overview().heading_label()->text(), "Anderer Film (1999)");
    EXPECT_TRUE(a.app->views().file_view().info_map.empty());
    EXPECT_EQ(a.app->result_cards().state().precheck.status, core::STATUS_NOT_RUN);
}

// The window is never lower than its frame needs: the overview's fixed-size cards (350 x 274 and
// 215 x 274) are whole inside it in each design, also after a rebuild.
TEST(WindowSize, OverviewCardsAreWholeInEveryDesign) {
    test::AppFixture a("window_size");
    for (const char* design : {"design_dark", "plex", "windows_classic"}) {
        SCOPED_TRACE(design);
        save_and_apply(*a.app, "zh", design);
        a.run_until([] { return false; }, 50);
        ui::MainWindow& window = a.app->window();
        EXPECT_GE(window.height(), 753);
        EXPECT_GE(window.minimumHeight(), 653);
        // Nothing of the frame is cut off: the window is as large as its layout needs.
        EXPECT_GE(window.minimumHeight(), window.minimumSizeHint().height());
        EXPECT_GE(window.height(), window.minimumSizeHint().height());
        EXPECT_GE(window.width(), window.minimumSizeHint().width());
        // The header's tagline chip in the design's fill.
        const QImage tagline = window.header_tagline_label()->pixmap().toImage();
        ASSERT_FALSE(tagline.isNull());
        const QColor fill = tagline.pixelColor(tagline.width() / 2, 2);
        EXPECT_EQ(fill.name(), std::string_view(design) == "windows_classic" ? "#e8e8e8"
                               : std::string_view(design) == "plex"          ? "#282828"
                                                                             : "#08152a");
        for (const char* name : {"video_info_card", "preview_card"}) {
            const QWidget* card = window.findChild<QWidget*>(name);
            ASSERT_NE(card, nullptr) << name;
            EXPECT_EQ(card->height(), 274) << name;
            const QPoint bottom = card->mapTo(&window, QPoint(card->width(), card->height()));
            // Below the card: the page's margin (14) and the frame's (12).
            EXPECT_LE(bottom.y() + 14 + 12, window.height()) << name;
            EXPECT_LE(bottom.x(), window.width()) << name;
        }
    }
}

}  // namespace
}  // namespace mq::app

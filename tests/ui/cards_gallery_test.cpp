// Renders every card state, the strip and the bars in the three designs into PNG files for
// looking at them (folder: MQ_GALLERY_DIR, else "cards_gallery" in the temporary folder).
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "core/texts.h"
#include "support/window_fakes.h"
#include "ui/cards/result_cards.h"
#include "ui/cards/text_viewer.h"
#include "ui/kit/bars.h"
#include "ui/kit/image_kit.h"
#include "ui/kit/theme.h"

namespace mq::ui {
namespace {

// An empty variable counts as unset. The folder is created here because saving an image does not
// create missing folders.
QDir gallery_dir() {
    const QByteArray env = qgetenv("MQ_GALLERY_DIR");
    QDir dir(env.isEmpty() ? QDir::temp().filePath("cards_gallery") : QString::fromLocal8Bit(env));
    dir.mkpath(".");
    return dir;
}

// Fails only when an image is empty or cannot be written; how the pictures look is left to the
// viewer. Existing files of the same name are replaced on each run.
TEST(CardsGallery, EveryStateInEveryDesign) {
    core::Texts texts(
        core::build_active_strings({std::filesystem::path(MQ_SOURCE_DIR) / "languages"}));
    // The literal texts below are German, so the looked-up ones are taken in German too and a card
    // does not mix languages.
    texts.set_language("de");
    const QDir dir = gallery_dir();
    for (const char* design : {"design_dark", "windows_classic", "plex"}) {
        // Made anew for each design and declared before the cards, so the cards are destroyed
        // first and never outlive what they were built with.
        std::mutex lock;
        test::FixedDesign shown(design);
        test::RecordingCardLinks links;
        ResultCards cards({.texts = texts, .state_lock = lock, .design = shown, .links = links});
        QWidget page;
        // The style sheet selects by this name, which keeps the page background off the child
        // widgets; canvases are matched by their mqStyle property instead.
        page.setObjectName("page");
        page.setStyleSheet(QString("QWidget#page { background: %1; }\n"
                                   "QWidget[mqStyle=\"Canvas\"] { background: %2; }")
                               .arg(theme_bg(design), theme_input_bg(design)));
        auto* layout = new QVBoxLayout(&page);
        layout->addWidget(cards.build_results_block(&page));
        page.resize(700, 320);

        struct Shot {
            const char* name;
            std::function<void()> set;
        };
        using core::msg::Stage;
        using core::msg::StageResultDetail;
        // The states are applied one after another to the same cards, so order matters: "not_run"
        // changes nothing and must come first to show the fresh cards. "aborted" does not touch
        // the diagnostic stage, which keeps the error set by "final". The lambdas capture locals
        // by reference and are valid only inside this round of the loop.
        const std::vector<Shot> shots = {
            {"not_run", [] {}},
            {"running",
             [&] {
                 cards._set_precheck_card(std::string(core::STATUS_RUNNING),
                                          texts.tr("precheck_detail_reading"));
                 cards.apply_stage({core::CheckStage::integrity, std::string(core::STATUS_RUNNING),
                                    "", std::string("Dekodiere alle Frames …")});
             }},
            {"final",
             [&] {
                 cards._set_precheck_card(std::string(core::STATUS_OK),
                                          cards._build_precheck_detail("/m/a.mkv", 1.42));
                 cards.apply_stage(
                     {core::CheckStage::integrity, std::string(core::STATUS_OK), "",
                      StageResultDetail{"", texts.tr("classification_clean_check"), 12.3, "", ""}});
                 cards.apply_stage({core::CheckStage::full, std::string(core::STATUS_WARN), "",
                                    StageResultDetail{"", texts.tr("classification_ffmpeg_notice"),
                                                      75.0, "", ""}});
                 cards.apply_stage({core::CheckStage::diagnostic, std::string(core::STATUS_ERROR),
                                    "",
                                    StageResultDetail{"", "", 40.0, "defekt", "Stream bricht ab"}});
             }},
            {"aborted",
             [&] {
                 cards._set_precheck_card(std::string(core::STATUS_ERROR), "Datei fehlt");
                 cards.apply_stage({core::CheckStage::integrity, std::string(core::STATUS_ABORTED),
                                    "", std::string("Vom Benutzer abgebrochen")});
                 cards.apply_stage({core::CheckStage::full, std::string(core::STATUS_ABORTED), "",
                                    std::string("Vom Benutzer abgebrochen")});
             }},
        };
        for (const Shot& shot : shots) {
            shot.set();
            // The new states are brought to the widgets before the grab. The file name joins
            // design and state, as in cards_plex_final.png.
            cards._refresh_result_cards();
            const QImage image = page.grab().toImage();
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(
                image.save(dir.filePath(QString("cards_%1_%2.png").arg(design, shot.name))));
        }

        // Bars and meters on the design's background.
        QWidget bars;
        // Named like the cards page because the style sheet reused on the next line selects that
        // name.
        bars.setObjectName("page");
        bars.setStyleSheet(page.styleSheet());
        auto* column = new QVBoxLayout(&bars);
        auto* progress = new ProgressCanvas(32);
        progress->set_percent(35);
        column->addWidget(progress);
        // The fill levels run from empty through partly filled to 150, which is beyond the range
        // and is drawn as a full bar.
        for (auto [percent, color] :
             {std::pair{0.0, QColor(METER_FILL_COLOR)}, std::pair{37.0, QColor(METER_FILL_COLOR)},
              std::pair{55.0, QColor("#7fbf7f")}, std::pair{85.0, QColor("#d9534f")},
              std::pair{150.0, QColor("#b5d1b5")}}) {
            auto* meter = new MeterBar(8);
            meter->set_value(percent, color);
            column->addWidget(meter);
        }
        auto* activity = new ActivityBar(7);
        column->addWidget(activity);
        auto* pulse = new DiagnosticPulse(36);
        column->addWidget(pulse);
        bars.resize(300, 160);
        bars.show();
        activity->start();
        // start() already makes the first step, so ten ticks bring the activity block to offset 11
        // * 12 = 132 and the pulse to x = 11 * 4 = 44, both well inside their bars for the
        // picture.
        for (int i = 0; i < 10; ++i) activity->tick();
        pulse->start();
        for (int i = 0; i < 10; ++i) pulse->tick();
        EXPECT_TRUE(bars.grab().toImage().save(dir.filePath(QString("bars_%1.png").arg(design))));

        // The QPointer does not own the dialog and turns null if the dialog is deleted. Each text
        // line but one pairs a status symbol with a different kind of result, and the last has the
        // symbol for "no rule", so one picture shows them together with the zebra stripes.
        QPointer<QDialog> viewer = _open_text_viewer_window(
            nullptr, "Diagnose",
            QString::fromUtf8("\u2705 Stream-Kopie: ok\n\U0001F7E1 Zeitstempel: 3 Spr\u00fcnge\n"
                              "\u274C Dekodiertest: 2 Fehler\n\u26A0\uFE0F Hinweis\n"
                              "\u26AA Keine Regel"),
            {{"Schlie\u00dfen", {}}},
            {.size = {640, 320},
             .minimum = {520, 200},
             .show_scrollbar = false,
             .zebra = true,
             .design_mode = design});
        EXPECT_TRUE(
            viewer->grab().toImage().save(dir.filePath(QString("viewer_%1.png").arg(design))));
        // Closed in each round so that no viewer stays open behind the next design's.
        viewer->close();
    }

    // The orb and dot tables enlarged, for checking the shading.
    QImage sheet(13 * 34, 80, QImage::Format_ARGB32);
    // Eleven keys at a pitch of 34 px need 374 px, which fits the width of 442; the row at scale 1
    // starts at y = 3, the one at scale 2 at y = 36.
    sheet.fill(QColor("#0c1f38"));
    QPainter painter(&sheet);
    int x = 3;
    for (const char* key : {"nicht geprüft", "läuft", "ok", "warnung", "fehler", "PULSE_0",
                            "PULSE_1", "PULSE_2", "PULSE_3", "PULSE_4", "PULSE_5"}) {
        StatusOrbs orbs;
        // A key without an orb gives null and leaves a gap in the sheet instead of failing the
        // test.
        if (const QImage* orb = orbs.orb(key, 1.0)) painter.drawImage(x, 3, *orb);
        if (const QImage* orb = orbs.orb(key, 2.0)) painter.drawImage(x - 14 + 14, 36, *orb);
        x += 34;
    }
    // Painting has to end before the image is saved, so that the file holds the finished sheet.
    painter.end();
    EXPECT_TRUE(sheet.save(dir.filePath("orbs.png")));
}

}  // namespace
}  // namespace mq::ui

/*
 * Checks the result cards from the message that arrives to the widgets the user sees, along with
 * the colours, pulse steps, time texts and tooltip positions they rely on. The card tests build
 * the cards over the real language catalogs, send stage messages through apply_stage() and read
 * the labels and the orb's properties back. Expected texts are looked up by key in the same
 * catalogs, so most wording may change without touching the tests. Pulse timers are fakes that
 * move on only when a test fires them, while the tooltip tests send mouse events and wait in real
 * time.
 */
#include "ui/cards/result_cards.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QTest>

#include "core/duration_format.h"
#include "core/texts.h"
#include "engine/info_map.h"
#include "support/window_fakes.h"
#include "ui/cards/status_visuals.h"
#include "ui/cards/tooltips.h"

namespace mq::ui {
namespace {

using core::STATUS_ABORTED;
using core::STATUS_ERROR;
using core::STATUS_NOT_RUN;
using core::STATUS_OK;
using core::STATUS_RUNNING;
using core::STATUS_WARN;

// Reads the catalogs from the source tree and returns an independent object, so a test can hold
// German texts beside a fixture that runs in English.
core::Texts language_texts(const std::string& language) {
    core::Texts texts(
        core::build_active_strings({std::filesystem::path(MQ_SOURCE_DIR) / "languages"}));
    texts.set_language(language);
    return texts;
}

// Step timers that only record; the test fires the pending calls.
struct FakeTimers {
    struct Timer : StepTimer {
        // Not owned. The FakeTimers object must outlive its timers and stay at its address, since
        // each timer reaches back to it when started and when destroyed.
        FakeTimers* owner;
        std::function<void()> call;
        explicit Timer(FakeTimers* o) : owner(o) {}
        // Takes the timer off the list, so that later calls of fire() and any_pending() do not
        // reach a deleted one.
        ~Timer() override { std::erase(owner->timers, this); }
        void start(int delay, std::function<void()> next) override {
            // Every start is recorded, also one that is cancelled later. There is a single slot
            // for the call, so starting again replaces the one that was waiting.
            owner->delays.push_back(delay);
            call = std::move(next);
        }
        void cancel() override { call = nullptr; }
        bool pending() const override { return static_cast<bool>(call); }
    };
    std::vector<int> delays;
    // Only observed here: the caller of the factory owns each timer.
    std::vector<Timer*> timers;
    StepTimerFactory factory() {
        return [this] {
            auto timer = std::make_unique<Timer>(this);
            timers.push_back(timer.get());
            return timer;
        };
    }
    bool any_pending() const {
        return std::any_of(timers.begin(), timers.end(), [](Timer* t) { return t->pending(); });
    }
    // Fires every pending call once.
    void fire() {
        // Goes over a copy of the list, because a call may create timers and so change it. The
        // slot is emptied before the call runs, so a call that starts its own timer again leaves
        // the new one waiting for the next fire().
        for (Timer* t : std::vector<Timer*>(timers))
            if (auto call = std::exchange(t->call, nullptr)) call();
    }
};

TEST(StatusVisuals, OrbAndDotTables) {
    struct Row {
        std::string_view key;
        const char *orb_fill, *orb_outline, *dot_fill, *dot_outline;
    };
    // The PULSE_0 row repeats the colours of the running row: the pulse begins at the plain
    // colour, blended by nothing.
    for (const Row& r : {Row{STATUS_NOT_RUN, "#d8d8d8", "#8d8d8d", "#d9d9d9", "#777777"},
                         Row{STATUS_RUNNING, "#f0c542", "#9a7100", "#f2c94c", "#a07100"},
                         Row{STATUS_OK, "#25b15f", "#176b39", "#27ae60", "#1b6e3a"},
                         Row{STATUS_WARN, "#f0a326", "#9a5b00", "#f39c12", "#a35f00"},
                         Row{STATUS_ERROR, "#d94a45", "#892622", "#d64541", "#8c2624"},
                         Row{"PULSE_0", "#f0c542", "#9a7100", "#f2c94c", "#a07100"}}) {
        const auto orb = orb_colors(r.key);
        ASSERT_TRUE(orb) << r.key;
        EXPECT_EQ(orb->fill.name(), r.orb_fill) << r.key;
        EXPECT_EQ(orb->outline.name(), r.orb_outline) << r.key;
        EXPECT_EQ(_status_visuals(r.key).fill.name(), r.dot_fill) << r.key;
        EXPECT_EQ(_status_visuals(r.key).outline.name(), r.dot_outline) << r.key;
    }
    // The orb has no colours for an aborted check, an unknown key or a step past 5, and the caller
    // must handle the empty result. The dot has a fallback for each of them instead.
    EXPECT_FALSE(orb_colors(STATUS_ABORTED));
    EXPECT_FALSE(orb_colors("irgendwas"));
    EXPECT_FALSE(orb_colors("PULSE_6"));
    EXPECT_EQ(_status_visuals(STATUS_ABORTED).fill.name(), "#c0c0c0");
    EXPECT_EQ(_status_visuals(STATUS_ABORTED).outline.name(), "#666666");
    EXPECT_EQ(_status_visuals("irgendwas").fill.name(), "#d9d9d9");
    // Pulse step 3 blends by 0.66 toward white, fractions dropped: 0xc9 -> 201*.34+168.3=236.64.
    EXPECT_EQ(_status_visuals("PULSE_3").fill, QColor(250, 236, 194));
    // Step 5 keeps only about 4 % of the base colour: blue 66, which is 189 short of white,
    // becomes 247, just 8 short.
    EXPECT_EQ(orb_colors("PULSE_5")->fill, QColor(254, 252, 247));
    // A step that is not a number or out of range blends by 0.
    EXPECT_EQ(_status_visuals("PULSE_x").fill.name(), "#f2c94c");
    EXPECT_EQ(_status_visuals("PULSE_9").fill.name(), "#f2c94c");
}

TEST(OrbPulse, StepsAndDelaysOfOneCycle) {
    FakeTimers timers;
    std::vector<std::string> drawn;
    OrbPulse pulse(timers.factory()(), [&](const std::string& ball) { drawn.push_back(ball); });
    pulse.start();
    // start() draws step 0 at once, so 11 fired timers make 12 pictures. The turning points 0 and
    // 5 are drawn once per cycle, not twice.
    for (int i = 0; i < 11; ++i) timers.fire();
    EXPECT_EQ(drawn, (std::vector<std::string>{"PULSE_0", "PULSE_1", "PULSE_2", "PULSE_3",
                                               "PULSE_4", "PULSE_5", "PULSE_4", "PULSE_3",
                                               "PULSE_2", "PULSE_1", "PULSE_0", "PULSE_1"}));
    EXPECT_EQ(timers.delays,
              (std::vector<int>{220, 110, 110, 110, 110, 320, 110, 110, 110, 110, 220, 110}));
    int cycle = 0;
    // Ten delays make one cycle, as the eleventh belongs to step 0 of the next: 220 + 8 * 110 +
    // 320 = 1420 ms.
    for (size_t i = 0; i < 10; ++i) cycle += timers.delays[i];
    EXPECT_EQ(cycle, 1420);

    pulse.start();  // a redraw of a running card restarts at step 0
    EXPECT_EQ(drawn.back(), "PULSE_0");
    pulse.stop();
    EXPECT_FALSE(timers.any_pending());
    EXPECT_FALSE(pulse.active());
}

TEST(Formatters, ElapsedAndClockTexts) {
    struct Case {
        std::optional<double> seconds;
        const char* language;
        const char* text;
    };
    // Below 60 the text has one decimal, and the choice is made before rounding: 59.96 stays in
    // seconds and reads 60,0s. From 60 on, whole seconds are rounded with halves going to the even
    // number, so 30.5 gives 30 and 31.5 gives 32. Minutes do not turn into hours, and a missing or
    // negative time counts as 0.
    for (const Case& c :
         {Case{12.34, "de", "12,3s"}, Case{12.34, "en", "12.3s"}, Case{12.34, "zh", "12,3s"},
          Case{59.96, "de", "60,0s"}, Case{59.96, "en", "60.0s"}, Case{60.4, "de", "1m 0s"},
          Case{65, "de", "1m 5s"}, Case{62 * 60 + 5, "en", "62m 5s"}, Case{90.5, "de", "1m 30s"},
          Case{91.5, "de", "1m 32s"}, Case{std::nullopt, "de", "0,0s"}, Case{-4, "en", "0.0s"}})
        EXPECT_EQ(core::_format_elapsed_human(c.seconds, c.language), c.text)
            << c.seconds.value_or(-1) << " " << c.language;
    EXPECT_EQ(engine::_format_seconds(3723), "01:02:03");
    // Rounding comes before the split into hours and minutes, so 3599.5 becomes 3600 and carries
    // over to a full hour. Halves go to the even number here too, which is why 2.5 gives 2.
    EXPECT_EQ(engine::_format_seconds(59 * 60 + 59.5), "01:00:00");
    EXPECT_EQ(engine::_format_seconds(2.5), "00:00:02");
    EXPECT_EQ(engine::_format_seconds(100 * 3600), "100:00:00");
}

TEST(TooltipPlacement, FlipsAtTheRightAndBottomEdgesAndKeeps4Px) {
    const QSize screen(1000, 800), tip(200, 50);
    // The tip sits 14 right of and 18 below the pointer: 100 + 14 and 100 + 18.
    EXPECT_EQ(tooltip_position({100, 100}, tip, screen), QPoint(114, 118));
    // 900 + 14 + 200 passes 1000, so the tip moves to the left of the pointer: 900 - 14 - 200 =
    // 686.
    EXPECT_EQ(tooltip_position({900, 100}, tip, screen), QPoint(686, 118));  // right edge
    // 760 + 18 + 50 passes 800, so the tip goes above, with a gap of 12 instead of 18: 760 - 12 -
    // 50 = 698.
    EXPECT_EQ(tooltip_position({100, 760}, tip, screen), QPoint(114, 698));  // bottom edge
    // Too tall for either side: flipped, the top would be 30 - 12 - 900 = -882, so it is held at
    // 4. The next case does the same with the width.
    EXPECT_EQ(tooltip_position({150, 30}, QSize(400, 900), screen), QPoint(164, 4));
    EXPECT_EQ(tooltip_position({100, 100}, QSize(990, 50), screen), QPoint(4, 118));
}

class CardsTest : public ::testing::Test {
protected:
    explicit CardsTest(const std::string& language = "de")
        : texts(language_texts(language)),
          cards({.texts = texts,
                 .state_lock = lock,
                 .design = design,
                 .links = links,
                 .timers = timers.factory()}) {
        // Built without a parent widget, so the test has to own the block and delete it.
        block.reset(cards.build_results_block(nullptr));
    }
    std::string tr(const char* key) { return texts.tr(key); }
    QString text_of(QLabel* label) { return label->text(); }

    core::Texts texts;
    std::mutex lock;
    FakeTimers timers;
    test::FixedDesign design{"windows_classic"};
    test::RecordingCardLinks links;  // "//" marks a network path
    // The order of these members matters: the widget block goes first, then the cards, and only
    // then the timers, links and texts they use.
    ResultCards cards;
    std::unique_ptr<QWidget> block;
};

core::msg::Stage final_stage(core::CheckStage stage, std::string status,
                             core::msg::StageResultDetail detail) {
    // The detail holds, in this order, the message, the classification label, the seconds taken,
    // the severity key and the cause. The fixed "text" is filler that none of the tests look for.
    return {stage, std::move(status), "text", std::move(detail)};
}

TEST_F(CardsTest, StagesRunThroughTheirPictures) {
    ResultCard& card = *cards.integrity_card();
    EXPECT_EQ(card.status()->text().toStdString(), tr("not_checked_yet"));
    // The property names the picture drawn last, which spares the tests from comparing pixels.
    EXPECT_EQ(card.orb()->property("mqBall").toString().toStdString(), STATUS_NOT_RUN);
    EXPECT_FALSE(card.orb()->pixmap().isNull());

    // The detail is a plain string here, not a result record, and it is shown as the finding while
    // the check runs.
    cards.apply_stage(
        {core::CheckStage::integrity, std::string(STATUS_RUNNING), "x", std::string("Lese Datei")});
    EXPECT_EQ(card.status()->text().toStdString(), tr("check_running"));
    EXPECT_EQ(card.finding()->text(), "Lese Datei");
    EXPECT_TRUE(card.pulse()->active());
    EXPECT_EQ(card.orb()->property("mqBall").toString(), QString("PULSE_0"));
    timers.fire();
    EXPECT_EQ(card.orb()->property("mqBall").toString(), QString("PULSE_1"));

    // The label of the classification is traced back to its catalog key, and the endings _befund,
    // _empfehlung and _tooltip of that key give the three texts. The message "fertig" is not shown
    // when a label is known.
    cards.apply_stage(
        final_stage(core::CheckStage::integrity, std::string(STATUS_OK),
                    {"fertig", texts.tr("classification_clean_check"), 12.34, {}, {}}));
    EXPECT_FALSE(card.pulse()->active());
    EXPECT_EQ(card.status()->text().toStdString(), tr("ok"));
    EXPECT_EQ(card.finding()->text().toStdString(), tr("classification_clean_check_befund"));
    EXPECT_EQ(card.recommendation()->text().toStdString(),
              tr("classification_clean_check_empfehlung"));
    EXPECT_EQ(card.tooltip()->text().toStdString(), tr("classification_clean_check_tooltip"));
    EXPECT_EQ(card.duration()->text(), QString::fromUtf8("\U0001F558 12,3s"));
    EXPECT_FALSE(card.orb()->property("mqBullet").toBool());

    // A running status never shows a duration, even with one stored.
    cards.apply_stage(final_stage(core::CheckStage::integrity, std::string(STATUS_RUNNING),
                                  {"", "", 4.0, {}, {}}));
    EXPECT_TRUE(card.duration()->text().isEmpty());
}

TEST_F(CardsTest, AbortedCardShowsTheGreyBulletAndNoDuration) {
    // The message carries a classification and 31 seconds, yet the card shows neither: an aborted
    // check has no result to judge, so its message becomes the finding.
    cards.apply_stage(final_stage(core::CheckStage::full, std::string(STATUS_ABORTED),
                                  {"vom Benutzer abgebrochen", "Sauber", 31.0, {}, {}}));
    ResultCard& card = *cards.full_card();
    EXPECT_EQ(card.status()->text().toStdString(), tr("aborted"));
    EXPECT_TRUE(card.orb()->property("mqBullet").toBool());
    EXPECT_TRUE(card.orb()->pixmap().isNull());
    // With no orb colours for this status, the label shows a text bullet in the fill colour of the
    // aborted dot.
    EXPECT_EQ(card.orb()->text(), QString::fromUtf8("\u25CF"));
    EXPECT_NE(card.orb()->styleSheet().indexOf("#c0c0c0"), -1);
    EXPECT_TRUE(card.duration()->text().isEmpty());
    EXPECT_EQ(card.finding()->text(), "vom Benutzer abgebrochen");
    EXPECT_TRUE(card.recommendation()->text().isEmpty());
}

TEST_F(CardsTest, DiagnosticSeverityTextsAndPlainDetails) {
    cards.apply_stage(final_stage(core::CheckStage::diagnostic, std::string(STATUS_ERROR),
                                  {"d", "Defekt", 3.0, "defekt", ""}));
    ResultCard& diag = *cards.diagnostic_card();
    // The severity key decides the texts of this card, ahead of the classification label "Defekt".
    EXPECT_EQ(diag.finding()->text().toStdString(), tr("diag_severity_defekt_befund"));
    EXPECT_EQ(diag.recommendation()->text().toStdString(), tr("diag_severity_defekt_empfehlung"));
    EXPECT_EQ(diag.tooltip()->text().toStdString(), tr("diag_severity_defekt_tooltip"));
    cards.apply_stage(final_stage(core::CheckStage::diagnostic, std::string(STATUS_WARN),
                                  {"d", "x", 3.0, "auffaelligkeit", "Zeitstempel springen"}));
    // A cause that is not empty switches to the _with_cause text and is filled into it. The empty
    // cause above kept the plain text.
    EXPECT_EQ(diag.finding()->text().toStdString(),
              texts.tr("diag_severity_auffaelligkeit_befund_with_cause",
                       {{"cause", "Zeitstempel springen"}}));

    // A plain detail clears classification, elapsed time, severity and cause.
    cards.apply_stage({core::CheckStage::diagnostic, std::string(STATUS_ERROR), "x",
                       std::string("kein Bericht")});
    EXPECT_TRUE(cards.state().diagnostic.severity_key.empty());
    EXPECT_FALSE(cards.state().diagnostic.elapsed);
    EXPECT_EQ(diag.finding()->text(), "kein Bericht");
    EXPECT_TRUE(diag.recommendation()->text().isEmpty());
    EXPECT_TRUE(diag.duration()->text().isEmpty());

    // The click lands on a label inside the card and must still reach the card. The full card
    // below does not react, so the count stays at 1.
    QTest::mouseClick(diag.finding(), Qt::LeftButton);
    EXPECT_EQ(links.reopened, 1);
    QTest::mouseClick(cards.full_card(), Qt::LeftButton);
    EXPECT_EQ(links.reopened, 1);
}

TEST_F(CardsTest, PrecheckStripTextsTooltipAndActivity) {
    cards._set_precheck_card(std::string(STATUS_RUNNING), "Datei wird gelesen");
    EXPECT_TRUE(cards.precheck_card()->activity()->active());
    // The tooltip and the activity change right in the setter. The labels are read only after the
    // refresh that follows.
    EXPECT_EQ(cards.precheck_card()->tooltip()->text().toStdString(),
              tr("check_running") + "\nDatei wird gelesen");
    cards._refresh_result_cards();
    EXPECT_EQ(cards.precheck_card()->detail()->text(), "Datei wird gelesen");
    // Measured in device independent units, so the size holds on a screen with a higher pixel
    // ratio too.
    EXPECT_EQ(cards.precheck_card()->orb()->pixmap().deviceIndependentSize(), QSizeF(14, 14));

    cards._set_precheck_card(std::string(STATUS_OK), "fertig", std::string("Eigener Text"),
                             std::string("  Mehr dazu  "));
    EXPECT_FALSE(cards.precheck_card()->activity()->active());
    EXPECT_EQ(cards.state().precheck.text, "Eigener Text");
    // Blanks at the end are cut while those at the start of the extra text stay. "fertig" is left
    // out, since the call gave a text of its own.
    EXPECT_EQ(cards.precheck_card()->tooltip()->text(), "Eigener Text\n\n  Mehr dazu");
    cards._refresh_result_cards();
    EXPECT_EQ(cards.precheck_card()->status()->text(), "Eigener Text");

    // The parts are joined by bars and a missing one leaves no empty place: a path alone gives
    // just its location, and without a path, note or time the result is empty.
    EXPECT_EQ(cards._build_precheck_detail("/media/a.mkv", 2.5, "Hinweis"),
              tr("precheck_detail_local") + " | Hinweis | \U0001F558 2,5s");
    EXPECT_EQ(cards._build_precheck_detail("//nas/a.mkv"), tr("precheck_detail_network"));
    EXPECT_EQ(cards._build_precheck_detail(), "");

    cards._reset_precheck_stage();
    EXPECT_EQ(cards.state().precheck.status, STATUS_NOT_RUN);
    EXPECT_EQ(cards.state().precheck.text, tr("not_checked_yet"));
}

class EnglishCardsTest : public CardsTest {
protected:
    EnglishCardsTest() : CardsTest("en") {}
};

TEST_F(EnglishCardsTest, ClassificationStoredInGermanIsShownInEnglish) {
    // Taken from a separate German catalog, as a result stored under another language setting
    // would be. The card must find the key from it and show the English texts.
    const std::string german_label = language_texts("de").tr("classification_file_stream_error");
    cards.apply_stage(final_stage(core::CheckStage::full, std::string(STATUS_ERROR),
                                  {"x", german_label, 75.0, {}, {}}));
    ResultCard& card = *cards.full_card();
    EXPECT_EQ(card.finding()->text().toStdString(), tr("classification_file_stream_error_befund"));
    EXPECT_EQ(card.recommendation()->text().toStdString(),
              tr("classification_file_stream_error_empfehlung"));
    EXPECT_EQ(card.status()->text().toStdString(), "Error");
    EXPECT_EQ(card.duration()->text(), QString::fromUtf8("\U0001F558 1m 15s"));

    // A label no catalog knows is its own finding and tooltip.
    cards.apply_stage(final_stage(core::CheckStage::full, std::string(STATUS_WARN),
                                  {"x", "Sonderfall", 1.0, {}, {}}));
    EXPECT_EQ(card.finding()->text(), "Sonderfall");
    EXPECT_TRUE(card.recommendation()->text().isEmpty());
    EXPECT_EQ(card.tooltip()->text(), "Sonderfall");
}

TEST_F(CardsTest, CardTooltipStaysOpenAcrossTheCardAndClosesAfterLeaving) {
    block->show();
    ResultCard& card = *cards.integrity_card();
    card.tooltip()->set_text("Erklärung");
    // The events are sent by hand and handled before the call returns, so the position of the real
    // mouse plays no part.
    const auto enter = [](QWidget* w) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(w, &event);
    };
    const auto leave = [](QWidget* w) {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(w, &event);
    };
    enter(card.status());
    // The pointer clears itself when the window is deleted, so testing it later tells whether the
    // tooltip is really gone.
    QPointer<TooltipWindow> first = card.tooltip()->window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "Erklärung");
    // Leaving a label only starts a delayed close. Entering another label of the same card calls
    // it off and keeps the same window, so the tooltip does not flicker on the way across.
    leave(card.status());
    enter(card.finding());
    EXPECT_EQ(card.tooltip()->window(), first.data());
    EXPECT_FALSE(card.tooltip()->hide_pending());
    leave(card.finding());
    EXPECT_TRUE(first);  // still open during the 80 ms
    // Runs the event loop until the window is gone. The 2 s are only the upper limit, generous for
    // slow machines.
    QTRY_VERIFY_WITH_TIMEOUT(!first, 2000);

    enter(&card);
    ASSERT_TRUE(card.tooltip()->window());
    QPointer<TooltipWindow> second = card.tooltip()->window();
    // Clearing the text while the tooltip is open closes it without a leave event or the usual
    // delay.
    card.tooltip()->set_text("");
    QTRY_VERIFY_WITH_TIMEOUT(!second, 100);  // closed at once (deleted on the next loop turn)
    enter(&card);
    EXPECT_FALSE(card.tooltip()->window());  // an empty text opens nothing
}

TEST(HoverTooltip, EmptyTextNeverOpensAndLaterTextIsRead) {
    QLabel label("x");
    label.show();
    HoverTooltip* tip = attach_tooltip(&label, "");
    QEnterEvent event(QPointF(1, 1), QPointF(1, 1), QPointF(50, 50));
    QApplication::sendEvent(&label, &event);
    EXPECT_FALSE(tip->window());
    tip->set_text("Datei.mkv");
    QApplication::sendEvent(&label, &event);
    ASSERT_TRUE(tip->window());
    EXPECT_EQ(tip->window()->text(), "Datei.mkv");
    // The pointer is at 50, 50 on the screen, and the offsets of 14 and 18 give 64 and 68.
    EXPECT_EQ(tip->window()->pos(), QPoint(64, 68));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&label, &leave);
    // On a single widget the tooltip is gone as soon as the pointer leaves, with no delay as on
    // the cards.
    EXPECT_FALSE(tip->window());
    EXPECT_EQ(attach_tooltip(&label, "neu"), tip);  // one tooltip per widget
}

}  // namespace
}  // namespace mq::ui

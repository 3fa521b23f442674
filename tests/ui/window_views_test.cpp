/*
 * Wires the main window, its cards, pages and map tab into a WindowViews and lets queued worker
 * messages travel through it. The consumer takes a message from the queue and works with the
 * controllers and the status side, for which the same WindowViews object stands; from there the
 * values reach both the window and WindowFacts. Interfaces that this path does not need are filled
 * with empty stubs. The parts are locals declared before whatever uses them, so they are also
 * destroyed after it.
 */
#include "ui/main_window/window_views.h"

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTest>

#include "core/message_queue.h"
#include "core/texts.h"
#include "core/window_facts.h"
#include "support/controller_fakes.h"
#include "support/temp_dir.h"
#include "support/window_fakes.h"
#include "ui/cards/resource_monitor.h"
#include "ui/cards/result_cards.h"
#include "ui/controllers/check_controller.h"
#include "ui/controllers/precheck_controller.h"
#include "ui/controllers/worker_message_consumer.h"
#include "ui/kit/gui_timers.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"
#include "ui/map/map_tab.h"
#include "ui/pages/overview_page.h"
#include "ui/pages/preview.h"

namespace mq::ui {
namespace {

using namespace core;

// Diagnostics that never react. The empty result for the previous mode means there is no earlier
// mode to return to.
struct NoDiagnostics : DiagnosticRoute {
    void on_escalation_offer(const msg::EscalationOffer&) override {}
    void on_check_done() override {}
    void on_diagnostic_done(const msg::DiagnosticDone&) override {}
    std::optional<RunMode> take_diag_followup_prev_mode() override { return {}; }
    void forget_last_report() override {}
};

// A cache that misses on each lookup.
struct NoCache : CachedPrecheck {
    std::optional<nlohmann::ordered_json> info_map_from_cache() override { return {}; }
    std::optional<nlohmann::ordered_json> map_data_from_cache() override { return {}; }
};

// Drops log entries and draws nothing, so the test needs no protocol page.
struct NoProtocol : ProtocolPane {
    void append_log_entry(const std::string&) override {}
    void render_log() override {}
    void render_action_log() override {}
};

// Records why a run ended and ignores the busy states. The reason is stored as a string of its
// own, since a string_view need not stay valid after the call.
struct Finished : BusyCompletion {
    std::vector<std::string> reasons;
    void finalize_busy_completion(std::initializer_list<BusyState>,
                                  std::string_view reason) override {
        reasons.emplace_back(reason);
    }
};

// The consumer on a real window, polled by real timers, fed from the application's queue.
TEST(WindowViews, QueuedMessagesReachTheWindowWithinATick) {
    test::BracketTexts window_texts;
    test::FixedDesign design;
    test::RecordingWindowActions actions;
    test::RecordingPages pages;
    test::RecordingMenuActions menu_actions;
    MainWindow window({.texts = window_texts,
                       .design = design,
                       .actions = actions,
                       .pages = pages,
                       .menu = menu_actions},
                      MainWindow::Options{});
    window.build_menu();
    window.build_ui();

    // Holds the settings and the preview cache, so nothing is read from or written to the user's
    // own directories through them.
    TempDir home;
    SettingsModel settings(home.path());
    // Must be set before WindowViews is built on these settings; the CPU mode checked at the end
    // is this one.
    settings.values().default_cpu_mode = "Schonend";
    WindowFacts facts;
    Texts card_texts(build_active_strings());
    std::mutex card_lock;
    test::RecordingCardLinks card_links;
    ResultCards cards(
        {.texts = card_texts, .state_lock = card_lock, .design = design, .links = card_links});
    struct NoMeters : MeterSink {
        void set_meter(const char*, const QString&, double, const QColor&) override {}
    } meter_sink;
    test::FakeMonitoredCheck monitored;
    // The meters get a scheduler of their own that is driven by hand, so only the consumer polls
    // on the real timers.
    test::ManualScheduler meter_polls;
    ResourceMonitor meters({.sink = meter_sink,
                            .stats = nullptr,
                            .texts = card_texts,
                            .check = monitored,
                            .scheduler = meter_polls});
    test::EchoTexts view_texts;
    test::PlainResultsBlock results_block;
    OverviewPage overview({.texts = view_texts, .design = design, .results = results_block});
    test::FakePreviewSources preview_sources;
    test::HeldPreviewWorkers preview_workers;
    // Shared by the preview controller, which gets it for its results, and the consumer, which
    // reads from it.
    MessageQueue<WorkerMessage> queue;
    PreviewController preview({.texts = view_texts,
                               .design = design,
                               .surface = overview,
                               .sources = preview_sources,
                               .workers = preview_workers,
                               .results = queue,
                               .cache_dir = home.path() / "preview_cache"});
    // Does nothing for the three map actions, which this test does not trigger.
    struct NoMapActions : MapTabActions {
        void map_anzeigen() override {}
        void map_speichern() override {}
        void show_legend_window() override {}
    } map_actions;
    MapTab map_tab(view_texts, map_actions);
    // This one object serves as the view of both controllers and as the status side of the check,
    // the precheck and the consumer.
    WindowViews views(window, cards, meters, overview, preview, map_tab, facts, settings,
                      view_texts);
    Finished busy;
    test::EchoTexts texts;
    test::RecordingLog log;
    GuiTimers timers;
    NoCache no_cache;
    PrecheckController precheck({.view = views,
                                 .cache = no_cache,
                                 .status = views,
                                 .texts = texts,
                                 .busy = busy,
                                 .log = log});
    NoDiagnostics diagnostics;
    CheckController check({.view = views,
                           .status = views,
                           .texts = texts,
                           .busy = busy,
                           .diagnostics = diagnostics,
                           .log = log});
    // Controller and window both start in full mode, so the integrity mode found at the end must
    // come from the messages.
    check.last_selected_mode = CheckMode::full;
    NoProtocol no_protocol;
    WorkerMessageConsumer consumer(
        {.queue = queue,
         .scheduler = timers,
         .status = views,
         .log = log,
         .routes = {.precheck = precheck, .check = check, .protocol = no_protocol}});
    // Starts the polling while the queue is empty; later passes, run by the timers, have to find
    // the messages.
    consumer.poll_queue();

    window.set_check_mode(core::CheckMode::full);
    queue.push(msg::Status{"Integritätsprüfung läuft"});
    queue.push(msg::Progress{42.5});
    queue.push(msg::Done{});

    // Keeps the event loop running until the one completion arrives, for two seconds at most. As
    // Done was queued last, status and progress have been handled by then.
    QTRY_COMPARE_WITH_TIMEOUT(busy.reasons.size(), std::size_t(1), 2000);
    EXPECT_EQ(busy.reasons[0], "check_done");
    EXPECT_EQ(window.status_line().status(), "Integritätsprüfung läuft");
    EXPECT_DOUBLE_EQ(window.progress_canvas()->percent(), 42.5);
    EXPECT_EQ(window.check_mode(), core::CheckMode::integrity);
    // The setting "Schonend" appears in the window as an enum value, while the facts below carry
    // it as the original text.
    EXPECT_EQ(window.cpu_mode(), core::CpuMode::gentle);

    // The published values must agree with the widgets, since they are the form in which the state
    // can be read without the window.
    core::WindowFacts::Values published = facts.read();
    EXPECT_EQ(published.status_text, "Integritätsprüfung läuft");
    EXPECT_DOUBLE_EQ(published.progress_percent, 42.5);
    EXPECT_EQ(published.check_mode, "integrity");
    EXPECT_EQ(published.cpu_mode, "Schonend");
}

}  // namespace
}  // namespace mq::ui

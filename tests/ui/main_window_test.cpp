/*
 * Drives the main window, its status line, the dispatcher to the GUI thread and the message boxes,
 * and checks what each shows or passes on. The window cases join a window to fakes that log calls
 * and to a state machine whose control states are applied to it. Input arrives as clicks, drops,
 * close requests and busy states, and results are read from widgets found by object name and from
 * the logs. The dispatcher and dialog cases depend on event processing: one runs it by hand, the
 * other relies on the loop of the open box.
 */
#include "ui/main_window/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QMap>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <thread>

#include "support/window_fakes.h"
#include "ui/kit/dialogs.h"
#include "ui/kit/qt_gui_dispatcher.h"
#include "ui/kit/theme.h"
#include "ui/main_window/status_line.h"

namespace mq::ui {
namespace {

// Members are destroyed in reverse order, so the window, declared last, goes first, while the
// fakes and the state machine handed to it still exist. The mutex stands before the state machine
// for the same reason. The build runs in the constructor, so a test starts with finished widgets.
struct WindowFixture {
    std::mutex state_lock;
    core::UiStateMachine states{state_lock, {}};
    test::BracketTexts texts;
    test::FixedDesign design;
    test::RecordingWindowActions actions;
    test::RecordingPages pages;
    test::RecordingMenuActions menu_actions;
    std::unique_ptr<MainWindow> window;

    explicit WindowFixture(bool compact = false) {
        // A build creates new widgets with default states; this hook puts the current busy state
        // on them. It is set before the first build so that it already takes part in it.
        pages.on_after_build = [this] { states.apply_ui_state(); };
        window = std::make_unique<MainWindow>(MainWindow::Deps{.texts = texts,
                                                               .design = design,
                                                               .actions = actions,
                                                               .pages = pages,
                                                               .menu = menu_actions},
                                              MainWindow::Options{compact, {}, {}});
        // The busy state itself is not passed on, since the window only needs the control states
        // derived from it. The applier must be in place before build_ui, or the state applied from
        // the build hook would not reach the window.
        states.set_controls_applier([this](core::BusyState, const core::ControlStates& c) {
            window->apply_control_states(c);
        });
        // The menu comes first so that its settings action exists when the build applies the
        // control states.
        window->build_menu();
        window->build_ui();
    }
    template <typename T = QWidget>
    T* find(const char* name) const {
        // The search goes through the whole widget tree and gives null when no child has both this
        // name and type, which the presence checks rely on.
        return window->findChild<T*>(name);
    }
};

// A dropped name reaches the intake with its bytes, also where they are not valid UTF-8.
TEST(MainWindow, DropHandsOnLocalFilesByteForByte) {
    WindowFixture f;
    f.window->enable_file_drops();
    QMimeData mime;
    // Three URLs give two paths, because the remote one is not a local file. %20 and %C3%A4 decode
    // as usual, but %FF must stay a single byte and %0A a line feed, so the path may neither pass
    // through a lossy text conversion nor be split at line ends.
    mime.setUrls({QUrl::fromEncoded("file:///media/Film%FF%20%C3%A4.mkv"),
                  QUrl("https://example.invalid/remote.mkv"),
                  QUrl::fromEncoded("file:///media/line%0Afeed.mkv")});
    // The event keeps only a pointer to the mime data, which has to live until the event has been
    // delivered.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Delivered directly: the application delivers drops only during a real drag.
    static_cast<QObject*>(f.window.get())->event(&drop);
    EXPECT_EQ(f.actions.dropped,
              (std::vector<std::string>{"/media/Film\xFF \xC3\xA4.mkv", "/media/line\nfeed.mkv"}));
}

TEST(MainWindow, FrameHasItsNamedWidgetsAndFixedPageOrder) {
    WindowFixture f;
    for (const char* name : {"header_logo_label", "header_action_lane",      "header_tagline_label",
                             "file_entry",        "choose_file_button",      "box_check_level",
                             "box_check_mode",    "box_cpu_performance",     "box_cpu_meta",
                             "box_cpu_total",     "box_cpu_process",         "box_ram",
                             "box_network",       "box_read_speed",          "box_progress",
                             "progress_canvas",   "diagnostic_pulse_canvas", "start_button",
                             "stop_button",       "source_warning_frame"})
        EXPECT_NE(f.find(name), nullptr) << name;
    ASSERT_EQ(f.window->notebook()->count(), 3);
    // The fake texts return the key in angle brackets, so a title shows which key was looked up
    // for which page index.
    EXPECT_EQ(f.window->notebook()->tabText(MainWindow::PAGE_OVERVIEW), "<tab_overview>");
    EXPECT_EQ(f.window->notebook()->tabText(MainWindow::PAGE_ANALYSIS), "<tab_analysis>");
    EXPECT_EQ(f.window->notebook()->tabText(MainWindow::PAGE_PROTOCOL), "<tab_protocol>");
    EXPECT_EQ(f.window->start_button()->property(STYLE_PROPERTY).toString(), "Start");
    EXPECT_EQ(f.window->stop_button()->property(STYLE_PROPERTY).toString(), "Abort");
    EXPECT_EQ(f.window->size(), QSize(1252, 753));
    EXPECT_EQ(f.window->minimumSize(), QSize(1224, 653));

    // A child counts as visible only when its window is shown. Without this call the two checks
    // for hidden widgets would pass whatever the window did.
    f.window->show();
    EXPECT_FALSE(f.find("diagnostic_pulse_canvas")->isVisible());
    EXPECT_FALSE(f.find("source_warning_frame")->isVisible());
    EXPECT_TRUE(f.window->start_button()->isEnabled());
    EXPECT_FALSE(f.window->stop_button()->isEnabled());
}

TEST(MainWindow, CompactLayoutHidesHeaderAndIsLower) {
    WindowFixture f(true);
    f.window->show();
    // The header is built but hidden, so it can still be found by name; the logo column further
    // down is not built at all.
    EXPECT_FALSE(f.find("header")->isVisible());
    EXPECT_EQ(f.window->size(), QSize(1252, 696));
    EXPECT_EQ(f.find("progress_logo_label"), nullptr) << "no logo, no logo column";
}

TEST(MainWindow, ControlStatesFollowTheBusyState) {
    WindowFixture f;
    const auto settings = f.window->menu().settings_action();
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(f.window->menu().app_menu->actions().at(0), settings);

    struct Row {
        core::BusyState state;
        bool file, radios, start, stop, settings_on, ticker;
    };
    // The rows form one sequence on one window: each state is entered from the row before, and the
    // state machine has to accept the step. Returning to idle twice shows that locked controls are
    // released again. Stop is enabled in check_running alone, while the ticker also runs in
    // stopping and precheck_running.
    const Row rows[] = {
        {core::BusyState::check_running, false, false, false, true, false, true},
        {core::BusyState::stopping, false, false, false, false, false, true},
        {core::BusyState::shutdown_pending, false, false, false, false, false, false},
        {core::BusyState::idle, true, true, true, false, true, false},
        {core::BusyState::update_running, false, false, false, false, false, false},
        {core::BusyState::idle, true, true, true, false, true, false},
        {core::BusyState::precheck_running, false, false, false, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(core::word_of(row.state)));
        ASSERT_TRUE(f.states.set_ui_state(row.state));
        EXPECT_EQ(f.window->file_entry()->isEnabled(), row.file);
        EXPECT_EQ(f.window->choose_file_button()->isEnabled(), row.file);
        for (const char* radio :
             {"check_mode_integrity_radio", "check_run_mode_diagnose_radio", "cpu_mode_high_radio"})
            EXPECT_EQ(f.find(radio)->isEnabled(), row.radios) << radio;
        EXPECT_EQ(f.window->start_button()->isEnabled(), row.start);
        EXPECT_EQ(f.window->stop_button()->isEnabled(), row.stop);
        EXPECT_EQ(settings->isEnabled(), row.settings_on);
        EXPECT_EQ(f.window->status_line().elapsed_running(), row.ticker);
    }
}

TEST(MainWindow, RebuildKeepsBusyStateAndSelections) {
    WindowFixture f;
    f.window->set_check_mode(core::CheckMode::full);
    f.window->set_cpu_mode(core::CpuMode::gentle);
    f.window->set_file_path("/videos/a.mkv");
    // The rebuild starts from a locked state on purpose; from idle, widgets with default states
    // would look right even if nothing were reapplied.
    ASSERT_TRUE(f.states.set_ui_state(core::BusyState::precheck_running));

    f.window->build_menu();
    f.window->build_ui();
    EXPECT_EQ(f.pages.builds, 2);
    // back() is the parent handed out by the latest build. It must be the page the window shows
    // now, not one from the first build.
    EXPECT_EQ(f.pages.overview_pages.back(), f.window->page(MainWindow::PAGE_OVERVIEW));
    EXPECT_EQ(f.pages.analysis_pages.back(), f.window->page(MainWindow::PAGE_ANALYSIS));
    EXPECT_EQ(f.pages.protocol_pages.back(), f.window->page(MainWindow::PAGE_PROTOCOL));
    EXPECT_EQ(f.states.current(), core::BusyState::precheck_running);
    EXPECT_FALSE(f.window->start_button()->isEnabled())
        << "a rebuild must not re-enable Start during a pre-check";
    EXPECT_FALSE(f.window->menu().settings_action()->isEnabled());
    // Widgets are looked up again after the rebuild, because pointers taken before it would refer
    // to the removed frame.
    EXPECT_TRUE(f.find<QRadioButton>("check_mode_full_radio")->isChecked());
    EXPECT_EQ(f.find("cpu_mode_gentle_radio")->property(STYLE_PROPERTY).toString(), "Active");
    EXPECT_EQ(f.find("cpu_mode_balanced_radio")->property(STYLE_PROPERTY).toString(), "");
    EXPECT_EQ(f.window->file_entry()->text(), "/videos/a.mkv");
    // No events are processed after the rebuild, so the old frame must already be out of the
    // widget tree, not merely waiting for a deferred deletion.
    EXPECT_EQ(f.window->findChildren<QPushButton*>("start_button").size(), 1)
        << "the old frame is gone";
}

TEST(MainWindow, ClickingARadioMovesTheActiveStyle) {
    WindowFixture f;
    f.window->show();
    auto* diagnose = f.find<QRadioButton>("check_run_mode_diagnose_radio");
    // A radio button reacts only on its indicator and text, so the click aims near the left edge;
    // the middle of a wide widget could be empty space.
    QTest::mouseClick(diagnose, Qt::LeftButton, {}, QPoint(8, diagnose->height() / 2));
    EXPECT_EQ(f.window->check_run_mode(), core::RunMode::diagnose);
    EXPECT_EQ(diagnose->property(STYLE_PROPERTY).toString(), "Active");
    EXPECT_EQ(f.find("check_run_mode_standard_radio")->property(STYLE_PROPERTY).toString(), "");
}

TEST(MainWindow, CloseButtonAsksTheHandlerUntilAllowed) {
    WindowFixture f;
    f.window->show();
    // close() returns false when the close event is refused. The window then only reports
    // request_close and stays open. After allow_close the next attempt goes through without asking
    // again, so the count remains 1.
    EXPECT_FALSE(f.window->close());
    EXPECT_EQ(f.actions.count("request_close"), 1);
    EXPECT_TRUE(f.window->isVisible());
    f.window->allow_close();
    EXPECT_TRUE(f.window->close());
    EXPECT_EQ(f.actions.count("request_close"), 1);
}

// Each control and menu entry reaches its own handler; a CPU mode is whatever the handler
// decided, not the radio clicked.
TEST(MainWindow, ControlsAndMenuEntriesReachTheirHandlers) {
    WindowFixture f;
    // The fake answers a click on one mode by choosing another from within the callback, so the
    // window must accept a mode change while it is still handling the click.
    f.actions.on_cpu_mode = [&](core::CpuMode) { f.window->set_cpu_mode(core::CpuMode::gentle); };
    f.window->show();
    f.window->choose_file_button()->click();
    f.window->start_button()->click();
    auto* high = f.find<QRadioButton>("cpu_mode_high_radio");
    QTest::mouseClick(high, Qt::LeftButton, {}, QPoint(8, high->height() / 2));
    QTest::mouseClick(f.find("header_logo_label"), Qt::LeftButton, {}, QPoint(4, 4));
    // cpu_mode_selected comes before selections_changed, so whoever reacts to the second already
    // finds the mode the handler decided on.
    EXPECT_EQ(f.actions.calls, (std::vector<std::string>{"choose_file", "start_check",
                                                         "cpu_mode_selected High-Performance",
                                                         "selections_changed", "open_home_page"}));
    EXPECT_EQ(f.window->cpu_mode(), core::CpuMode::gentle);
    EXPECT_TRUE(f.find<QRadioButton>("cpu_mode_gentle_radio")->isChecked());
    EXPECT_FALSE(high->isChecked());

    std::vector<QAction*> entries;
    for (QMenu* menu : {f.window->menu().app_menu, f.window->menu().help_menu})
        for (QAction* action : menu->actions()) {
            // A submenu is replaced by its entries and separators are left out, so the list
            // follows the order on screen: the four plugin entries come between the handbook and
            // the donation window.
            if (QMenu* sub = action->menu())
                for (QAction* tool : sub->actions()) entries.push_back(tool);
            else if (!action->isSeparator())
                entries.push_back(action);
        }
    for (QAction* entry : entries) entry->trigger();
    EXPECT_EQ(
        f.menu_actions.calls,
        (std::vector<std::string>{
            "open_settings", "request_app_close", "show_info", "show_changelog", "open_handbook",
            "show_plugin ffmpeg", "show_plugin vlc", "show_plugin mediainfo", "show_plugin magika",
            "show_donate_window", "create_support_pack", "open_website", "open_eula"}));
}

TEST(StatusLine, RunningTimeAppendsAndClears) {
    std::chrono::steady_clock::time_point now{};
    // The clock reads a local variable, so the test moves time by changing it and never waits.
    StatusLine line(nullptr, [&] { return now; });
    line.set_status("Bereit");
    EXPECT_EQ(line.display(), "Bereit");
    line.start_elapsed_timer();
    now += std::chrono::milliseconds(12300);
    line.set_status("Prüfung läuft");
    // 12300 ms show as 12,3s: tenths below a minute, with a decimal comma until English is
    // switched on.
    EXPECT_EQ(line.display(), QString::fromUtf8("Prüfung läuft  |  \U0001F558 12,3s"));
    now += std::chrono::seconds(73);
    line.start_elapsed_timer();  // keeps its start
    line.set_english(true);
    line.set_status("Running");
    // 12.3 + 73 = 85.3 seconds become 1m 25s, without tenths. Had the second start reset the
    // clock, the display would read 0.0s.
    EXPECT_EQ(line.display(), QString::fromUtf8("Running  |  \U0001F558 1m 25s"));
    line.stop_elapsed_timer();
    // Stopping removes the time at once; the status text stays without being set again.
    EXPECT_EQ(line.display(), "Running");
    // A negative span, as from a clock set back, is shown as zero.
    EXPECT_EQ(StatusLine::format_elapsed_human(-3, true), "0.0s");
}

}  // namespace
}  // namespace mq::ui

namespace mq::ui {
namespace {

TEST(QtGuiDispatcher, CallsRunOnTheGuiThreadAndDieWithTheReceiver) {
    auto receiver = std::make_unique<QObject>();
    std::vector<std::string> errors;
    QtGuiDispatcher dispatcher(receiver.get(), [&](const std::string& context, std::exception_ptr) {
        errors.push_back(context);
    });
    std::thread::id ran_on;
    std::thread worker([&] {
        dispatcher.post_to_gui([&] { ran_on = std::this_thread::get_id(); });
        dispatcher.post_to_gui([] { throw std::runtime_error("late failure"); });
    });
    // After the join both calls are only queued. They run in processEvents on this thread, so the
    // captured variables need no lock, and the throwing call must not keep the loop from
    // returning.
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(errors.size(), 1u) << "a failing call is recorded, not thrown into the event loop";

    bool ran_after_delete = false;
    // This call is queued while the receiver lives; Qt discards events still waiting for a deleted
    // object. The later post meets a receiver that is already gone, so the dispatcher has to
    // notice that and must not use the old pointer.
    dispatcher.post_to_gui([&] { ran_after_delete = true; });
    receiver.reset();
    QCoreApplication::processEvents();
    dispatcher.post_to_gui([&] { ran_after_delete = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran_after_delete);
}

}  // namespace
}  // namespace mq::ui

namespace mq::ui {
namespace {

// The real message boxes label their buttons in the user's language.
TEST(QtDialogs, ButtonsSpeakTheUsersLanguage) {
    QtDialogs dialogs;
    dialogs.set_button_texts([](const char* key) {
        // An unknown key comes back unchanged, so a button asking for another key would show up as
        // a wrong label.
        const QMap<QString, QString> german = {{"yes", "Ja"}, {"no", "Nein"}, {"ok", "OK"}};
        return german.value(key, key);
    });
    struct Case {
        bool question;
        QStringList labels;
    };
    for (const Case& c : {Case{true, {"Ja", "Nein"}}, Case{false, {"OK"}}}) {
        QStringList seen;
        // The box blocks in its own event loop, so the inspection is queued beforehand and runs
        // once that loop turns. Its click on a button closes the box; without it the call below
        // would not return.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QPushButton* first = nullptr;
            for (QPushButton* button : box->findChildren<QPushButton*>()) {
                seen << button->text();
                if (!first) first = button;
            }
            first->click();
        });
        if (c.question)
            dialogs.ask_yes_no(nullptr, "Frage", "Wirklich beenden?");
        else
            dialogs.show_info(nullptr, "Mediqor", "Mediqor läuft bereits.");
        // Button order depends on the platform style, so both lists are sorted before they are
        // compared.
        seen.sort();
        QStringList expected = c.labels;
        expected.sort();
        EXPECT_EQ(seen, expected);
    }
}

}  // namespace
}  // namespace mq::ui

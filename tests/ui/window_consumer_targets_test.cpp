/*
 * Sends status, progress and done messages through a WorkerMessageConsumer and checks where they
 * end up. WindowConsumerTargets passes them on to the window's widgets and publishes the same
 * values in WindowFacts, so both are compared.
 */
#include "ui/main_window/window_consumer_targets.h"

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QTest>

#include "core/message_queue.h"
#include "core/window_facts.h"
#include "ui/kit/gui_timers.h"
#include "ui/main_window/main_window.h"
#include "ui/main_window/status_line.h"

namespace mq::ui {
namespace {

using namespace engine;

// The consumer on a real window, polled by real timers, fed from the application's queue.
TEST(WindowConsumer, QueuedMessagesReachTheWindowWithinATick) {
    MainWindow window([](const char* key) { return QString("<%1>").arg(key); },
                      MainWindow::Options{}, MainWindow::Hooks{});
    window.build_menu(MenuActions{});
    window.build_ui();

    core::WindowFacts facts;
    core::MessageQueue<WorkerMessage> queue;
    std::vector<std::string> finished;
    // The second callback supplies the CPU mode expected at the end, and the last one records the
    // reason with which a run is finished.
    WindowConsumerTargets targets(
        window, facts,
        {[](std::string_view key) { return "<" + std::string(key) + ">"; },
         [] { return std::string("Schonend"); },
         [] { return std::string("full"); },
         [] { return std::optional<std::string>(); },
         {},
         [&](const std::vector<std::string>&, const std::string& reason) {
             finished.push_back(reason);
         }});
    GuiTimers timers;
    WorkerMessageConsumer consumer(
        {[&] { return queue.try_pop(); },
         [&](int ms, std::function<void()> tick) { timers.schedule(ms, std::move(tick)); },
         [](const std::string&, std::exception_ptr) {},
         {}},
        targets);
    // The queue is still empty here, so this first poll finds nothing and has to schedule the next
    // one itself.
    consumer.poll_queue();

    // Starts from a mode other than the expected "integrity", so the change must come from the
    // messages.
    window.set_check_mode("full");
    queue.push(msg::Status{"Integritätsprüfung läuft"});
    queue.push(msg::Progress{42.5});
    queue.push(msg::Done{});

    // Runs the event loop for up to two seconds. Done was pushed last, so the earlier messages
    // have been handled once it is recorded.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), std::size_t(1), 2000);
    EXPECT_EQ(finished[0], "check_done");
    EXPECT_EQ(window.status_line().status(), "Integritätsprüfung läuft");
    EXPECT_DOUBLE_EQ(window.progress_canvas()->percent(), 42.5);
    EXPECT_EQ(window.check_mode(), "integrity");
    EXPECT_EQ(window.cpu_mode(), "Schonend");

    core::WindowFacts::Values published = facts.read();
    EXPECT_EQ(published.status_text, "Integritätsprüfung läuft");
    EXPECT_DOUBLE_EQ(published.progress_percent, 42.5);
    EXPECT_EQ(published.check_mode, "integrity");
    EXPECT_EQ(published.cpu_mode, "Schonend");
}

}  // namespace
}  // namespace mq::ui

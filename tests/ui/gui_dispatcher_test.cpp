// The GUI dispatcher against receivers and dispatchers that go away while workers post, and
// the GUI-thread assertion of the widget entry points.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ui/kit/gui_thread.h"
#include "ui/kit/qt_gui_dispatcher.h"

namespace mq::ui {
namespace {

using namespace std::chrono_literals;

TEST(QtGuiDispatcher, WorkerPostingWhileTheWindowIsDestroyedReachesNoDeadWindow) {
    // Repeated because the destruction meets the worker at a different point each time.
    for (int round = 0; round < 20; ++round) {
        auto window = std::make_unique<QWidget>();
        bool window_alive = true;  // GUI thread only
        // Plain integers are enough: the posted calls run on this thread, inside processEvents.
        int ran = 0, ran_after_destroy = 0;
        QtGuiDispatcher dispatcher(window.get());
        std::atomic<bool> stop{false};
        std::atomic<int> posted{0};
        std::thread worker([&] {
            // Ends the worker even if stop is never set, so a failure cannot hang the run.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!stop && std::chrono::steady_clock::now() < deadline) {
                dispatcher.post_to_gui([&] {
                    ++ran;
                    if (!window_alive) ++ran_after_destroy;
                });
                ++posted;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Ten calls have to arrive first, else a dispatcher that delivers nothing would pass.
        while (ran < 10 && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents();
        window.reset();  // the worker keeps posting through the destruction
        // No events are processed between the destruction and this line, so no call can run in
        // between and see the old value.
        window_alive = false;
        const int posted_at_destroy = posted;
        // Makes sure that at least 50 posts really fall after the destruction.
        while (posted < posted_at_destroy + 50 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        stop = true;
        worker.join();
        // Gives calls that are still queued their chance to run while the locals they refer to
        // exist.
        QCoreApplication::processEvents();
        ASSERT_GE(posted, posted_at_destroy + 50) << "the worker did not post after the destroy";
        EXPECT_GE(ran, 10);
        EXPECT_EQ(ran_after_destroy, 0);
    }
}

TEST(QtGuiDispatcher, CallsStillQueuedWhenTheDispatcherEndsAreDropped) {
    QObject receiver;
    bool ran = false;
    auto dispatcher = std::make_unique<QtGuiDispatcher>(&receiver);
    std::thread worker([&] { dispatcher->post_to_gui([&] { ran = true; }); });
    // After the join the call is queued but has not run, as this thread has processed no events
    // yet.
    worker.join();
    dispatcher.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);

    // Without a receiver a call is dropped at once or never delivered.
    QtGuiDispatcher without_receiver(nullptr);
    without_receiver.post_to_gui([&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST(GuiThread, WidgetEntryPointsEndTheProgramWhenCalledFromAWorker) {
    EXPECT_TRUE(on_gui_thread());
    bool worker_on_gui = true;
    std::thread([&] { worker_on_gui = on_gui_thread(); }).join();
    EXPECT_FALSE(worker_on_gui);
    assert_gui_thread();  // passes on the GUI thread

    // This style starts the test program anew for the death test instead of continuing in a fork,
    // which suits code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The join keeps the main thread waiting until the assertion has written its message, which
    // the pattern is matched against.
    EXPECT_DEATH(std::thread([] { assert_gui_thread(); }).join(), "außerhalb des GUI-Threads");
}

}  // namespace
}  // namespace mq::ui

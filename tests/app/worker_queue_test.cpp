#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/app_fixture.h"

namespace mq::app {
namespace {

// A worker floods the protocol and the progress bar while the GUI thread is not looking: the
// queue holds a block of the lines and the newest percent, not a message per report.
TEST(WorkerQueue, AFloodWhileTheGuiIsBusyLeavesFewMessages) {
    test::AppFixture a("queue_flood");
    a.app->msg_queue().drain();
    std::thread worker([&] {
        for (int i = 0; i < 20000; ++i) {
            a.app->log("Zeile " + std::to_string(i));
            a.post(core::msg::Progress{static_cast<double>(i % 100)});
        }
    });
    worker.join();
    auto pending = a.app->msg_queue().drain();
    EXPECT_LE(pending.size(), 3u);  // lines, the newest percent, the lines after its first report
    std::string lines;
    std::optional<double> percent;
    for (const auto& message : pending) {
        if (const auto* log = std::get_if<core::msg::AppendLog>(&message)) {
            lines += log->entry + "\n";
        } else if (const auto* progress = std::get_if<core::msg::Progress>(&message)) {
            percent = progress->percent;
        }
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 20000);
    EXPECT_NE(lines.find("] Zeile 0\n"), std::string::npos);
    EXPECT_TRUE(lines.ends_with("] Zeile 19999\n"));
    EXPECT_EQ(percent, std::optional<double>(99.0));
    EXPECT_EQ(a.app->app_log().log_lines().size(), 10000u);  // the protocol keeps its cap
}

}  // namespace
}  // namespace mq::app

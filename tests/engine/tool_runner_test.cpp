/*
 * Runs real shell commands through two implementations of one runner interface and expects the
 * same answers from both. The logged runner is built on a subprocess runner, which in turn writes
 * through a logger into a temporary directory. After the loop the log is searched for the purpose
 * text that each request carried.
 */
#include "engine/tool_runner.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/debug_logger.h"
#include "core/logged_subprocess_runner.h"
#include "engine_test_support.h"

namespace mq::engine {
namespace {

ToolRequest request(CommandLine command,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    ToolRequest r;
    r.command = std::move(command);
    r.purpose = "runner_test";
    r.timeout = timeout;
    return r;
}

// Both runners answer alike: output and exit code, a time-out as a result, a start failure as
// an error.
TEST(ToolRunner, DirectAndLoggedRunnersAgree) {
    test::TempDir logs;
    core::DebugLogger logger(logs.path());
    core::LoggedSubprocessRunner subprocess(logger);
    const DirectToolRunner direct;
    const LoggedToolRunner logged(subprocess);
    for (const ToolRunner* runner :
         {static_cast<const ToolRunner*>(&direct), static_cast<const ToolRunner*>(&logged)}) {
        auto done = runner->run(request({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}));
        ASSERT_TRUE(done.ok()) << done.error().message;
        EXPECT_EQ(done->exit_code, 3);
        EXPECT_EQ(done->out, "out\n");
        EXPECT_EQ(done->err, "err\n");
        EXPECT_FALSE(done->timed_out);

        // With `exec` the shell becomes the sleep process, so the time-out deals with one process
        // and leaves no child holding the output pipe.
        auto late = runner->run(request({"/bin/sh", "-c", "echo early; exec sleep 30"},
                                        std::chrono::milliseconds(300)));
        ASSERT_TRUE(late.ok()) << late.error().message;
        EXPECT_TRUE(late->timed_out);

        auto missing = runner->run(request({(logs.path() / "no-such-tool").string()}));
        EXPECT_FALSE(missing.ok());
    }
    // The direct runner was never given the logger, so a match shows that the logged one passes
    // the purpose on.
    std::ifstream in(logger.subprocess_log());
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(log.find("runner_test"), std::string::npos);
}

}  // namespace
}  // namespace mq::engine

/*
 * Runs real shell commands through LoggedSubprocessRunner and compares what the caller receives
 * with what reaches the log files. The fixture gives each test its own temporary folder, logger
 * and runner. A completed run leaves a START and an END entry, a time-out leaves START and
 * TIMEOUT, and a program that cannot be started leaves START plus an entry in the exception log.
 */
#include "core/logged_subprocess_runner.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>

#include "core/debug_logger.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace mq::core;

namespace {

class RunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger_ = std::make_unique<DebugLogger>(base_);
        runner_ = std::make_unique<LoggedSubprocessRunner>(*logger_);
    }
    std::string subprocess_log() const { return read_file(logger_->subprocess_log()); }

    // Members are built in this order and destroyed in reverse: base_ needs temp_, and the runner
    // goes before the logger it was given, which goes before the folder.
    TempDir temp_;
    const fs::path base_ = temp_.path();
    std::unique_ptr<DebugLogger> logger_;
    std::unique_ptr<LoggedSubprocessRunner> runner_;
};

}  // namespace

TEST_F(RunnerTest, CompletedRunsAreReturnedAndLoggedWithTheirExitCode) {
    struct Case {
        std::string script;
        int exit_code;
        std::string out, err;
    };
    // Line ends are normalised, so "a\r\nb" comes back as "a\nb". A non-zero exit code is an
    // ordinary result and raises nothing.
    const Case cases[] = {
        {"printf 'ok\\n'", 0, "ok\n", ""},
        {"printf 'a\\r\\nb'; printf 'warn' >&2; exit 1", 1, "a\nb", "warn"},
    };
    for (const Case& c : cases) {
        // Starting without the previous case's log makes sure that a match comes from this run.
        fs::remove(logger_->subprocess_log());
        CompletedRun run = runner_->run({"/bin/sh", "-c", c.script}, 10.0, "probe");
        EXPECT_EQ(run.exit_code, c.exit_code) << c.script;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        const std::string log = subprocess_log();
        EXPECT_NE(
            log.find("[INFO] START probe | cwd= | timeout=10 | cmd=/bin/sh -c " + c.script + "\n"),
            std::string::npos)
            << log;
        // The closing $ ties the END entry to the end of the log, so nothing may follow it.
        // QuoteMeta keeps the command's output from being read as a pattern.
        const std::string end = "\\[INFO\\] END probe \\| rc=" + std::to_string(c.exit_code) +
                                " \\| duration=\\d+\\.\\d{3}s\nSTDOUT:\n" + RE2::QuoteMeta(c.out) +
                                "\nSTDERR:\n" + RE2::QuoteMeta(c.err) + "\n$";
        EXPECT_TRUE(RE2::PartialMatch(log, end)) << log;
    }
}

TEST_F(RunnerTest, LongOutputIsShortenedInTheLogOnly) {
    CompletedRun run = runner_->run(
        {"/bin/sh", "-c", "i=0; while [ $i -lt 5000 ]; do printf 'ä'; i=$((i+1)); done"});
    EXPECT_EQ(run.out.size(), 10000u);  // 5000 two-byte characters
    const std::string log = subprocess_log();
    // The limit counts characters, not bytes: 4000 of the 5000 "ä" remain, which is 8000 bytes,
    // and no character is cut in half.
    std::string expected;
    for (int i = 0; i < 4000; ++i) expected += "ä";
    EXPECT_NE(log.find("STDOUT:\n" + expected + "\n...[gekürzt]...\nSTDERR:\n"), std::string::npos);
    // A run without a time limit is logged with the word "keiner" in place of a number.
    EXPECT_NE(log.find("| timeout=keiner |"), std::string::npos);
    // Text of exactly 4000 characters is still within the limit and gets no marker.
    EXPECT_EQ(shorten_output(std::string(4000, 'x')), std::string(4000, 'x'));
}

TEST_F(RunnerTest, MissingProgramIsLoggedAsExceptionAndRaised) {
    EXPECT_THROW(runner_->run({"/nonexistent/tool", "-v"}, 5.0, "version-check"), SubprocessError);
    const std::string exceptions = read_file(logger_->exception_log());
    EXPECT_NE(exceptions.find("[ERROR] Fehler in LoggedSubprocessRunner bei version-check\n"),
              std::string::npos)
        << exceptions;
    EXPECT_NE(exceptions.find("mq::core::SubprocessError: "), std::string::npos) << exceptions;
    const std::string log = subprocess_log();
    // START is written before the launch is attempted, so even a failed start leaves a trace, but
    // no END.
    EXPECT_NE(log.find("START version-check"), std::string::npos);
    EXPECT_EQ(log.find("END "), std::string::npos);
}

TEST_F(RunnerTest, TimeoutKillsKeepsPartialOutputAndRaises) {
    // A plain try block is used because the output carried by the exception is checked too. In the
    // command, exec puts sleep in the shell's place, so the process that is killed is the one
    // holding the output pipes.
    try {
        // Long enough for a loaded machine to let the shell print before the time-out.
        runner_->run({"/bin/sh", "-c", "echo begonnen; echo fehler >&2; exec sleep 30"}, 1.5,
                     "hang");
        FAIL() << "no time-out";
    } catch (const SubprocessTimeout& timeout) {
        EXPECT_EQ(timeout.out, "begonnen\n");
        EXPECT_EQ(timeout.err, "fehler\n");
    }
    const std::string log = subprocess_log();
    // The blank line after each output comes from two line breaks, the one echo printed and the
    // one the log adds.
    EXPECT_TRUE(RE2::PartialMatch(
        log,
        R"(\[ERROR\] TIMEOUT hang \| duration=\d+\.\d{3}s \| cmd=/bin/sh -c echo begonnen; echo fehler >&2; exec sleep 30\nSTDOUT:\nbegonnen\n\nSTDERR:\nfehler\n\n)"))
        << log;
    EXPECT_EQ(log.find("END "), std::string::npos);
}

TEST_F(RunnerTest, FfprobeRunsUnderItsPurpose) {
    // Any program that exits will do here, as only the purpose "ffprobe" in the START entry is
    // checked.
    runner_->run_ffprobe({"/bin/true"});
    EXPECT_NE(subprocess_log().find("START ffprobe | "), std::string::npos);
}

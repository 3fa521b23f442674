#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <sstream>
#include <stop_token>
#include <thread>

#include "platform/utf8_decoder.h"
#include "support/child_process.h"
#include "support/wait.h"

namespace mq::platform {
namespace {

using namespace std::chrono_literals;

const std::string kChild = MQ_FAKES_DIR "/child_process.sh";

std::vector<std::string> child(std::initializer_list<std::string> args) {
    std::vector<std::string> v{kChild};
    v.insert(v.end(), args);
    return v;
}

// Fields of /proc/<pid>/stat after the command name: state is [0], ppid [1], nice [16]. Empty
// when the process is gone: any process of the machine may end between open and read, and the
// stream library throws on that read error, so plain reads it is.
std::vector<std::string> stat_fields(int pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[1024];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(fd);
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream rest(text.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

int zombie_children() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto f = stat_fields(std::stoi(name));
        if (f.size() > 1 && f[0] == "Z" && std::stoi(f[1]) == getpid()) ++count;
    }
    return count;
}

TEST(Process, ExitCodesAndSignalDeaths) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {child({"exit", "0"}), 0},
        {child({"exit", "3"}), 3},
        {child({"exit", "255"}), 255},
        {child({"signal", "SEGV"}), -SIGSEGV},
        {child({"signal", "KILL"}), -SIGKILL},
        {child({"signal", "TERM"}), -SIGTERM},
    };
    for (const auto& c : cases) {
        auto run = Process::run(c.args, {}, 10s);
        ASSERT_TRUE(run.ok()) << run.error().message;
        EXPECT_EQ(run->exit_code, c.code) << c.args[1] << " " << c.args[2];
        EXPECT_FALSE(run->timed_out);
    }
    EXPECT_EQ(zombie_children(), 0);
}

bool gone(int pid) {
    const auto fields = stat_fields(pid);
    return fields.empty() || fields[0] == "Z";  // a zombie of init's counts as gone
}

// Long enough for a loaded machine to start the shell and let it print before the time-out.
constexpr auto kShortTimeout = 1500ms;

TEST(Process, TimeOutKillsTheChildAndWhatItStarted) {
    auto run = Process::run(child({"sleep", "30"}), {}, kShortTimeout);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->exit_code, -SIGKILL);
    EXPECT_EQ(run->out, "started\n");  // what came before the time-out is kept

    run = Process::run(child({"tree"}), {}, kShortTimeout);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->timed_out);
    ASSERT_FALSE(run->out.empty());
    const int grandchild = std::stoi(run->out);
    for (int i = 0; i < 2000 && !gone(grandchild); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(gone(grandchild));
    EXPECT_EQ(zombie_children(), 0);
}

TEST(Process, WhatAToolLeavesRunningEndsWithItUnlessItOpensPrograms) {
    for (const bool leaves : {false, true}) {
        ProcessOptions options;
        options.leaves_programs_running = leaves;
        const auto t0 = std::chrono::steady_clock::now();
        auto run = Process::run(child({"orphan"}), options, 20s);
        ASSERT_TRUE(run.ok());
        EXPECT_FALSE(run->timed_out);  // not held until the grandchild's pipe end closes
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
        EXPECT_EQ(run->exit_code, 0);
        ASSERT_FALSE(run->out.empty());
        EXPECT_EQ(run->out.back(), '\n');
        const int helper = std::stoi(run->out);
        // The helper is ended before the tool is reaped, so it is gone by now when it goes.
        EXPECT_EQ(mq::test::wait_until([&] { return gone(helper); }, leaves ? 300ms : 5s), !leaves)
            << leaves;
        kill(helper, SIGKILL);
    }
}

// A copy of this test process starts a tool that started a helper, then ends the way the
// program can end: returning from main while a worker still holds the tool (the forced close),
// or by SIGTERM. Neither the tool nor its helper may outlive it.
TEST(Process, ChildrenEndWithTheProgram) {
    for (const bool by_sigterm : {false, true}) {
        int pids[2];
        ASSERT_EQ(pipe(pids), 0);
        const pid_t program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            close(pids[0]);
            if (by_sigterm) end_children_on_termination_signals();
            auto tool = Process::start(child({"tree"}));
            if (!tool.ok()) _exit(3);
            const auto helper = (*tool)->read_line(ProcessStream::out);
            if (!helper) _exit(4);
            const std::string both = std::to_string((*tool)->pid()) + " " + *helper + "\n";
            if (write(pids[1], both.data(), both.size()) < 0) _exit(5);
            if (by_sigterm) {
                for (;;) pause();
            }
            // Still held by a worker that is never joined (reachable, so no leak report).
            static Process* const held_by_worker = tool->release();
            (void)held_by_worker;
            std::exit(0);
        }
        close(pids[1]);
        char buffer[64] = {};
        const ssize_t n = read(pids[0], buffer, sizeof buffer - 1);
        close(pids[0]);
        ASSERT_GT(n, 0);
        int tool = 0, helper = 0;
        std::istringstream(buffer) >> tool >> helper;
        if (by_sigterm) kill(program, SIGTERM);
        const auto ended = mq::test::wait_for_child(program, 10s);
        ASSERT_TRUE(ended);
        if (by_sigterm) {
            EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM);
        } else {
            EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
        }
        EXPECT_TRUE(mq::test::wait_until([&] { return gone(tool) && gone(helper); }, 5s))
            << (by_sigterm ? "SIGTERM" : "exit");
        kill(tool, SIGKILL);
        kill(helper, SIGKILL);
    }
}

TEST(Process, RunKeepsTheFirstLinesOfAFloodAndCountsTheRest) {
    auto run = Process::run(child({"errlines", "200000"}), {}, 60s);
    ASSERT_TRUE(run.ok());
    const ProcessOptions defaults;
    EXPECT_EQ(static_cast<std::size_t>(std::count(run->err.begin(), run->err.end(), '\n')),
              defaults.err_bound.max_lines);
    EXPECT_EQ(run->err.substr(0, 13), "message line\n");
    EXPECT_EQ(run->err_lines_dropped, 200000 - defaults.err_bound.max_lines);

    ProcessOptions small;
    small.out_bound = {8, 100};
    run = Process::run(child({"badutf8"}), small, 20s);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, "ok \uFFFD");  // one long first line, cut between characters
    EXPECT_EQ(run->out_lines_dropped, 3u);
}

TEST(BoundedText, KeepsWholeLinesWithinBothBounds) {
    struct Case {
        OutputBound bound;
        std::vector<std::string> pieces;
        std::string kept;
        std::size_t dropped;
    } cases[] = {
        {{100, 2}, {"a\nb", "\nc\nd"}, "a\nb\n", 2},
        {{5, 100}, {"abc\n", "defgh\n", "i\n"}, "abc\n", 2},
        {{5, 100}, {"abc", "def\n"}, "abc", 1},
        {{4, 100}, {"\xC3\xA4\xC3\xB6\xC3\xBC"}, "\xC3\xA4\xC3\xB6", 1},
        {{100, 100}, {"x\n", "y"}, "x\ny", 0},
    };
    for (const Case& c : cases) {
        BoundedText text(c.bound);
        for (const auto& piece : c.pieces) text.append(piece);
        EXPECT_EQ(text.text(), c.kept) << c.kept;
        EXPECT_EQ(text.dropped_lines(), c.dropped) << c.kept;
    }
}

TEST(Process, StopTerminatesThenKills) {
    struct Case {
        std::string mode;
        std::chrono::milliseconds grace;
        int code;
    };
    // A child that honours the request ends well within a generous grace (stop returns at its
    // end, and a loaded machine may take a while to run it); one that ignores it is killed.
    for (const Case& c : {Case{"sleep", 20s, -SIGTERM}, Case{"ignore-term", 200ms, -SIGKILL}}) {
        auto proc = Process::start(child({c.mode}));
        ASSERT_TRUE(proc.ok());
        ASSERT_TRUE((*proc)->read_line(ProcessStream::out).has_value());  // trap is set up
        EXPECT_EQ((*proc)->stop(c.grace), std::optional<int>(c.code)) << c.mode;
        EXPECT_FALSE((*proc)->running());
    }
    EXPECT_EQ(zombie_children(), 0);
}

TEST(Process, HeavyOutputOnBothPipesStaysApart) {
    constexpr std::size_t kSize = 1 << 20;
    ProcessOptions whole;
    whole.err_bound = {kSize};
    auto run = Process::run(child({"flood", std::to_string(kSize)}), whole, 60s);
    ASSERT_TRUE(run.ok());
    ASSERT_FALSE(run->timed_out);
    EXPECT_EQ(run->out, std::string(kSize, 'o'));
    EXPECT_EQ(run->err, std::string(kSize, 'e'));

    // The way a decoder stage reads: one thread per pipe.
    auto proc = Process::start(child({"flood", std::to_string(kSize)}));
    ASSERT_TRUE(proc.ok());
    std::string err;
    std::thread err_reader([&] {
        while (auto chunk = (*proc)->read_chunk(ProcessStream::err)) err += *chunk;
    });
    std::string out;
    while (auto chunk = (*proc)->read_chunk(ProcessStream::out)) out += *chunk;
    err_reader.join();
    EXPECT_EQ(out, std::string(kSize, 'o'));
    EXPECT_EQ(err, std::string(kSize, 'e'));
    EXPECT_EQ((*proc)->wait_for(10s), std::optional<int>(0));
}

TEST(Process, MergedStderrArrivesOnStdout) {
    ProcessOptions options;
    options.merge_stderr = true;
    auto run = Process::run(child({"flood", "3"}), options, 10s);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, "eeeooo");
    EXPECT_EQ(run->err, "");
}

TEST(Process, InvalidUtf8IsReplacedAndLineEndsNormalised) {
    auto run = Process::run(child({"badutf8"}), {}, 10s);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, "ok \uFFFD\uFFFD end\nline2\nline3\n");

    auto proc = Process::start(child({"badutf8"}));
    ASSERT_TRUE(proc.ok());
    std::vector<std::string> lines;
    while (auto line = (*proc)->read_line(ProcessStream::out)) lines.push_back(*line);
    EXPECT_EQ(lines, (std::vector<std::string>{"ok \uFFFD\uFFFD end", "line2", "line3"}));
}

TEST(Process, StreamHandsOnLinesAsTheyArriveAndAnyThreadStopsIt) {
    // The first line arrives while the child still runs; a stop from another thread ends the
    // run within a second although the child would sleep for 30.
    std::stop_source stop;
    std::vector<std::string> lines;
    std::thread stopper;
    const auto begin = std::chrono::steady_clock::now();
    LineHandlers handlers;
    handlers.out = [&](std::string_view line) {
        lines.emplace_back(line);
        stopper = std::thread([&] { stop.request_stop(); });
    };
    auto run = Process::stream(child({"sleep", "30"}), {}, handlers, 20s, stop.get_token());
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(run.ok());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_TRUE(run->stopped);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->exit_code, -SIGKILL);
    EXPECT_EQ(lines, std::vector<std::string>{"started"});

    // Both streams, all lines, in order, through the same path that run collects with.
    std::vector<std::string> err;
    handlers.out = nullptr;
    handlers.err = [&](std::string_view line) { err.emplace_back(line); };
    run = Process::stream(child({"lines", "500"}), {}, handlers, 20s);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->exit_code, 0);
    ASSERT_EQ(err.size(), 500u);
    EXPECT_EQ(err.front(), "line 0");
    EXPECT_EQ(err.back(), "line 499");
    EXPECT_EQ(zombie_children(), 0);
}

TEST(Process, KillFromAnotherThreadEndsAWaitAtOnce) {
    auto started = Process::start(child({"silent"}));
    ASSERT_TRUE(started.ok());
    std::shared_ptr<Process> proc = std::move(*started);
    // A silent child: a pump with a time-out comes back, and keeps what it has for later.
    EXPECT_EQ(proc->pump_lines({}, 100ms), PumpEnd::timed_out);
    const auto begin = std::chrono::steady_clock::now();
    std::thread killer([proc] {
        std::this_thread::sleep_for(100ms);
        proc->kill();
    });
    EXPECT_EQ(proc->wait_for(20s), std::optional<int>(-SIGKILL));
    killer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(proc->pump_lines({}, 5s), PumpEnd::streams_ended);
}

TEST(Process, AFloodWithoutLineEndsComesInCappedPieces) {
    constexpr std::size_t kSize = 1 << 20;
    auto started = Process::start(child({"flood", std::to_string(kSize)}));
    ASSERT_TRUE(started.ok());
    std::size_t err_bytes = 0, err_lines = 0, longest = 0;
    std::string out;
    LineHandlers handlers;
    handlers.err = [&](std::string_view line) {
        err_bytes += line.size();
        ++err_lines;
        longest = std::max(longest, line.size());
        EXPECT_EQ(line.find_first_not_of('e'), std::string_view::npos);
    };
    handlers.out = [&](std::string_view line) { out += line; };
    EXPECT_EQ((*started)->pump_lines(handlers, 60s), PumpEnd::streams_ended);
    EXPECT_EQ(err_bytes, kSize);
    EXPECT_EQ(err_lines, kSize / kMaxLineBytes);
    EXPECT_EQ(longest, kMaxLineBytes);
    EXPECT_EQ(out, std::string(kSize, 'o'));
    EXPECT_EQ((*started)->wait_for(10s), std::optional<int>(0));
}

int own_nice() {
    errno = 0;
    return getpriority(PRIO_PROCESS, 0);
}

TEST(Process, PriorityIsSetInTheChild) {
    const int base = own_nice();
    struct Case {
        ProcessPriority priority;
        int nice;
    };
    // A raise needs privilege; without it the child keeps our nice value and the log says so.
    // Probe on ourselves; going back down to our own value is always allowed.
    const bool may_raise = setpriority(PRIO_PROCESS, 0, -5) == 0;
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, base), 0);
    const Case cases[] = {
        {ProcessPriority::low, std::max(base, 10)},
        {ProcessPriority::normal, base},
        {ProcessPriority::high, may_raise ? -5 : base},
    };
    for (const auto& c : cases) {
        std::vector<std::string> logged;
        ProcessOptions options;
        options.priority = c.priority;
        options.log = [&](const std::string& line) { logged.push_back(line); };
        auto proc = Process::start(child({"sleep"}), options);
        ASSERT_TRUE(proc.ok());
        const auto fields = stat_fields((*proc)->pid());
        ASSERT_GT(fields.size(), 16u);
        EXPECT_EQ(std::stoi(fields[16]), c.nice) << priority_label(c.priority);
        EXPECT_EQ(
            logged.size(),
            c.nice == nice_value(c.priority) || c.priority == ProcessPriority::normal ? 0u : 1u);
    }
    EXPECT_EQ(own_nice(), base);  // set for the child only, never on the starting thread
}

// Run in a forked child that may not raise priorities: the start goes on at the old priority
// and the refusal is logged exactly once.
TEST(Process, RefusedPriorityRaiseIsLoggedOnceAndStartGoesOn) {
    const pid_t tester = fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        const rlimit no_raise{0, 0};
        setrlimit(RLIMIT_NICE, &no_raise);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        const int base = own_nice();
        int logged = 0;
        ProcessOptions options;
        options.priority = ProcessPriority::high;
        options.log = [&](const std::string&) { ++logged; };
        auto proc = Process::start({"sleep", "30"}, options);
        if (!proc.ok()) _exit(11);
        const auto fields = stat_fields((*proc)->pid());
        if (fields.size() <= 16 || std::stoi(fields[16]) != base) _exit(12);
        _exit(logged == 1 ? 0 : 13);
    }
    const auto ended = mq::test::wait_for_child(tester, std::chrono::seconds(60));
    ASSERT_TRUE(ended) << "the child did not end within a minute";
    const int status = *ended;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Process, StartFailuresAreReportedNotThrown) {
    struct Case {
        std::vector<std::string> args;
        std::filesystem::path working_dir;
        std::string code;
    };
    const Case cases[] = {
        {{"/nonexistent/folder/tool"}, {}, "not_found"},
        {{"mediqor-no-such-tool"}, {}, "not_found"},
        {{MQ_SOURCE_DIR "/CMakeLists.txt"}, {}, "start_failed"},
        {child({"exit", "0"}), "/nonexistent/folder", "bad_working_dir"},
        {{}, {}, "start_failed"},
    };
    for (const auto& c : cases) {
        ProcessOptions options;
        options.working_dir = c.working_dir;
        auto proc = Process::start(c.args, options);
        ASSERT_FALSE(proc.ok());
        EXPECT_EQ(proc.error().code, c.code) << proc.error().message;
        EXPECT_FALSE(Process::run(c.args, options, 5s).ok());
        EXPECT_FALSE(Process::start_detached(c.args, options).ok());
    }
    EXPECT_EQ(zombie_children(), 0);
}

TEST(Process, WorkingFolderAndEnvironmentReachTheChild) {
    const auto dir = std::filesystem::temp_directory_path();
    ProcessOptions options;
    options.working_dir = dir;
    options.environment = std::vector<std::string>{"MQ_PROBE=yes", "PATH=/usr/bin:/bin"};
    auto run = Process::run(child({"where"}), options, 10s);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->out, std::filesystem::canonical(dir).string() + " yes\n");
}

TEST(Process, ClosePipesWakesABlockedReader) {
    auto proc = Process::start(child({"sleep", "30"}));
    ASSERT_TRUE(proc.ok());
    std::vector<std::string> lines;
    std::atomic<bool> first_line{false};
    std::thread reader([&] {
        while (auto line = (*proc)->read_line(ProcessStream::out)) {
            lines.push_back(*line);
            first_line = true;
        }
    });
    const bool started = mq::test::wait_until([&] { return first_line.load(); }, 10s);
    (*proc)->close_pipes();  // the reader now waits for output that never comes
    reader.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(lines, std::vector<std::string>{"started"});
    EXPECT_TRUE((*proc)->running());
}

TEST(Process, NoZombieAfterAnyEnd) {
    {
        auto running = Process::start(child({"sleep", "30"}));
        ASSERT_TRUE(running.ok());
    }  // destroyed while running
    {
        auto finished = Process::start(child({"exit", "1"}));
        ASSERT_TRUE(finished.ok());
        ASSERT_TRUE(mq::test::wait_until([&] { return !(*finished)->running(); }, 10s));
        EXPECT_EQ((*finished)->exit_code(), std::optional<int>(1));
    }
    {
        auto unread = Process::start(child({"flood", "1000000"}));
        ASSERT_TRUE(unread.ok());  // blocked on a full pipe when destroyed
    }
    EXPECT_EQ(zombie_children(), 0);

    auto detached = Process::start_detached(child({"sleep", "30"}));
    ASSERT_TRUE(detached.ok());
    const auto fields = stat_fields(*detached);
    ASSERT_GT(fields.size(), 1u);
    EXPECT_NE(std::stoi(fields[1]), getpid());
    EXPECT_EQ(zombie_children(), 0);
    kill(*detached, SIGKILL);
}

TEST(Priority, Labels) {
    EXPECT_EQ(priority_from_label("low"), ProcessPriority::low);
    EXPECT_EQ(priority_from_label("high"), ProcessPriority::high);
    EXPECT_EQ(priority_from_label("HIGH"), ProcessPriority::normal);
}

}  // namespace
}  // namespace mq::platform

// Pushes the error lines of a flooding child through the process layer and the protocol log,
// and measures the same child alone, so that bench/run-process-bench can print the ratio.
//
//   mq-bench-process through [lines] [--debug-log]  child -> Process -> AppLog (protocol)
//   mq-bench-process read [lines]                   child -> Process, lines only counted
//   mq-bench-process collect [lines]                Process::run, both outputs collected
//   mq-bench-process alone [lines]                  child with standard error on /dev/null
//   mq-bench-process alone-pipe [lines]             child into a pipe drained by plain reads
//   mq-bench-process spawn-cost <resident MB>       fork+exec against Process::start
//
// Each prints one line of key=value pairs.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/debug_logger.h"
#include "core/time_source.h"
#include "platform/process.h"
#include "quiet_logs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peak_rss_kb(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

std::string flood_program(const char* argv0) {
    return (fs::absolute(argv0).parent_path() / "mq-bench-line-flood").string();
}

int through(const std::string& flood, const std::string& lines, bool debug_log, bool to_log) {
    std::mutex state_lock;
    std::atomic<long long> appended{0};
    std::unique_ptr<mq::core::DebugLogger> logger;
    fs::path log_base;
    if (debug_log) {
        log_base = fs::temp_directory_path() / fmt::format("mq-bench-{}", getpid());
        logger = std::make_unique<mq::core::DebugLogger>(log_base);
    }
    // Counts the posted lines and writes runtime.log when asked, as the program does.
    struct Outlets : QuietAppLogOutlets {
        Outlets(std::atomic<long long>& appended, mq::core::DebugLogger* logger)
            : appended_(appended), logger_(logger) {}
        void runtime_info(const std::string& text) override {
            if (logger_) logger_->info(text);
        }
        void post_append(mq::core::msg::AppendLog) override { ++appended_; }
        std::atomic<long long>& appended_;
        mq::core::DebugLogger* logger_;
    } outlets(appended, logger.get());
    mq::core::AppLog log(state_lock, {.files = outlets,
                                      .posts = outlets,
                                      .texts = outlets,
                                      .clock = mq::core::system_time_source()});

    const auto start = Clock::now();
    auto started = mq::platform::Process::start({flood, lines});
    if (!started) {
        fmt::print(stderr, "cannot start {}: {}\n", flood, started.error().message);
        return 1;
    }
    mq::platform::Process& proc = **started;
    long long count = 0;
    std::string text;
    proc.read_lines(mq::platform::ProcessStream::err, [&](std::string_view line) {
        ++count;
        if (!to_log) return;
        text.assign(line);
        log.log(text);
    });
    const std::optional<int> code = proc.wait_for(10s);
    const double wall = ms_since(start);
    fmt::print(
        "mode={} lines={} appended={} kept={} exit={} wall_ms={:.1f} peak_rss_kb={} "
        "child_peak_rss_kb={}\n",
        to_log ? "through" : "read", count, appended.load(), log.log_lines().size(),
        code.value_or(-999), wall, peak_rss_kb(RUSAGE_SELF), peak_rss_kb(RUSAGE_CHILDREN));
    if (logger) fs::remove_all(log_base);
    return code == 0 ? 0 : 1;
}

// Process::run, which collects both outputs whole (the output itself is the floor of its size).
int collect(const std::string& flood, const std::string& lines) {
    const auto start = Clock::now();
    auto run = mq::platform::Process::run({flood, lines}, {}, std::chrono::minutes(5));
    if (!run) return 1;
    const double wall = ms_since(start);
    fmt::print("mode=collect exit={} bytes={} wall_ms={:.1f} peak_rss_kb={} child_peak_rss_kb={}\n",
               run->exit_code, run->err.size(), wall, peak_rss_kb(RUSAGE_SELF),
               peak_rss_kb(RUSAGE_CHILDREN));
    return 0;
}

// The child alone: its standard error on /dev/null, or (`pipe`) on a pipe that this thread
// drains with plain blocking reads and nothing else.
int alone(const std::string& flood, const std::string& lines, bool pipe) {
    int fds[2] = {-1, -1};
    if (pipe && ::pipe2(fds, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipe) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    std::vector<std::string> args{flood, lines};
    std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, flood.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        fmt::print(stderr, "cannot start {}\n", flood);
        return 1;
    }
    long long bytes = 0;
    if (pipe) {
        ::close(fds[1]);
        std::vector<char> buffer(1 << 16);
        for (ssize_t n; (n = ::read(fds[0], buffer.data(), buffer.size())) > 0;) bytes += n;
        ::close(fds[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall = ms_since(start);
    posix_spawn_file_actions_destroy(&actions);
    fmt::print("mode={} exit={} bytes={} wall_ms={:.1f} peak_rss_kb={} child_peak_rss_kb={}\n",
               pipe ? "alone-pipe" : "alone", WIFEXITED(status) ? WEXITSTATUS(status) : -1, bytes,
               wall, peak_rss_kb(RUSAGE_SELF), peak_rss_kb(RUSAGE_CHILDREN));
    return 0;
}

// The start of a small program at a given resident size: fork copies our page tables, so its
// cost grows with our size; posix_spawn does not.
int spawn_cost(long resident_mb) {
    const std::size_t bytes = static_cast<std::size_t>(resident_mb) << 20;
    std::unique_ptr<char[]> ballast(new char[bytes]);
    std::memset(ballast.get(), 1, bytes);
    constexpr int kRounds = 20;

    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
            execve("/bin/true", argv, environ);
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    const double fork_ms = ms_since(start) / kRounds;

    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        auto proc = mq::platform::Process::start({"/bin/true"});
        if (!proc) return 1;
        (*proc)->wait_for(10s);
    }
    const double spawn_ms = ms_since(start) / kRounds;
    fmt::print("mode=spawn-cost resident_mb={} fork_exec_ms={:.2f} process_start_ms={:.2f}\n",
               resident_mb, fork_ms, spawn_ms);
    return ballast[bytes - 1] == 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "through";
    const std::string lines = argc > 2 && argv[2][0] != '-' ? argv[2] : "1000000";
    bool debug_log = false;
    for (int i = 2; i < argc; ++i)
        debug_log = debug_log || std::strcmp(argv[i], "--debug-log") == 0;
    if (mode == "through") return through(flood_program(argv[0]), lines, debug_log, true);
    if (mode == "read") return through(flood_program(argv[0]), lines, false, false);
    if (mode == "collect") return collect(flood_program(argv[0]), lines);
    if (mode == "alone") return alone(flood_program(argv[0]), lines, false);
    if (mode == "alone-pipe") return alone(flood_program(argv[0]), lines, true);
    if (mode == "spawn-cost") return spawn_cost(argc > 2 ? std::atol(argv[2]) : 40);
    fmt::print(
        stderr,
        "usage: {} through|read|collect|alone|alone-pipe|spawn-cost [lines|MB] [--debug-log]\n",
        argv[0]);
    return 2;
}

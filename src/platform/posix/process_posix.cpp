#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/process.h"
#include "platform/process_internal.h"
#include "platform/thread_start.h"

extern char** environ;

namespace mq::platform {
namespace {

using detail::Clock;
using detail::kDrainAfterExit;
using detail::kReapAfterKill;
using detail::remaining_ms;
using std::chrono::milliseconds;

// What the child reports on the status pipe before exec (which closes the pipe).
enum class ChildReport : int32_t {
    pid = 1,
    priority_refused,
    chdir_failed,
    exec_failed,
    setup_failed
};
struct ChildMessage {
    ChildReport kind;
    int32_t value;
};

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls.
struct LaunchPlan {
    std::string program;
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::vector<std::string> env_storage;
    std::vector<char*> envp;
    std::string working_dir;
    int nice = 0;
    bool merge_stderr = false;
};

bool is_executable_file(const std::string& path) {
    std::error_code ec;
    return ::access(path.c_str(), X_OK) == 0 && !std::filesystem::is_directory(path, ec);
}

std::optional<std::string> find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path_env = std::getenv("PATH");
    std::string_view dirs = path_env ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Result<LaunchPlan> make_plan(const std::vector<std::string>& args, const ProcessOptions& options) {
    if (args.empty() || args.front().empty()) {
        return make_error("start_failed", "no program given to start");
    }
    std::optional<std::string> program = find_program(args.front());
    if (!program) {
        return make_error("not_found", fmt::format("program '{}' not found in PATH", args.front()));
    }
    LaunchPlan plan;
    plan.program = *program;
    plan.args = args;
    for (auto& arg : plan.args) plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    if (options.environment) {
        plan.env_storage = *options.environment;
        for (auto& entry : plan.env_storage) plan.envp.push_back(entry.data());
        plan.envp.push_back(nullptr);
    }
    plan.working_dir = options.working_dir.string();
    plan.nice = nice_value(options.priority);
    plan.merge_stderr = options.merge_stderr;
    return plan;
}

void report(int fd, ChildReport kind, int32_t value) {
    const ChildMessage msg{kind, value};
    ssize_t written;
    do {
        written = ::write(fd, &msg, sizeof msg);
    } while (written < 0 && errno == EINTR);
}

bool move_fd(int from, int to) {
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) == to;
}

void close_inherited_fds(int keep) {
#ifdef SYS_close_range
    // Mark rather than close, so the status pipe stays usable until exec.
    if (::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0) return;
#endif
    const long max_fd = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max_fd > 0 ? max_fd : 1024); ++fd) {
        if (fd != keep) ::close(static_cast<int>(fd));
    }
}

// Runs in the forked child; never returns.
[[noreturn]] void exec_child(const LaunchPlan& plan, int out_fd, int err_fd, int status_fd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals survive exec; a tool must see SIGTERM and SIGPIPE as usual.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || !move_fd(null_fd, 0) || !move_fd(out_fd, 1) ||
        !move_fd(plan.merge_stderr ? out_fd : err_fd, 2)) {
        report(status_fd, ChildReport::setup_failed, errno);
        ::_exit(127);
    }
    if (plan.nice != 0 && ::setpriority(PRIO_PROCESS, 0, plan.nice) != 0) {
        report(status_fd, ChildReport::priority_refused, errno);
    }
    if (!plan.working_dir.empty() && ::chdir(plan.working_dir.c_str()) != 0) {
        report(status_fd, ChildReport::chdir_failed, errno);
        ::_exit(127);
    }
    close_inherited_fds(status_fd);
    char* const* envp = plan.envp.empty() ? environ : plan.envp.data();
    ::execve(plan.program.c_str(), plan.argv.data(), envp);
    report(status_fd, ChildReport::exec_failed, errno);
    ::_exit(127);
}

struct ChildOutcome {
    pid_t pid = -1;  // the detached grandchild's pid, when one was reported
    std::optional<ChildMessage> failure;
    std::optional<int> priority_errno;
};

// Reads the status pipe until exec closes it.
ChildOutcome read_status(int status_fd) {
    ChildOutcome outcome;
    ChildMessage msg;
    for (;;) {
        const ssize_t n = ::read(status_fd, &msg, sizeof msg);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof msg)) break;
        if (msg.kind == ChildReport::pid) {
            outcome.pid = msg.value;
        } else if (msg.kind == ChildReport::priority_refused) {
            outcome.priority_errno = msg.value;
        } else {
            outcome.failure = msg;
        }
    }
    return outcome;
}

Error start_error(const ChildMessage& failure, const LaunchPlan& plan) {
    const std::string cause = std::strerror(failure.value);
    switch (failure.kind) {
        case ChildReport::chdir_failed:
            return make_error("bad_working_dir",
                              fmt::format("cannot start '{}' in folder '{}': {}", plan.program,
                                          plan.working_dir, cause));
        case ChildReport::exec_failed:
            if (failure.value == ENOENT) {
                return make_error("not_found",
                                  fmt::format("cannot start '{}': {}", plan.program, cause));
            }
            break;
        default:
            break;
    }
    return make_error("start_failed", fmt::format("cannot start '{}': {}", plan.program, cause));
}

void log_priority_refusal(const ProcessOptions& options, const LaunchPlan& plan, int err) {
    if (!options.log) return;
    try {
        options.log(fmt::format(
            "priority {} (nice {}) refused for '{}': {}; running at normal priority",
            priority_label(options.priority), plan.nice, plan.program, std::strerror(err)));
    } catch (...) {
    }
}

// Reads what the pipes hold at this moment without waiting: at most the largest pipe buffer
// (1 MiB) each, so a writer that goes on cannot keep the caller here.
void drain_ready(std::array<int, 2>& fds, std::array<std::string, 2>& raw,
                 std::array<char, 65536>& buffer) {
    for (int i = 0; i < 2; ++i) {
        for (int round = 0; round < 16 && fds[i] >= 0; ++round) {
            pollfd p{fds[i], POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::read(fds[i], buffer.data(), buffer.size());
            if (n > 0) {
                raw[i].append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(fds[i]);
            }
        }
    }
}

pid_t reap_blocking(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

struct Process::Impl {
    pid_t pid = -1;
    int pidfd = -1;
    std::array<int, 2> fds{-1, -1};  // stdout, stderr read ends
    int wake_read = -1;              // becomes readable on close_pipes
    int wake_write = -1;
    std::array<detail::StreamText, 2> text;

    std::mutex reap_mutex;  // guards reaped/status; signals are only sent while not reaped
    bool reaped = false;
    int code = 0;
    std::atomic<bool> ended{false};

    ~Impl() {
        close_fd(fds[0]);
        close_fd(fds[1]);
        close_fd(wake_read);
        close_fd(wake_write);
        close_fd(pidfd);
    }

    bool try_reap() {
        std::lock_guard lock(reap_mutex);
        if (reaped) return true;
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            code = decode_status(status);
        } else if (r < 0 && errno == ECHILD) {
            code = 255;  // someone else reaped it (SIGCHLD ignored); its code is lost
        } else {
            return false;
        }
        reaped = true;
        ended = true;
        return true;
    }

    void signal_group(int sig) {
        std::lock_guard lock(reap_mutex);
        if (reaped) return;
        // The child leads its own process group; a tool's helpers get the signal as well.
        if (::kill(-pid, sig) != 0) ::kill(pid, sig);
    }

    std::optional<int> wait_for(milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        auto step = milliseconds(1);
        while (!try_reap()) {
            const int left = remaining_ms(deadline);
            if (left == 0) return std::nullopt;
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                ::poll(&p, 1, left);
            } else {
                std::this_thread::sleep_for(std::min(step, milliseconds(left)));
                step = std::min(step * 2, milliseconds(20));
            }
        }
        std::lock_guard lock(reap_mutex);
        return code;
    }
};

namespace detail {

StreamText& stream_text(Process::Impl& impl, ProcessStream stream) {
    return impl.text[stream == ProcessStream::out ? 0 : 1];
}

std::size_t read_raw(Process::Impl& impl, ProcessStream stream, char* buffer, std::size_t size) {
    const int fd = impl.fds[stream == ProcessStream::out ? 0 : 1];
    if (fd < 0) return 0;
    std::array<pollfd, 2> p{pollfd{fd, POLLIN, 0}, pollfd{impl.wake_read, POLLIN, 0}};
    for (;;) {
        if (::poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (p[1].revents != 0) return 0;
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

}  // namespace detail

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
    if (!impl_ || impl_->pid <= 0) return;
    if (!impl_->try_reap()) {
        impl_->signal_group(SIGKILL);
        if (!impl_->wait_for(kReapAfterKill)) {
            start_thread(fmt::format("ProcessReaper-{}", impl_->pid), [pid = impl_->pid] {
                reap_blocking(pid);
            }).detach();
        }
    }
}

Result<std::unique_ptr<Process>> Process::start(const std::vector<std::string>& args,
                                                const ProcessOptions& options) {
    Result<LaunchPlan> plan = make_plan(args, options);
    if (!plan) return plan.error();

    auto impl = std::make_unique<Impl>();
    std::array<int, 2> out_pipe{-1, -1}, err_pipe{-1, -1}, status_pipe{-1, -1}, wake{-1, -1};
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0 ||
        ::pipe2(status_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(wake.data(), O_CLOEXEC) != 0) {
        const int err = errno;
        for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &status_pipe[0],
                        &status_pipe[1], &wake[0], &wake[1]}) {
            close_fd(*fd);
        }
        return make_error("start_failed",
                          fmt::format("cannot start '{}': {}", plan->program, std::strerror(err)));
    }
    impl->fds = {out_pipe[0], err_pipe[0]};
    impl->wake_read = wake[0];
    impl->wake_write = wake[1];

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        exec_child(*plan, out_pipe[1], err_pipe[1], status_pipe[1]);
    }
    const int fork_errno = errno;
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(status_pipe[1]);
    if (pid < 0) {
        close_fd(status_pipe[0]);
        return make_error("start_failed", fmt::format("cannot start '{}': {}", plan->program,
                                                      std::strerror(fork_errno)));
    }
    ::setpgid(pid, pid);  // both sides set it, so no signal can miss the group
    impl->pid = pid;
    impl->pidfd = open_pidfd(pid);

    const ChildOutcome outcome = read_status(status_pipe[0]);
    close_fd(status_pipe[0]);
    if (outcome.failure) {
        reap_blocking(pid);
        impl->reaped = true;
        return start_error(*outcome.failure, *plan);
    }
    if (outcome.priority_errno) log_priority_refusal(options, *plan, *outcome.priority_errno);
    return std::unique_ptr<Process>(new Process(std::move(impl)));
}

Result<int> Process::start_detached(const std::vector<std::string>& args,
                                    const ProcessOptions& options) {
    Result<LaunchPlan> plan = make_plan(args, options);
    if (!plan) return plan.error();

    std::array<int, 2> status_pipe{-1, -1};
    if (::pipe2(status_pipe.data(), O_CLOEXEC) != 0) {
        return make_error("start_failed", fmt::format("cannot start '{}': {}", plan->program,
                                                      std::strerror(errno)));
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        // The middle child leaves our session and exits at once, so the grandchild belongs to
        // init (or the nearest subreaper) and never becomes our zombie.
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            exec_child(*plan, null_fd, null_fd, status_pipe[1]);
        }
        if (grandchild < 0) {
            report(status_pipe[1], ChildReport::setup_failed, errno);
        } else {
            report(status_pipe[1], ChildReport::pid, grandchild);
        }
        ::_exit(0);
    }
    const int fork_errno = errno;
    close_fd(status_pipe[1]);
    if (middle < 0) {
        close_fd(status_pipe[0]);
        return make_error("start_failed", fmt::format("cannot start '{}': {}", plan->program,
                                                      std::strerror(fork_errno)));
    }
    const ChildOutcome outcome = read_status(status_pipe[0]);
    close_fd(status_pipe[0]);
    reap_blocking(middle);
    if (outcome.failure) return start_error(*outcome.failure, *plan);
    if (outcome.priority_errno) log_priority_refusal(options, *plan, *outcome.priority_errno);
    return static_cast<int>(outcome.pid);
}

int Process::pid() const {
    return impl_->pid;
}

std::optional<int> Process::wait_for(milliseconds timeout) {
    return impl_->wait_for(timeout);
}

std::optional<int> Process::exit_code() {
    if (!impl_->try_reap()) return std::nullopt;
    std::lock_guard lock(impl_->reap_mutex);
    return impl_->code;
}

void Process::terminate() {
    impl_->signal_group(SIGTERM);
}

void Process::kill() {
    impl_->signal_group(SIGKILL);
}

void Process::close_pipes() {
    const char byte = 1;
    ssize_t n;
    do {
        n = ::write(impl_->wake_write, &byte, 1);
    } while (n < 0 && errno == EINTR);
}

Result<ProcessRun> Process::run(const std::vector<std::string>& args, const ProcessOptions& options,
                                std::optional<milliseconds> timeout) {
    Result<std::unique_ptr<Process>> started = start(args, options);
    if (!started) return started.error();
    Process& proc = **started;
    Impl& impl = *proc.impl_;

    std::array<std::string, 2> raw;
    std::array<char, 65536> buffer;
    const auto no_limit = Clock::time_point::max();
    auto deadline = timeout ? Clock::now() + *timeout : no_limit;
    bool timed_out = false;
    bool exited = false;

    for (;;) {
        std::array<pollfd, 3> p{};
        nfds_t count = 0;
        std::array<int, 2> slot{-1, -1};
        for (int i = 0; i < 2; ++i) {
            if (impl.fds[i] < 0) continue;
            slot[i] = static_cast<int>(count);
            p[count++] = pollfd{impl.fds[i], POLLIN, 0};
        }
        if (count == 0) break;
        // Without a pidfd, look for the child's end every 50 ms.
        int wait_ms = deadline == no_limit ? -1 : remaining_ms(deadline);
        if (!exited && impl.pidfd >= 0) {
            p[count++] = pollfd{impl.pidfd, POLLIN, 0};
        } else if (!exited) {
            wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
        }
        const int ready = ::poll(p.data(), count, wait_ms);
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (slot[i] < 0 || p[slot[i]].revents == 0) continue;
            const ssize_t n = ::read(impl.fds[i], buffer.data(), buffer.size());
            if (n > 0) {
                raw[i].append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(impl.fds[i]);
            }
        }
        if (!exited && impl.try_reap()) {
            exited = true;
            deadline = std::min(deadline, Clock::now() + kDrainAfterExit);
        }
        if (deadline != no_limit && Clock::now() >= deadline) {
            if (exited) {
                // What the child wrote before its end is kept even when this thread was held up
                // past the drain time; only a writer that outlives the child is cut off.
                drain_ready(impl.fds, raw, buffer);
                break;
            }
            timed_out = true;
            impl.signal_group(SIGKILL);
            exited = impl.wait_for(kReapAfterKill).has_value();
            deadline = Clock::now() + kDrainAfterExit;
            if (!exited) break;
        }
    }
    close_fd(impl.fds[0]);
    close_fd(impl.fds[1]);
    // Both pipes closed while the child goes on: wait for its end within the time-out.
    while (!exited && !timed_out) {
        const int left = deadline == no_limit ? 60000 : remaining_ms(deadline);
        if (impl.wait_for(milliseconds(left))) {
            exited = true;
        } else if (deadline != no_limit) {
            timed_out = true;
            impl.signal_group(SIGKILL);
        }
    }

    ProcessRun run;
    run.timed_out = timed_out;
    run.exit_code = impl.wait_for(exited ? milliseconds(0) : kReapAfterKill).value_or(-SIGKILL);
    run.out = normalize_newlines(decode_utf8_lossy(raw[0]));
    run.err = normalize_newlines(decode_utf8_lossy(raw[1]));
    return run;
}

}  // namespace mq::platform

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/process_internal.h"
#include "platform/thread_start.h"

extern char** environ;

namespace mq::platform {
namespace {

using detail::Clock;
using detail::kReapAfterKill;
using detail::remaining_ms;
using detail::Wake;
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
    std::error_code ec;
    if (!plan.working_dir.empty() && !std::filesystem::is_directory(options.working_dir, ec)) {
        return make_error("bad_working_dir",
                          fmt::format("cannot start '{}' in folder '{}': no such folder",
                                      plan.program, plan.working_dir));
    }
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

pid_t reap_blocking(pid_t pid) {
    int status;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// The tool's pipes get a larger buffer than the default 64 KiB, so a chatty tool is woken less
// often; where the system refuses, the default stays.
void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)fd;
#endif
}

struct SpawnOutcome {
    pid_t pid = -1;
    int error = 0;                      // errno of a failed start
    std::optional<int> priority_errno;  // the priority could not be applied
};

// posix_spawn keeps its cost independent of our size (no copy of our page tables) and runs the
// child through its own setup up to exec before it returns, so a failed exec is its result.
SpawnOutcome spawn_now(const LaunchPlan& plan, int out_fd, int err_fd) {
    SpawnOutcome outcome;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if ((outcome.error = posix_spawnattr_init(&attr)) != 0) return outcome;
    if ((outcome.error = posix_spawn_file_actions_init(&actions)) != 0) {
        posix_spawnattr_destroy(&attr);
        return outcome;
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Own process group (so one signal reaches what the tool starts), no blocked signals, and
    // every signal at its default: ignored signals survive exec, and a tool must see SIGTERM and
    // SIGPIPE as usual.
    int rc = posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    if (rc == 0) {
        rc = posix_spawn_file_actions_adddup2(&actions, plan.merge_stderr ? out_fd : err_fd, 2);
    }
    if (rc == 0 && !plan.working_dir.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(&actions, plan.working_dir.c_str());
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors another thread opened without close-on-exec stay with us.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    if (rc == 0) {
        char* const* envp = plan.envp.empty() ? environ : plan.envp.data();
        rc = posix_spawn(&outcome.pid, plan.program.c_str(), &actions, &attr, plan.argv.data(),
                         envp);
    }
    outcome.error = rc;
    if (rc != 0) outcome.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return outcome;
}

// On Linux the nice value belongs to a thread and a new process takes that of the thread that
// creates it, and each thread of the tool that of the tool's first thread. So a different
// priority is set on a short-lived thread of ours, which then starts the child: the tool runs at
// that priority from its first instruction, and our own threads keep theirs (which a process
// without privilege could not raise back).
SpawnOutcome spawn(const LaunchPlan& plan, int out_fd, int err_fd) {
    if (plan.nice == 0) return spawn_now(plan, out_fd, err_fd);
    SpawnOutcome outcome;
    try {
        std::thread starter([&] {
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), plan.nice) != 0) {
                outcome.priority_errno = errno;
            }
            const std::optional<int> refused = outcome.priority_errno;
            outcome = spawn_now(plan, out_fd, err_fd);
            outcome.priority_errno = refused;
        });
        starter.join();
    } catch (const std::system_error& e) {
        outcome.error = e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return outcome;
}

Error spawn_error(int err, const LaunchPlan& plan) {
    const std::string cause = std::strerror(err);
    std::error_code ec;
    if (!plan.working_dir.empty() && !std::filesystem::is_directory(plan.working_dir, ec)) {
        return make_error("bad_working_dir", fmt::format("cannot start '{}' in folder '{}': {}",
                                                         plan.program, plan.working_dir, cause));
    }
    if (err == ENOENT) {
        return make_error("not_found", fmt::format("cannot start '{}': {}", plan.program, cause));
    }
    return make_error("start_failed", fmt::format("cannot start '{}': {}", plan.program, cause));
}

// Process groups of the children that end with this program. Lock-free slots, so the handler of
// a termination signal may read them.
constexpr std::size_t kChildSlots = 512;
std::array<std::atomic<pid_t>, kChildSlots> g_children{};

void end_registered_children() noexcept {
    for (auto& slot : g_children) {
        const pid_t group = slot.load();
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

// A forked copy of the program (a test, the crash report's symboliser) does not own our children.
void forget_children() noexcept {
    for (auto& slot : g_children) slot.store(0);
}

void register_child(pid_t group) {
    static std::once_flag at_exit;
    // A close that does not wait for every worker (the forced close) still takes the tools along.
    std::call_once(at_exit, [] {
        std::atexit(end_registered_children);
        ::pthread_atfork(nullptr, nullptr, forget_children);
    });
    for (auto& slot : g_children) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
    // More children at once than slots: this one ends with its Process only.
}

void unregister_child(pid_t group) {
    for (auto& slot : g_children) {
        pid_t expected = group;
        if (slot.compare_exchange_strong(expected, 0)) return;
    }
}

void on_termination_signal(int sig) {
    end_registered_children();
    ::signal(sig, SIG_DFL);
    ::raise(sig);  // delivered when this handler returns: the program ends as it would have
}

}  // namespace

void end_children_on_termination_signals() {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_termination_signal;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

struct Process::Impl {
    pid_t pid = -1;
    int pidfd = -1;
    std::array<int, 2> fds{-1, -1};  // stdout, stderr read ends
    int wake_read = -1;              // becomes readable on close_pipes
    int wake_write = -1;
    std::array<detail::StreamText, 2> text;
    static constexpr std::size_t kBufferSize = 256 * 1024;
    std::unique_ptr<char[]> buffer;            // read_some's, made at its first use
    std::array<bool, 2> gather{false, false};  // the last read of the stream was small

    std::mutex reap_mutex;  // guards reaped/status; signals are only sent while not reaped
    bool reaped = false;
    int code = 0;
    std::atomic<bool> ended{false};
    bool end_group = true;    // what the tool leaves running in its group ends with it
    bool registered = false;  // ends with this program

    ~Impl() {
        if (registered) unregister_child(pid);
        close_fd(fds[0]);
        close_fd(fds[1]);
        close_fd(wake_read);
        close_fd(wake_write);
        close_fd(pidfd);
    }

    bool try_reap() {
        std::lock_guard lock(reap_mutex);
        if (reaped) return true;
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid != pid) return false;
            // Ended and not yet reaped, so its id still names its group and nothing else: what
            // it left running there (a helper holding its pipes open) ends with it.
            if (end_group) ::kill(-pid, SIGKILL);
        } else if (errno != ECHILD) {
            return false;
        }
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
        if (registered) unregister_child(pid);
        registered = false;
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

namespace {

// A tool that writes each line on its own (a decoder's log) would wake the reader for every
// line, and the two threads would pass the processor back and forth a million times for a
// million lines. After a small read the reader pauses briefly, so the next read takes what came
// meanwhile in one piece: the first line of a burst is handed on at once, later ones at most a
// millisecond late, and the pipe's buffer holds far more than arrives in that time.
constexpr std::size_t kSmallRead = 16 * 1024;
constexpr auto kGatherPause = milliseconds(1);

}  // namespace

std::size_t read_raw(Process::Impl& impl, ProcessStream stream, char* buffer, std::size_t size) {
    const int index = stream == ProcessStream::out ? 0 : 1;
    const int fd = impl.fds[index];
    if (fd < 0) return 0;
    if (impl.gather[index]) std::this_thread::sleep_for(kGatherPause);
    std::array<pollfd, 2> p{pollfd{fd, POLLIN, 0}, pollfd{impl.wake_read, POLLIN, 0}};
    for (;;) {
        if (::poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (p[1].revents != 0) return 0;
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        impl.gather[index] = n > 0 && static_cast<std::size_t>(n) < kSmallRead;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

Wake read_some(Process::Impl& impl, Clock::time_point deadline, bool watch_exit,
               const RawSink& sink) {
    if (!impl.buffer) impl.buffer = std::make_unique<char[]>(Process::Impl::kBufferSize);
    if (impl.gather[0] || impl.gather[1]) {
        const auto pause = std::min<Clock::duration>(kGatherPause, deadline - Clock::now());
        if (pause > Clock::duration::zero()) std::this_thread::sleep_for(pause);
    }
    for (;;) {
        std::array<pollfd, 4> p{};
        std::array<int, 2> slot{-1, -1};
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (impl.fds[i] < 0) continue;
            slot[i] = static_cast<int>(count);
            p[count++] = pollfd{impl.fds[i], POLLIN, 0};
        }
        if (count == 0) return Wake::ended;
        const nfds_t wake_slot = count;
        p[count++] = pollfd{impl.wake_read, POLLIN, 0};
        const bool by_pidfd = watch_exit && impl.pidfd >= 0;
        const nfds_t pid_slot = count;
        if (by_pidfd) p[count++] = pollfd{impl.pidfd, POLLIN, 0};
        int wait_ms = deadline == Clock::time_point::max() ? -1 : remaining_ms(deadline);
        // Without a pidfd, look for the child's end every 50 ms.
        if (watch_exit && !by_pidfd) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
        const int ready = ::poll(p.data(), count, wait_ms);
        if (ready < 0 && errno != EINTR) return Wake::closed;
        if (ready > 0 && p[wake_slot].revents != 0) return Wake::closed;
        bool got = false;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            if (slot[i] < 0 || p[slot[i]].revents == 0) continue;
            const ssize_t n = ::read(impl.fds[i], impl.buffer.get(), Process::Impl::kBufferSize);
            impl.gather[i] = n > 0 && static_cast<std::size_t>(n) < kSmallRead;
            if (n > 0) {
                sink(i, std::string_view(impl.buffer.get(), static_cast<std::size_t>(n)));
                got = true;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                close_fd(impl.fds[i]);
            }
        }
        if (got) return Wake::data;
        if (watch_exit && (!by_pidfd || (ready > 0 && p[pid_slot].revents != 0)) &&
            impl.try_reap()) {
            return Wake::exited;
        }
        if (deadline != Clock::time_point::max() && Clock::now() >= deadline) {
            return Wake::deadline;
        }
    }
}

int killed_exit_code() {
    return -SIGKILL;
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
    std::array<int, 2> out_pipe{-1, -1}, err_pipe{-1, -1}, wake{-1, -1};
    auto close_all = [&] {
        for (int* fd :
             {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1], &wake[0], &wake[1]}) {
            close_fd(*fd);
        }
    };
    if (::pipe2(out_pipe.data(), O_CLOEXEC) != 0 || ::pipe2(err_pipe.data(), O_CLOEXEC) != 0 ||
        ::pipe2(wake.data(), O_CLOEXEC) != 0) {
        const int err = errno;
        close_all();
        return make_error("start_failed",
                          fmt::format("cannot start '{}': {}", plan->program, std::strerror(err)));
    }
    widen_pipe(out_pipe[0]);
    widen_pipe(err_pipe[0]);

    const SpawnOutcome outcome = spawn(*plan, out_pipe[1], err_pipe[1]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    if (outcome.pid < 0) {
        close_all();
        return spawn_error(outcome.error, *plan);
    }
    impl->fds = {out_pipe[0], err_pipe[0]};
    impl->wake_read = wake[0];
    impl->wake_write = wake[1];
    impl->pid = outcome.pid;
    impl->pidfd = open_pidfd(outcome.pid);
    impl->end_group = !options.leaves_programs_running;
    if (impl->end_group) {
        register_child(outcome.pid);
        impl->registered = true;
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

}  // namespace mq::platform

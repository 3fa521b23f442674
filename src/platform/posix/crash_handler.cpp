/*
 * Writes a report to the crash log when a fatal signal arrives, then lets the process die by that
 * same signal. Installation opens the log and prepares what the handler could not safely obtain
 * itself. The handler records its own stack first, asks the other threads for theirs, and writes
 * raw addresses without allocating. A forked copy then adds source positions, so a hang there
 * cannot cost the raw report. The steps share the static stack table, whose entry 0 is the crashed
 * thread.
 */
#include "platform/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/crash_writer.h"
#include "platform/posix/stack_request.h"
#include "platform/posix/unwind.h"
#include "platform/stack_capture.h"
#include "platform/thread_start.h"

namespace mq::platform {
namespace {

using posix::CrashWriter;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxThreads = 256;
constexpr int kOtherThreadTimeoutMs = 500;
constexpr int kSymbolizeTimeoutMs = 10'000;

struct RawStack {
    long tid = 0;
    int count = 0;
    posix::RequestOutcome outcome = posix::RequestOutcome::kAnswered;
    std::uintptr_t frames[posix::kMaxFrames];
    char name[160];  // read before the copy below is made: it has another pid
};

// The log's descriptor, -1 until the handler is installed; it stays open because opening a file
// during a crash might fail.
std::atomic<int> g_fd{-1};
// The thread that writes the report; 0 means that none has crashed yet.
std::atomic<long> g_crashing_tid{0};
long g_utc_offset_seconds = 0;
// Static, because the handler must not allocate and its alternate stack is too small for this
// table.
RawStack g_stacks[kMaxThreads];
int g_stack_count = 0;

long own_tid() {
    return static_cast<long>(syscall(SYS_gettid));
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
    }
    return "?";
}

void sleep_ms(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1'000'000};
    nanosleep(&pause, nullptr);
}

// Other threads, read with getdents64: opendir would allocate.
void collect_other_threads(long self) {
    int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    alignas(8) char buffer[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (n <= 0) break;
        for (long pos = 0; pos < n;) {
            unsigned short length;
            // A directory record holds its length at byte 16 and its name at byte 19, after the
            // inode, the offset and the type.
            std::memcpy(&length, buffer + pos + 16, sizeof length);
            const char* name = buffer + pos + 19;
            pos += length;
            // Skips "." and "..", since thread entries are plain numbers.
            if (name[0] < '0' || name[0] > '9') continue;
            long tid = 0;
            for (const char* c = name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            if (tid == self || g_stack_count >= kMaxThreads) continue;
            RawStack& stack = g_stacks[g_stack_count];
            stack.tid = tid;
            stack.outcome = posix::request_thread_stack(tid, stack.frames, &stack.count,
                                                        kOtherThreadTimeoutMs, true);
            // A thread that has ended gives its slot to the next one; other failures stay and are
            // reported with their reason.
            if (stack.outcome != posix::RequestOutcome::kGone) ++g_stack_count;
        }
    }
    close(dir);
}

// Must run before the fork: the names are read by thread id, and the copy is a different process
// without these threads.
void name_threads() {
    for (int i = 0; i < g_stack_count; ++i) {
        RawStack& stack = g_stacks[i];
        if (thread_name_into(stack.tid, stack.name, sizeof stack.name) == 0) {
            const char unknown[] = "<unbekannt>";
            std::memcpy(stack.name, unknown, sizeof unknown);
        }
    }
}

void write_raw_sections(CrashWriter& out) {
    for (int i = 0; i < g_stack_count; ++i) {
        const RawStack& stack = g_stacks[i];
        out.thread_header(stack.tid, stack.name, i == 0);
        if (stack.outcome != posix::RequestOutcome::kAnswered) {
            out.text("  Stack konnte nicht gelesen werden: ");
            out.text(posix::describe_outcome(stack.outcome));
            out.text("\n");
        }
        // Frames are printed in the reverse of their stored order.
        for (int f = stack.count - 1; f >= 0; --f) out.raw_frame(stack.frames[f]);
        out.text("\n");
    }
}

// Allocates strings and vectors, so it belongs in the forked copy and not in the handler itself.
void symbolize_in_copy(int fd) {
    std::string text = "Stacks mit Quelltextstellen:\n";
    for (int i = 0; i < g_stack_count; ++i) {
        const RawStack& stack = g_stacks[i];
        text += "--- Thread " + std::string(stack.name) + " | ident=" + std::to_string(stack.tid) +
                (i == 0 ? " (abgestürzt) ---\n" : " ---\n");
        text += format_frames(
            symbolize(std::vector<std::uintptr_t>(stack.frames, stack.frames + stack.count)));
        text += "\n";
    }
    CrashWriter(fd).text(text.c_str());
}

// Hands the descriptor to copy_main, which takes no arguments.
int g_copy_fd = -1;

void copy_main() {
    symbolize_in_copy(g_copy_fd);
    // _exit skips the exit handlers and static destructors, which belong to the crashed process.
    _exit(0);
}

// A copy of the crashed process symbolises the stacks: it may allocate, and if it hangs on a
// lock that a crashed thread held, only the copy is lost and killed. The handler runs on the
// small alternate signal stack, so the copy moves to a stack of its own first.
void write_symbolized_sections(int fd) {
    // _Fork runs no atfork handlers, which could wait for a lock held at the time of the crash.
    pid_t child = _Fork();
    if (child == 0) {
        constexpr std::size_t kStackSize = 8 << 20;
        void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED) _exit(1);
        static ucontext_t handler_context, copy_context;
        g_copy_fd = fd;
        getcontext(&copy_context);
        copy_context.uc_stack.ss_sp = stack;
        copy_context.uc_stack.ss_size = kStackSize;
        copy_context.uc_link = nullptr;
        makecontext(&copy_context, copy_main, 0);
        swapcontext(&handler_context, &copy_context);
        // Reached only when the switch fails, since copy_main never returns.
        _exit(1);
    }
    if (child < 0) return;
    // Polls in steps of 10 ms, at most 1000 times, so a hanging copy delays the end by about ten
    // seconds.
    for (int waited = 0; waited < kSymbolizeTimeoutMs; waited += 10) {
        if (waitpid(child, nullptr, WNOHANG) == child) return;
        sleep_ms(10);
    }
    kill(child, SIGKILL);
    // After SIGKILL this wait ends soon and collects the dead copy.
    waitpid(child, nullptr, 0);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
    const long self = own_tid();
    long expected = 0;
    // On failure, expected receives the id of the thread that came first. That tells a second
    // fault in the same thread from a crash in another one.
    if (!g_crashing_tid.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            signal(sig, SIG_DFL);  // a fault inside this handler: die at once
            return;
        }
        sleep_ms(60'000);  // another thread is writing the report and will end the process
    }
    int fd = g_fd.load();
    if (fd >= 0) {
        // Comes before any raw frame is written, since the frames are matched against this list.
        CrashWriter::load_module_map();
        CrashWriter out(fd);
        out.header(sig, signal_name(sig), g_utc_offset_seconds, getpid());
        g_stack_count = 1;
        g_stacks[0].tid = self;
        g_stacks[0].count = posix::unwind_from_signal(g_stacks[0].frames, posix::kMaxFrames);
        collect_other_threads(self);
        name_threads();
        write_raw_sections(out);
        // The raw report must leave the buffer before other writers use the same descriptor, or
        // the sections would appear out of order.
        out.flush();
        write_symbolized_sections(fd);
        CrashWriter(fd).text("=== Ende des Absturzberichts ===\n\n");
    }
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so it takes effect on return. The parent
    // process then sees the original signal as the cause of death.
    syscall(SYS_tgkill, getpid(), self, sig);
}

long utc_offset_now() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

}  // namespace

Status install_crash_handler(const std::filesystem::path& log_file) {
    // O_APPEND keeps earlier reports and puts each write at the end, also those from the forked
    // copy.
    int fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return make_error("crash_log", "Absturzprotokoll " + log_file.string() +
                                           " kann nicht geöffnet werden: " + std::strerror(errno));
    }
    // A repeated call switches to the new file and closes the old one.
    int previous = g_fd.exchange(fd);
    if (previous >= 0) close(previous);
    // Worked out in advance because localtime_r is not safe in a signal handler; the report uses
    // the offset valid at installation.
    g_utc_offset_seconds = utc_offset_now();
    posix::install_stack_request_handler();
    // The installing thread (normally the main thread) keeps its alternate stack for good.
    static AlternateSignalStack* main_alt_stack = new AlternateSignalStack();
    (void)main_alt_stack;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    // SA_ONSTACK lets the handler run even after a stack overflow.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kFatalSignals) sigaction(sig, &action, nullptr);
    return Ok{};
}

}  // namespace mq::platform

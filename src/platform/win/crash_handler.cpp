/*
 * Writes a report of all threads' stacks to a log file when the process crashes or aborts, then
 * ends the process. Installation opens the log, starts the reporter thread and hooks unhandled
 * exceptions and SIGABRT. Both hooks lead to report_and_end, which fills g_crash, wakes the
 * reporter through one event and waits for the other. The reporter then collects the stacks into
 * static storage and writes the raw section before the symbolized one, so the part that needs the
 * heap comes last.
 */
#include "platform/crash_handler.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "platform/stack_capture.h"
#include "platform/thread_start.h"
#include "platform/win/stack_walk.h"
#include "platform/win/symbols.h"

namespace mq::platform {
namespace {

using win::kMaxFrames;

// The crashing thread may have crashed inside the heap, with its lock held, or on an exhausted
// stack. So the report is written by a thread started at installation, which waits for a crash
// with a stack of its own: first the raw frames (module and offset, nothing allocated), then,
// when the heap still answers, the frames with function, file and line. The crashing thread
// waits for it within a bound and then ends the process with the fault's code.
constexpr DWORD kReportTimeoutMs = 15'000;
constexpr int kMaxThreads = 256;
// Passed separately for each stack, so the sum can exceed kReportTimeoutMs: eight stacks taking
// the full 2 s need 16 s. The crashing thread then closes the report itself.
constexpr std::chrono::milliseconds kSymbolsWait{2000};

// One thread's stack as collected, with fixed arrays so that filling it needs no heap.
struct RawStack {
    DWORD id = 0;
    int count = 0;
    win::ThreadCapture outcome = win::ThreadCapture::answered;
    std::uintptr_t frames[kMaxFrames];
    char name[160];
};

// What the crashing thread hands to the reporter. The pointers refer to string literals and to
// registers that stay valid while that thread waits.
struct Crash {
    const char* kind = "";  // "Ausnahme" or "Signal"
    DWORD code = 0;
    const char* name = "";
    const CONTEXT* context = nullptr;  // the crashing thread's registers
    DWORD thread = 0;
};

std::atomic<HANDLE> g_file{INVALID_HANDLE_VALUE};
// 0 until a thread claims the crash; the first one to do so keeps it.
std::atomic<DWORD> g_crashing_thread{0};
HANDLE g_crash_event = nullptr;
HANDLE g_done_event = nullptr;
HANDLE g_reporter = nullptr;
DWORD g_reporter_id = 0;
Crash g_crash;
// Slot 0 is the crashing thread; the others follow in the order they were listed.
RawStack g_stacks[kMaxThreads];
int g_stack_count = 0;
win::ModuleTable g_modules;

// Text output for the report: a fixed buffer and WriteFile; nothing allocates.
class Writer {
public:
    explicit Writer(HANDLE file) : file_(file) {}
    ~Writer() { flush(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void text(const char* s) {
        while (*s != '\0') put(*s++);
    }
    void decimal(unsigned long value) {
        char digits[24];
        // Digits come out lowest first and are printed backwards. The do loop runs at least once,
        // so 0 prints as "0".
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) put(digits[--n]);
    }
    void hex(std::uintptr_t value, int min_digits = 1) {
        char digits[20];
        int n = 0;
        // Runs on past the value until min_digits is reached: hex(5, 8) prints 0x00000005.
        do {
            digits[n++] = "0123456789abcdef"[value % 16];
            value /= 16;
        } while (value != 0 || n < min_digits);
        text("0x");
        while (n > 0) put(digits[--n]);
    }
    void two_digits(unsigned value) {
        put(static_cast<char>('0' + value / 10 % 10));
        put(static_cast<char>('0' + value % 10));
    }
    // WriteFile may take only part of the buffer, so the loop goes on from there. On failure the
    // rest is dropped and the buffer still counts as empty, which keeps put() within bounds.
    void flush() {
        std::size_t done = 0;
        while (done < used_) {
            DWORD written = 0;
            if (!::WriteFile(file_, buffer_ + done, static_cast<DWORD>(used_ - done), &written,
                             nullptr) ||
                written == 0) {
                break;
            }
            done += written;
        }
        used_ = 0;
    }

private:
    void put(char c) {
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = c;
    }
    HANDLE file_;
    char buffer_[4096];
    std::size_t used_ = 0;
};

// Returns string literals, so the result needs no memory and can be handed to another thread. An
// unlisted code gives "?", while the header still shows its number.
const char* exception_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return "EXCEPTION_ACCESS_VIOLATION";
        case EXCEPTION_STACK_OVERFLOW:
            return "EXCEPTION_STACK_OVERFLOW";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case EXCEPTION_PRIV_INSTRUCTION:
            return "EXCEPTION_PRIV_INSTRUCTION";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case EXCEPTION_INT_OVERFLOW:
            return "EXCEPTION_INT_OVERFLOW";
        case EXCEPTION_IN_PAGE_ERROR:
            return "EXCEPTION_IN_PAGE_ERROR";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "EXCEPTION_DATATYPE_MISALIGNMENT";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return "EXCEPTION_FLT_DIVIDE_BY_ZERO";
        case EXCEPTION_FLT_INVALID_OPERATION:
            return "EXCEPTION_FLT_INVALID_OPERATION";
        case EXCEPTION_BREAKPOINT:
            return "EXCEPTION_BREAKPOINT";
        case EXCEPTION_NONCONTINUABLE_EXCEPTION:
            return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
        case 0xC0000409:
            return "STATUS_STACK_BUFFER_OVERRUN";
        case 0xC0000374:
            return "STATUS_HEAP_CORRUPTION";
    }
    return "?";
}

// "=== Absturz: Ausnahme 0xc0000005 (EXCEPTION_ACCESS_VIOLATION) | Zeitpunkt: YYYY-MM-DD
// HH:MM:SS | pid=N ===", for an abort "Signal 22 (SIGABRT)" in place of the exception.
void write_header(Writer& out) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    out.text("=== Absturz: ");
    out.text(g_crash.kind);
    out.text(" ");
    // "Ausnahme" and "Signal" differ in the first letter. Exception codes are printed as eight
    // hexadecimal digits, signal numbers in decimal.
    if (g_crash.kind[0] == 'A') {
        out.hex(g_crash.code, 8);
    } else {
        out.decimal(g_crash.code);
    }
    out.text(" (");
    out.text(g_crash.name);
    out.text(") | Zeitpunkt: ");
    // Two digits at a time: 2031 is written as 20 and 31.
    out.two_digits(now.wYear / 100);
    out.two_digits(now.wYear % 100);
    out.text("-");
    out.two_digits(now.wMonth);
    out.text("-");
    out.two_digits(now.wDay);
    out.text(" ");
    out.two_digits(now.wHour);
    out.text(":");
    out.two_digits(now.wMinute);
    out.text(":");
    out.two_digits(now.wSecond);
    out.text(" | pid=");
    out.decimal(::GetCurrentProcessId());
    out.text(" ===\n");
}

void thread_header(Writer& out, const RawStack& stack, bool crashed) {
    out.text("--- Thread ");
    out.text(stack.name);
    out.text(" | ident=");
    out.decimal(stack.id);
    out.text(crashed ? " (abgestürzt) ---\n" : " ---\n");
}

// "  0x<address> <module>+0x<offset>".
void raw_frame(Writer& out, std::uintptr_t address) {
    out.text("  ");
    out.hex(address);
    char module[1024];
    std::uintptr_t base = 0;
    // An address outside every known module is printed alone. Otherwise the offset makes it
    // independent of where the module was loaded: 0x7ff600001234 with base 0x7ff600000000 gives
    // +0x1234.
    if (win::module_of(address, module, sizeof module, &base)) {
        out.text(" ");
        out.text(module);
        out.text("+");
        out.hex(address - base);
    }
    out.text("\n");
}

// Fills g_stacks before any frame is written. The module table is loaded first because both kinds
// of stack walk use it.
void collect_stacks() {
    g_modules.load();
    g_stack_count = 1;
    RawStack& crashed = g_stacks[0];
    crashed.id = g_crash.thread;
    // Walks from the registers saved at the fault, not from the thread's present state, which is
    // inside the handler waiting for the reporter.
    crashed.count = win::walk_stack(g_modules, *g_crash.context, crashed.frames, kMaxFrames);
    DWORD ids[kMaxThreads];
    const int listed = win::list_thread_ids(ids, kMaxThreads);
    for (int i = 0; i < listed && g_stack_count < kMaxThreads; ++i) {
        // The crashing thread already has slot 0, and the reporter must not try to capture itself.
        if (ids[i] == g_crash.thread || ids[i] == g_reporter_id) continue;
        RawStack& stack = g_stacks[g_stack_count];
        stack.id = ids[i];
        stack.outcome = win::capture_thread_stack(g_modules, ids[i], stack.frames, &stack.count);
        // A thread that ended in the meantime does not advance the count, so the next one reuses
        // its slot.
        if (stack.outcome != win::ThreadCapture::gone) ++g_stack_count;
    }
    for (int i = 0; i < g_stack_count; ++i) {
        RawStack& stack = g_stacks[i];
        if (thread_name_into(static_cast<ThreadId>(stack.id), stack.name, sizeof stack.name) == 0) {
            const char unknown[] = "<unbekannt>";
            static_assert(sizeof unknown <= sizeof stack.name);
            // Copies the terminating NUL as well, since the name is later printed as a C string.
            for (std::size_t c = 0; c < sizeof unknown; ++c) stack.name[c] = unknown[c];
        }
    }
}

void write_raw_sections(Writer& out) {
    for (int i = 0; i < g_stack_count; ++i) {
        const RawStack& stack = g_stacks[i];
        thread_header(out, stack, i == 0);
        if (stack.outcome != win::ThreadCapture::answered) {
            out.text("  Stack konnte nicht gelesen werden: ");
            out.text(win::describe_capture(stack.outcome));
            out.text("\n");
        }
        // Highest index first, so frame 0 ends the section.
        for (int f = stack.count - 1; f >= 0; --f) raw_frame(out, stack.frames[f]);
        out.text("\n");
    }
}

// Uses std::string and symbol lookup, so it may hang or fail after a heap crash. The text is
// written only once it is complete; until then the file holds just the raw section.
void write_symbolized_sections(HANDLE file) {
    std::string text = "Stacks mit Quelltextstellen:\n";
    for (int i = 0; i < g_stack_count; ++i) {
        const RawStack& stack = g_stacks[i];
        text += "--- Thread " + std::string(stack.name) + " | ident=" + std::to_string(stack.id) +
                (i == 0 ? " (abgestürzt) ---\n" : " ---\n");
        text += format_frames(win::symbolize_within(stack.frames, stack.count, kSymbolsWait));
        text += "\n";
    }
    Writer(file).text(text.c_str());
}

const char kEndLine[] = "=== Ende des Absturzberichts ===\n\n";

// Sleeps from installation until a crash, writes one report and ends. The log handle is loaded
// only after waking, so a later installation's file is the one used.
DWORD WINAPI reporter_main(void*) {
    set_current_thread_name("CrashReporter");
    ::WaitForSingleObject(g_crash_event, INFINITE);
    const HANDLE file = g_file.load();
    {
        // The inner scope flushes the raw report to the file before the risky symbol step begins.
        Writer out(file);
        write_header(out);
        collect_stacks();
        write_raw_sections(out);
    }
    write_symbolized_sections(file);
    Writer(file).text(kEndLine);
    ::SetEvent(g_done_event);
    return 0;
}

// Writes the report for the calling thread's fault (its registers in `context`) and ends the
// process with `exit_code`.
[[noreturn]] void report_and_end(const char* kind, DWORD code, const char* name,
                                 const CONTEXT* context, UINT exit_code) {
    const DWORD self = ::GetCurrentThreadId();
    // A failed exchange puts the claiming thread's id here. If thread 40 holds the claim and
    // thread 52 faults, expected becomes 40 and 52 sleeps; if 40 faults again, expected equals
    // self and the process ends at once.
    DWORD expected = 0;
    // The reporter itself failing, or a second fault on the crashing thread: end at once.
    if (self != g_reporter_id && g_crashing_thread.compare_exchange_strong(expected, self)) {
        const HANDLE file = g_file.load();
        if (file != INVALID_HANDLE_VALUE && g_reporter != nullptr) {
            // Must be complete before the event is set, because the reporter reads it as soon as
            // it wakes.
            g_crash = Crash{kind, code, name, context, self};
            ::SetEvent(g_crash_event);
            if (::WaitForSingleObject(g_done_event, kReportTimeoutMs) != WAIT_OBJECT_0) {
                // Little stack is left after an overflow: no buffer here.
                ::SuspendThread(g_reporter);
                // The reporter did not finish in time, so the closing line is written from here,
                // straight from the constant and without its NUL.
                DWORD written = 0;
                ::WriteFile(file, kEndLine, sizeof kEndLine - 1, &written, nullptr);
            }
        }
    } else if (expected != 0 && expected != self && self != g_reporter_id) {
        ::Sleep(60'000);  // another thread is writing the report and will end the process
    }
    ::TerminateProcess(::GetCurrentProcess(), exit_code);
    ::ExitProcess(exit_code);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    // Never returns, so no filter result is needed. The exception code becomes the exit code.
    report_and_end("Ausnahme", code, exception_name(code), info->ContextRecord, code);
}

// abort() and std::terminate arrive as SIGABRT from the C runtime, not as an exception.
void on_abort(int) {
    // CONTEXT needs 16-byte alignment on x64, and static storage keeps this large record off the
    // aborting thread's stack.
    alignas(16) static CONTEXT context;
    ::RtlCaptureContext(&context);
    report_and_end("Signal", SIGABRT, "SIGABRT", &context, 3);
}

}  // namespace

Status install_crash_handler(const std::filesystem::path& log_file) {
    // Append access puts new reports after those already in the file, and OPEN_ALWAYS creates it
    // when missing.
    const HANDLE opened =
        ::CreateFileW(log_file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const std::u8string path = log_file.u8string();
        return make_error("crash_log", "Absturzprotokoll " + std::string(path.begin(), path.end()) +
                                           " kann nicht geöffnet werden");
    }
    // Installing again only switches the log file: the new handle is in place before the old one
    // is closed, and the reporter is kept.
    const HANDLE previous = g_file.exchange(opened);
    if (previous != INVALID_HANDLE_VALUE) ::CloseHandle(previous);
    if (g_reporter == nullptr) {
        // Manual-reset events stay set, so a crash signalled before the reporter has reached its
        // wait is not lost.
        g_crash_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_done_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // The 1 MiB stack is committed now, so the reporter need not ask for stack pages during a
        // crash. If creation fails, g_reporter stays null and a crash ends the process without a
        // report.
        g_reporter = ::CreateThread(nullptr, 1 << 20, reporter_main, nullptr, 0, &g_reporter_id);
    }
    // The installing thread (normally the main thread) keeps its reserve for a stack overflow.
    static AlternateSignalStack* main_reserve = new AlternateSignalStack();
    (void)main_reserve;
    ::SetUnhandledExceptionFilter(on_unhandled_exception);
    std::signal(SIGABRT, on_abort);
    return Ok{};
}

}  // namespace mq::platform

/*
 * Starts child processes and carries their output back over overlapped named pipes. Process::start
 * creates the pipes, starts the child suspended, puts it into a job and only then lets it run; the
 * handles live in Process::Impl. Output is read either by read_raw, one stream at a time, or by
 * read_some, which watches both streams, the deadline and optionally the exit. Both also watch the
 * wake event that close_pipes sets, so another thread can end a blocked read. start_detached
 * shares only the command line, environment and error helpers and keeps no handle.
 */
#include <fmt/format.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/process_internal.h"
#include "platform/utf8_path.h"

namespace mq::platform {
namespace {

using detail::Clock;
using detail::kReapAfterKill;
using detail::remaining_ms;
using detail::Wake;
using std::chrono::milliseconds;
// end_all gives this code to what it stops and killed_exit_code reports it, so both must keep
// using the one constant.
constexpr DWORD kKilledExitCode = 1;

std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Quoting as the C runtime splits a command line, so each argument arrives unchanged.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only in front of a quote. One backslash before a quote becomes 1
        // * 2 + 1 = 3: two stand for the backslash, the third escapes the quote. Before other
        // characters the run is written as counted.
        if (c == L'"') backslashes = backslashes * 2 + 1;
        line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // Doubled so that the closing quote is not escaped: an argument ending in one backslash ends
    // in two and then the quote.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring command_line(const std::vector<std::string>& args) {
    std::wstring line;
    for (const auto& arg : args) {
        if (!line.empty()) line += L' ';
        append_quoted(line, widen(arg));
    }
    return line;
}

// Each entry ends in a NUL and one more ends the block: "A=1", "B=2" become A=1\0B=2\0\0. An empty
// entry would end the block early. The text is UTF-16, so the process must be created with
// CREATE_UNICODE_ENVIRONMENT.
std::wstring environment_block(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const auto& entry : entries) {
        block += widen(entry);
        block += L'\0';
    }
    block += L'\0';
    return block;
}

DWORD priority_class(ProcessPriority priority) {
    switch (priority) {
        case ProcessPriority::low:
            return BELOW_NORMAL_PRIORITY_CLASS;
        case ProcessPriority::high:
            return ABOVE_NORMAL_PRIORITY_CLASS;
        case ProcessPriority::normal:
            break;
    }
    // No flag: CreateProcessW then chooses its default class.
    return 0;
}

// Nulling the handle makes a second call harmless, which start relies on when clean-up paths
// overlap with ~Impl.
void close_handle(HANDLE& h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    h = nullptr;
}

// Pipe and file calls report failure as INVALID_HANDLE_VALUE, event and job calls as null, so both
// are tested.
bool valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

std::string system_message(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to its own memory in buffer, hence the
    // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed for them.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer != nullptr) {
        const int len = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0,
                                              nullptr, nullptr);
        text.resize(static_cast<std::size_t>(len));
        ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), len, nullptr,
                              nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    }
    if (buffer != nullptr) ::LocalFree(buffer);
    return text.empty() ? fmt::format("error {}", code) : text;
}

// args must not be empty, as each message names args.front(); both start functions check that
// first. The code must be fetched before any clean-up call can overwrite it.
Error start_error(DWORD code, const std::vector<std::string>& args, const ProcessOptions& options) {
    const std::string cause = system_message(code);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return make_error("not_found", fmt::format("cannot start '{}': {}", args.front(), cause));
    }
    if (code == ERROR_DIRECTORY) {
        return make_error("bad_working_dir",
                          fmt::format("cannot start '{}' in folder '{}': {}", args.front(),
                                      platform::path_to_utf8(options.working_dir), cause));
    }
    return make_error("start_failed", fmt::format("cannot start '{}': {}", args.front(), cause));
}

// Anonymous pipes cannot be waited on with a time-out, so each output gets a one-instance named
// pipe: our end overlapped and not inherited, the child's end inheritable.
bool make_pipe(HANDLE& ours, HANDLE& theirs) {
    // The process id and the atomic counter keep names apart between processes and threads;
    // FIRST_PIPE_INSTANCE makes creation fail if the name is taken nevertheless.
    static std::atomic<unsigned> counter{0};
    const std::wstring name =
        widen(fmt::format("\\\\.\\pipe\\mediqor-{}-{}", ::GetCurrentProcessId(), counter++));
    ours = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr);
    if (!valid(ours)) return false;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Opening the name connects the pipe. If it fails, our end stays open and is closed by the
    // Impl that owns it.
    theirs = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    return valid(theirs);
}

// One overlapped read kept in flight per pipe while read_some watches both pipes.
struct PendingRead {
    HANDLE pipe = nullptr;
    // Windows writes to ov and buffer while a read is pending, so the object must neither move nor
    // go away before complete or cancel has run.
    OVERLAPPED ov{};
    std::array<char, 65536> buffer;
    bool started = false;
    // pending and done are never both true. done is final: the pipe has ended, failed or was never
    // there.
    bool pending = false;
    bool done = false;

    // Starts a read; bytes that arrive at once are returned (0: none yet, or the end).
    DWORD issue() {
        // Does nothing for a read in flight or an ended pipe, so read_some can call it for both
        // pipes in every round.
        if (done || pending) return 0;
        ::ResetEvent(ov.hEvent);
        DWORD got = 0;
        if (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &ov)) {
            return got;
        }
        if (::GetLastError() == ERROR_IO_PENDING) {
            pending = true;
        } else {
            // This includes the broken pipe reported once the last write end is closed, the normal
            // end of output.
            done = true;
        }
        return 0;
    }

    // Call only once the event is signalled, since it does not wait for the result. A failed read
    // marks the pipe as done.
    DWORD complete() {
        DWORD got = 0;
        pending = false;
        if (!::GetOverlappedResult(pipe, &ov, &got, FALSE)) {
            done = true;
            return 0;
        }
        return got;
    }

    // CancelIoEx only asks for the stop. The waiting GetOverlappedResult after it makes sure
    // Windows has finished with buffer and ov before they are freed; bytes that still arrive are
    // dropped.
    void cancel() {
        if (!pending) return;
        DWORD got = 0;
        ::CancelIoEx(pipe, &ov);
        ::GetOverlappedResult(pipe, &ov, &got, TRUE);
        pending = false;
        done = true;
    }
};

}  // namespace

// Nothing to do here: the end of this program closes its job handles, which ends the children held
// in those jobs.
void end_children_on_termination_signals() {}

struct Process::Impl {
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    DWORD pid = 0;
    std::array<HANDLE, 2> pipes{nullptr, nullptr};
    std::array<HANDLE, 2> read_events{nullptr, nullptr};
    // Manual reset, so once set it stays set and every later read sees it too.
    HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // set by close_pipes
    std::array<detail::StreamText, 2> text;
    std::array<PendingRead, 2> reads;  // read_some's

    ~Impl() {
        // Pending reads use the pipes and events, so they must be finished before those handles
        // are closed.
        for (auto& read : reads) read.cancel();
        for (HANDLE& h : pipes) close_handle(h);
        for (HANDLE& h : read_events) close_handle(h);
        close_handle(wake);
        close_handle(job);  // kills what still runs in it
        close_handle(process);
    }

    std::optional<int> wait_for(milliseconds timeout) {
        // A negative time-out becomes 0, which just polls.
        const auto ms = static_cast<DWORD>(std::max<long long>(0, timeout.count()));
        if (::WaitForSingleObject(process, ms) != WAIT_OBJECT_0) return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process, &code);
        return static_cast<int>(code);
    }

    // Ending the job also takes the processes the child started. Without a job only the child
    // itself is ended. Neither call waits for the end, so a caller that needs it must use
    // wait_for, as ~Process does.
    void end_all() {
        if (!valid(job) || !::TerminateJobObject(job, kKilledExitCode)) {
            ::TerminateProcess(process, kKilledExitCode);
        }
    }
};

namespace detail {

// Index 0 is the out stream and 1 the other one, in text as in pipes, read_events and reads.
StreamText& stream_text(Process::Impl& impl, ProcessStream stream) {
    return impl.text[stream == ProcessStream::out ? 0 : 1];
}

// Blocks until bytes arrive; 0 means the end of output, an error or close_pipes. It uses the same
// event as read_some, so the two must not read one stream at the same time.
std::size_t read_raw(Process::Impl& impl, ProcessStream stream, char* buffer, std::size_t size) {
    const int i = stream == ProcessStream::out ? 0 : 1;
    HANDLE pipe = impl.pipes[i];
    if (!valid(pipe)) return 0;
    for (;;) {
        // Checked before each read, so after close_pipes even bytes already waiting in the pipe
        // are not fetched.
        if (::WaitForSingleObject(impl.wake, 0) == WAIT_OBJECT_0) return 0;
        OVERLAPPED ov{};
        ov.hEvent = impl.read_events[i];
        ::ResetEvent(ov.hEvent);
        DWORD got = 0;
        if (!::ReadFile(pipe, buffer, static_cast<DWORD>(size), &got, &ov)) {
            if (::GetLastError() != ERROR_IO_PENDING) return 0;
            const std::array<HANDLE, 2> waits{ov.hEvent, impl.wake};
            // Any other result is the wake event or a failed wait. The read must then be cancelled
            // and waited out, because ov is on this stack frame and buffer belongs to the caller.
            if (::WaitForMultipleObjects(2, waits.data(), FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIoEx(pipe, &ov);
                ::GetOverlappedResult(pipe, &ov, &got, TRUE);
                return 0;
            }
            if (!::GetOverlappedResult(pipe, &ov, &got, FALSE)) return 0;
        }
        // A successful read of zero bytes is not the end of output, and returning 0 would look
        // like one, so it reads again.
        if (got > 0) return got;
    }
}

// Returns at the first event: bytes handed to sink, both pipes ended, wake, process exit or
// deadline. A read still pending stays in flight for the next call, which is why the reads live in
// Impl. The view given to sink is overwritten by later reads.
Wake read_some(Process::Impl& impl, Clock::time_point deadline, bool watch_exit,
               const RawSink& sink) {
    for (int i = 0; i < 2; ++i) {
        PendingRead& read = impl.reads[i];
        // Set up on the first call only; later calls must keep the state of reads in flight. A
        // pipe that was never created, as with merged stderr, counts as done from the start.
        if (read.started) continue;
        read.started = true;
        read.pipe = impl.pipes[i];
        read.ov.hEvent = impl.read_events[i];
        read.done = !valid(impl.pipes[i]);
    }
    for (;;) {
        if (::WaitForSingleObject(impl.wake, 0) == WAIT_OBJECT_0) return Wake::closed;
        bool got = false;
        for (int i = 0; i < 2; ++i) {
            const DWORD n = impl.reads[i].issue();
            if (n > 0) {
                sink(i, std::string_view(impl.reads[i].buffer.data(), n));
                got = true;
            }
        }
        // Both pipes get their turn before returning, so a busy one does not starve the other.
        if (got) return Wake::data;
        if (impl.reads[0].done && impl.reads[1].done) return Wake::ended;
        std::vector<HANDLE> waits;
        // Maps each pipe to its place in waits, -1 if it is not waited on. With only pipe 1
        // pending and watch_exit set, slot is {-1, 0}, wake_slot 1 and process_slot 2.
        std::array<int, 2> slot{-1, -1};
        for (int i = 0; i < 2; ++i) {
            if (!impl.reads[i].pending) continue;
            slot[i] = static_cast<int>(waits.size());
            waits.push_back(impl.reads[i].ov.hEvent);
        }
        const int wake_slot = static_cast<int>(waits.size());
        waits.push_back(impl.wake);
        const int process_slot = watch_exit ? static_cast<int>(waits.size()) : -1;
        if (watch_exit) waits.push_back(impl.process);
        const DWORD wait_ms = deadline == Clock::time_point::max()
                                  ? INFINITE
                                  : static_cast<DWORD>(remaining_ms(deadline));
        // If several handles are signalled, the lowest index is reported. With the pipes in front,
        // output that is ready is delivered before the exit is.
        const DWORD r = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(),
                                                 FALSE, wait_ms);
        if (r == WAIT_TIMEOUT) return Wake::deadline;
        // WAIT_FAILED lands here and ends the reading instead of repeating a wait that cannot
        // work.
        if (r >= WAIT_OBJECT_0 + waits.size()) return Wake::closed;
        const int hit = static_cast<int>(r - WAIT_OBJECT_0);
        if (hit == wake_slot) return Wake::closed;
        if (hit == process_slot) return Wake::exited;
        for (int i = 0; i < 2; ++i) {
            if (slot[i] != hit) continue;
            // With zero bytes the loop goes round again: issue starts a new read, or the pipe is
            // now done.
            const DWORD n = impl.reads[i].complete();
            if (n > 0) {
                sink(i, std::string_view(impl.reads[i].buffer.data(), n));
                return Wake::data;
            }
        }
    }
}

int killed_exit_code() {
    return static_cast<int>(kKilledExitCode);
}

}  // namespace detail

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Process::~Process() {
    // A child still running is ended and given up to kReapAfterKill to go; then impl_ closes the
    // handles.
    if (impl_ && valid(impl_->process) && !impl_->wait_for(milliseconds(0))) {
        impl_->end_all();
        impl_->wait_for(kReapAfterKill);
    }
}

Result<std::unique_ptr<Process>> Process::start(const std::vector<std::string>& args,
                                                const ProcessOptions& options) {
    if (args.empty() || args.front().empty()) {
        return make_error("start_failed", "no program given to start");
    }
    auto impl = std::make_unique<Impl>();
    std::array<HANDLE, 2> child_ends{nullptr, nullptr};
    auto close_child_ends = [&] {
        for (HANDLE& h : child_ends) close_handle(h);
    };
    // Merged output uses one pipe, and err_end below points to the same write end as stdout.
    const int pipe_count = options.merge_stderr ? 1 : 2;
    for (int i = 0; i < pipe_count; ++i) {
        impl->read_events[i] = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!make_pipe(impl->pipes[i], child_ends[i])) {
            // Saved first, since closing handles may change the last error.
            const DWORD err = ::GetLastError();
            close_child_ends();
            return start_error(err, args, options);
        }
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Reading from NUL gives end of file at once, so a child that reads its input does not hang.
    HANDLE null_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE err_end = options.merge_stderr ? child_ends[0] : child_ends[1];

    // Only these three handles reach the child, whatever other threads start meanwhile.
    std::array<HANDLE, 3> inherited{null_in, child_ends[0], err_end};
    // When merged, the third entry repeats the second and is left out. The attribute list refers
    // to the array itself, so inherited must live until the list is deleted.
    const DWORD inherited_count = options.merge_stderr ? 2 : 3;
    // The first call is meant to fail; it only reports the size needed.
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::vector<char> attr_storage(attr_size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                inherited_count * sizeof(HANDLE), nullptr, nullptr);

    STARTUPINFOEXW si{};
    // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT; otherwise the
    // attribute list would not be accepted.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = null_in;
    si.StartupInfo.hStdOutput = child_ends[0];
    si.StartupInfo.hStdError = err_end;
    si.lpAttributeList = attrs;

    // Suspended, so the child cannot start anything of its own before it is in the job.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                  priority_class(options.priority);
    if (options.no_console) flags |= CREATE_NO_WINDOW;
    // CreateProcessW may write to the command line, so it needs a buffer that can be changed.
    std::wstring cmd = command_line(args);
    std::wstring env = options.environment ? environment_block(*options.environment) : L"";
    std::wstring cwd = options.working_dir.wstring();
    PROCESS_INFORMATION pi{};
    const BOOL created =
        ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags,
                         options.environment ? env.data() : nullptr,
                         cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi);
    const DWORD create_error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    close_handle(null_in);
    // Our copies of the write ends must go, or the pipes would never report their end after the
    // child exits.
    close_child_ends();
    if (!created) return start_error(create_error, args, options);

    // A job takes along whatever the tool starts itself when it is ended, and everything when
    // this program ends (its handle closes with the program, however it ends).
    if (!options.leaves_programs_running) impl->job = ::CreateJobObjectW(nullptr, nullptr);
    if (valid(impl->job)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(impl->job, JobObjectExtendedLimitInformation, &limits,
                                  sizeof limits);
        // If the child cannot join, the job is dropped and end_all falls back to ending the
        // process alone.
        if (!::AssignProcessToJobObject(impl->job, pi.hProcess)) close_handle(impl->job);
    }
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
    impl->process = pi.hProcess;
    impl->pid = pi.dwProcessId;
    return std::unique_ptr<Process>(new Process(std::move(impl)));
}

// No pipes, no inherited handles and no job of its own: the caller gets just the process id, not
// something to wait on.
Result<int> Process::start_detached(const std::vector<std::string>& args,
                                    const ProcessOptions& options) {
    if (args.empty() || args.front().empty()) {
        return make_error("start_failed", "no program given to start");
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | priority_class(options.priority);
    if (options.no_console) flags |= CREATE_NO_WINDOW;
    std::wstring cmd = command_line(args);
    std::wstring env = options.environment ? environment_block(*options.environment) : L"";
    std::wstring cwd = options.working_dir.wstring();
    PROCESS_INFORMATION pi{};
    BOOL created = FALSE;
    DWORD create_error = 0;
    // Leave our job where allowed, so ending us does not end the detached process.
    for (DWORD extra : {static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB), static_cast<DWORD>(0)}) {
        created = ::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags | extra,
                                   options.environment ? env.data() : nullptr,
                                   cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
        create_error = ::GetLastError();
        // Access denied is the answer when our job forbids leaving it; the second round then
        // starts the process inside the job. Other errors would not change without the flag, so
        // they end the loop at once.
        if (created || create_error != ERROR_ACCESS_DENIED) break;
    }
    if (!created) return start_error(create_error, args, options);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return static_cast<int>(pi.dwProcessId);
}

int Process::pid() const {
    return static_cast<int>(impl_->pid);
}

std::optional<int> Process::wait_for(milliseconds timeout) {
    return impl_->wait_for(timeout);
}

std::optional<int> Process::exit_code() {
    return impl_->wait_for(milliseconds(0));
}

// Windows has no polite request for a console tool; both end it at once.
void Process::terminate() {
    impl_->end_all();
}

void Process::kill() {
    impl_->end_all();
}

// Only signals. The handles stay open until ~Impl, so a thread still inside a read never works on
// a closed one.
void Process::close_pipes() {
    ::SetEvent(impl_->wake);
}

}  // namespace mq::platform

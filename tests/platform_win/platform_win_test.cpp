// The Windows implementation of the platform layer, run under wine: child processes and what
// they start, the atomic writer, the instance lock, folders with non-ASCII names, thread names,
// thread dumps and the crash log. MQ_WIN_CHILD names the helper child (win_child.exe); this
// program is also its own crashing child (--crash-child).
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <thread>

#include "core/debug_logger.h"
#include "core/diagnostics_manager.h"
#include "core/folders.h"
#include "core/thread_registry.h"
#include "engine/check_input.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/crash_handler.h"
#include "platform/environment.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/stack_capture.h"
#include "platform/thread_start.h"
#include "platform/utf8_path.h"

namespace mq::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Without the variable the bare file name is used, so the system has to find the helper by its
// usual search.
std::string child() {
    const char* path = std::getenv("MQ_WIN_CHILD");
    return path != nullptr ? path : "win_child.exe";
}

// Removes what an earlier run left and creates the folder again. The name is fixed, so two tests
// must not use the same one, and two runs at the same time would disturb each other.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("mq_platform_win_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Binary mode keeps CR LF as it is in the file, so the comparisons see the exact bytes. A file
// that cannot be opened reads as empty text.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The two streams are collected apart from each other, and an exit code other than 0 is still a
// successful run: the result is an error only when the run itself fails.
TEST(WinProcess, RunCollectsBothStreamsAndTheExitCode) {
    auto run = Process::run({child(), "out", "3", "err", "bad thing", "exit", "7"}, {}, 20s);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_FALSE(run->timed_out);
    EXPECT_EQ(run->out, "line 0\nline 1\nline 2\n");
    EXPECT_EQ(run->err, "bad thing\n");
}

TEST(WinProcess, ExitCodesArriveUnchanged) {
    // 255 and 1000 show that the code is not cut to a byte; 1000 would otherwise arrive as 232.
    for (int code : {0, 1, 2, 3, 4, 255, 1000}) {
        auto run = Process::run({child(), "exit", std::to_string(code)}, {}, 20s);
        ASSERT_TRUE(run) << run.error().message;
        EXPECT_EQ(run->exit_code, code);
    }
}

TEST(WinProcess, AFinishedChildsRemainingOutputIsReadBeforeReturning) {
    // Much more than a pipe buffer, written just before the child ends.
    auto run = Process::run({child(), "burst", "3000000", "exit", "0"}, {}, 30s);
    ASSERT_TRUE(run) << run.error().message;
    // The exact size matters: a reader that stopped as soon as the child had ended would lose what
    // was still in the pipe.
    EXPECT_EQ(run->out.size(), 3000000u);
    EXPECT_EQ(run->exit_code, 0);
}

TEST(WinProcess, TimeOutKillsTheChildAndKeepsWhatCameBefore) {
    const auto begin = std::chrono::steady_clock::now();
    auto run = Process::run({child(), "out", "2", "sleep", "60000"}, {}, 800ms);
    ASSERT_TRUE(run) << run.error().message;
    // Running out of time is a flag on a successful result, not an error, so the caller can still
    // use the output.
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->out, "line 0\nline 1\n");
    // The child would sleep for 60 s, so an end within 20 s proves that it was killed and not
    // waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

TEST(WinProcess, KillEndsAWaitWithinItsBound) {
    auto started = Process::start({child(), "sleep", "60000"});
    ASSERT_TRUE(started) << started.error().message;
    auto& proc = *started;
    // An empty result means that the wait ran out while the child was still running; the exit code
    // is there only after the end.
    EXPECT_FALSE(proc->wait_for(200ms).has_value());
    EXPECT_TRUE(proc->running());
    proc->kill();
    EXPECT_TRUE(proc->wait_for(10s).has_value());
    EXPECT_FALSE(proc->running());
    // Closed once the child has ended and nothing more is read from it.
    proc->close_pipes();
}

TEST(WinProcess, AStopFromAnotherThreadEndsAStreamedRun) {
    std::stop_source stop;
    // Declared after the stop source it refers to, so it is destroyed, and thereby joined, before
    // the source goes away.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(500ms);
        stop.request_stop();
    });
    int lines = 0;
    const auto begin = std::chrono::steady_clock::now();
    // The child prints one line and sleeps. Neither its own end nor the limit of 60 s can come
    // within the 20 s checked below, so only the stop request can end the run.
    auto run = Process::stream({child(), "out", "1", "sleep", "60000"}, {},
                               {.out = [&](std::string_view) { ++lines; }, .err = {}}, 60s,
                               stop.get_token());
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_TRUE(run->stopped);
    EXPECT_EQ(lines, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
}

TEST(WinProcess, AMissingProgramIsAnErrorResult) {
    auto run = Process::run({"C:\\no\\such\\program.exe"}, {}, 10s);
    ASSERT_FALSE(run);
    // The failed start must be told apart by its code, without reading the message.
    EXPECT_EQ(run.error().code, "not_found");
}

TEST(WinAtomicFile, WritesAndReplacesWholly) {
    const fs::path folder = freshFolder("atomic");
    const fs::path target = folder / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "first"));
    EXPECT_EQ(readAll(target), "first");
    ASSERT_TRUE(write_file_atomically(target, "second, longer"));
    EXPECT_EQ(readAll(target), "second, longer");
    // One entry in the folder means that no temporary file stayed behind after two writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(WinAtomicFile, AFailureBeforeTheRenameKeepsTheOldFile) {
    const fs::path folder = freshFolder("atomic_fail");
    const fs::path target = folder / "settings.json";
    ASSERT_TRUE(write_file_atomically(target, "kept"));
    // The callback runs before the new file takes the old one's place. Its error becomes the
    // failure of the write, and the target keeps its content.
    const Status failed =
        write_file_atomically(target, "lost", [](const fs::path&, const fs::path&) {
            return Status(make_error("io", "forced failure before the rename"));
        });
    EXPECT_FALSE(failed);
    EXPECT_EQ(readAll(target), "kept");
}

TEST(WinInstanceLock, OneHolderPerNameUntilReleased) {
    const fs::path folder = freshFolder("lock");
    InstanceLock first;
    InstanceLock second;
    EXPECT_EQ(first.acquire("mediqor_test", folder), InstanceLock::Outcome::acquired);
    // The lock is refused to a second object in the same process too, so it does not merely tell
    // processes apart.
    EXPECT_EQ(second.acquire("mediqor_test", folder), InstanceLock::Outcome::held_elsewhere);
    InstanceLock other;
    // The name is part of the lock: another name in the same folder is free.
    EXPECT_EQ(other.acquire("mediqor_other", folder), InstanceLock::Outcome::acquired);
    first.release();
    // An object that was refused once can try again after the holder has let go.
    EXPECT_EQ(second.acquire("mediqor_test", folder), InstanceLock::Outcome::acquired);
}

// Copies the char8_t units one by one into a plain string; the bytes stay UTF-8 whatever the code
// page is.
std::string utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The way back from utf8(): the char8_t text tells the path that its input is UTF-8, and the path
// converts it to UTF-16.
std::wstring wide(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end())).wstring();
}

// Returns false if the process still runs after the given milliseconds. Only the right to wait is
// requested. A process that cannot be opened counts as ended, so a check that one is still running
// needs this to return false.
bool endsWithin(DWORD pid, DWORD ms) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;  // gone already
    const bool ended = ::WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

TEST(WinProcess, AGrandchildEndsWithTheChildWhenItIsKilledOrDropped) {
    // The two ways a child can lose its owner: an explicit kill, and destroying the object while
    // the child runs. Windows does not end a grandchild together with its parent by itself, so
    // both ways have to take care of it.
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped while running" : "killed");
        auto started = Process::start({child(), "spawn", "-", "sleep", "60000"});
        ASSERT_TRUE(started) << started.error().message;
        std::unique_ptr<Process> proc = std::move(*started);
        // The helper reports the grandchild's id on its first output line, for example "pid 1234";
        // the number starts after the four characters of the prefix.
        const std::optional<std::string> line = proc->read_line(ProcessStream::out);
        ASSERT_TRUE(line.has_value());
        ASSERT_EQ(line->rfind("pid ", 0), 0u) << *line;
        const auto grandchild = static_cast<DWORD>(std::stoul(line->substr(4)));
        // Held open before the end, so the id cannot be reused meanwhile.
        HANDLE held = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild);
        ASSERT_NE(held, nullptr);
        // Without this check the test would also pass if the grandchild had ended early for some
        // other reason.
        EXPECT_FALSE(endsWithin(grandchild, 200)) << "the grandchild runs";
        if (drop) {
            // Destroys the object with the child still running; there is nothing left to wait on,
            // so only the held handle can show the end.
            proc.reset();
        } else {
            proc->kill();
            EXPECT_TRUE(proc->wait_for(10s).has_value());
        }
        // The end may come a little after the kill, hence a wait of up to 10 s instead of a single
        // look.
        EXPECT_EQ(::WaitForSingleObject(held, 10'000), WAIT_OBJECT_0) << "the grandchild ended";
        ::CloseHandle(held);
    }
}

// The user data folder below a name with characters outside every code page: the variable
// that names it, creating it, writing atomically, reading back, the instance lock, a child
// started in it with a value of the same kind, and the file the child writes there.
TEST(WinFolders, AUserDataFolderWithANonAsciiNameWorksEndToEnd) {
    const std::string unicode = "Ünïcødé 测试";
    const fs::path base =
        freshFolder("env") / fs::path(std::u8string(unicode.begin(), unicode.end()));
    // The wide function is used so that the value reaches the environment without passing through
    // a code page.
    ASSERT_EQ(::_wputenv_s(L"LOCALAPPDATA", base.c_str()), 0);
    const std::optional<std::string> named = process_environment().get("LOCALAPPDATA");
    ASSERT_TRUE(named.has_value());
    EXPECT_EQ(*named, utf8(base));

    const fs::path data = fs::path(std::u8string(named->begin(), named->end())) / "Mediqor";
    ASSERT_TRUE(fs::create_directories(data));
    const std::string content = "{\"name\": \"" + unicode + "\"}";
    ASSERT_TRUE(write_file_atomically(data / "settings.json", content));
    EXPECT_EQ(readAll(data / "settings.json"), content);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire("mediqor_" + unicode, data), InstanceLock::Outcome::acquired);

    std::vector<std::string> environment;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        // The block is a row of null-terminated entries closed by an empty one. With A=1 and BC=2
        // the pointer moves by 3 + 1 and then by 4 + 1 characters and stands on the closing null.
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            environment.push_back(utf8(fs::path(entry)));
        }
        ::FreeEnvironmentStringsW(block);
    }
    // Added to a copy of this process's entries, so the child's list also holds the usual
    // variables.
    environment.push_back("MQ_TEST_VALUE=Wert " + unicode);
    ProcessOptions options;
    options.working_dir = data;
    options.environment = environment;
    auto run = Process::run(
        {child(), "cwd", "-", "env", "MQ_TEST_VALUE", "write", "von_kind_" + unicode + ".txt"},
        options, 20s);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exit_code, 0) << run->err;
    // The helper prints its working folder first and the variable's value second, so the first
    // newline separates the two answers.
    const auto newline = run->out.find('\n');
    ASSERT_NE(newline, std::string::npos) << run->out;
    const std::string cwd = run->out.substr(0, newline);
    // Compares the folders themselves, because the same folder can be spelled in different ways.
    EXPECT_TRUE(fs::equivalent(fs::path(std::u8string(cwd.begin(), cwd.end())), data)) << cwd;
    EXPECT_EQ(run->out.substr(newline + 1), "Wert " + unicode + "\n");
    // The helper got a bare file name, so finding the file here also proves that it ran in the
    // requested folder.
    EXPECT_EQ(readAll(data / fs::path(wide("von_kind_" + unicode + ".txt"))), "written");

    // A start that fails there names the folder readably.
    options.working_dir = data / "fehlt";
    auto failed = Process::run({child(), "exit", "0"}, options, 20s);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message.find(unicode), std::string::npos) << failed.error().message;
    // The log's folder does not exist, so the installation fails here and leaves an error whose
    // message can be checked.
    const Status crash_log = install_crash_handler(data / "fehlt" / "faulthandler.log");
    ASSERT_FALSE(crash_log);
    EXPECT_NE(crash_log.error().message.find(unicode), std::string::npos);
}

// The manifest embedded in the program makes UTF-8 its code page; a path given as UTF-8 text
// names the file with exactly those characters. mingw's standard library widens the bytes of a
// narrow path one by one whatever the code page, so only the runtime of Microsoft's compiler
// takes the narrow text itself as UTF-8; the conversion through char8_t holds everywhere.
TEST(WinUtf8, TheCodePageIsUtf8AndAUtf8PathNamesTheFileExactly) {
    // 65001 is the number Windows gives to UTF-8.
    EXPECT_EQ(::GetACP(), 65001u);
    const fs::path folder = freshFolder("utf8");
    const std::string name = "Ünïcødé 测试/x.txt";
    // Written with escapes, so the expected characters do not depend on how the compiler reads
    // this source. The separator is a backslash because both comparisons convert the path to the
    // preferred form first.
    const std::wstring expected = L"\u00dcn\u00efc\u00f8d\u00e9 \u6d4b\u8bd5\\x.txt";
#ifdef _MSC_VER
    EXPECT_EQ(fs::path(name).make_preferred().wstring(), expected);
#endif
    const fs::path relative = path_from_utf8(name);
    // Converts a copy, because make_preferred changes the path in place and the next check needs
    // the forward slash as it was given.
    EXPECT_EQ(fs::path(relative).make_preferred().wstring(), expected);
    EXPECT_EQ(path_to_utf8(relative), name);

    ASSERT_TRUE(fs::create_directories((folder / relative).parent_path()));
    ASSERT_TRUE(write_file_atomically(folder / relative, "inhalt"));
    // Looks up the folder first and then the file in it. The search returns only the last
    // component as stored on disk, so it is compared with the file name of the searched part.
    for (const std::wstring& part :
         {std::wstring(L"\u00dcn\u00efc\u00f8d\u00e9 \u6d4b\u8bd5"), expected}) {
        WIN32_FIND_DATAW found{};
        HANDLE search = ::FindFirstFileW((folder.wstring() + L"\\" + part).c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        ::FindClose(search);
        EXPECT_EQ(std::wstring(found.cFileName), fs::path(part).filename().wstring());
    }
    // Narrow Windows functions read UTF-8 now: the file is found by its UTF-8 name.
    const std::string narrow_name = path_to_utf8(folder / relative);
    // Uses the narrow variant on purpose: it finds the file only if the process's code page is
    // UTF-8.
    EXPECT_NE(::GetFileAttributesA(narrow_name.c_str()), INVALID_FILE_ATTRIBUTES);
}

// The Start action's file test on names with other letters: the file is found through its UTF-8
// name, a folder is named a folder, and the non-blocking reader reads it and tells a file
// renamed over it by its identity.
TEST(WinUtf8, TheChecksFileTestAndTheReaderFindAFileWithOtherLetters) {
    const fs::path folder = freshFolder("check_input");
    const std::string file = path_to_utf8(folder) + "\\Größe 中文.txt";
    {
        // The file is created under a wide name with escapes, independent of the UTF-8 conversion
        // being tested. The block closes the stream, so the content is written before the first
        // check.
        std::ofstream out(fs::path(folder.wstring() + L"\\Gr\u00f6\u00dfe \u4e2d\u6587.txt"),
                          std::ios::binary);
        out << "inhalt";
    }
    // No value means that there is no problem; the other two checks expect the key of a message.
    EXPECT_EQ(engine::local_input_file_problem(file), std::nullopt);
    EXPECT_EQ(engine::local_input_file_problem(path_to_utf8(folder)), "title_path_is_folder");
    EXPECT_EQ(engine::local_input_file_problem(path_to_utf8(folder) + "\\Größe fehlt.txt"),
              "title_file_not_found");

    auto opened = ReadableFile::open(path_from_utf8(file));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    // Asking for more than the file holds gives the 6 bytes there are. An offset of 2 and a length
    // of 3 take "hal" out of "inhalt".
    EXPECT_EQ(*opened->read_at(0, 100), "inhalt");
    EXPECT_EQ(*opened->read_at(2, 3), "hal");
    EXPECT_EQ(opened->size(), 6u);
    const FileIdentity before = opened->identity();
    // The identity must survive the way through text, so that it can be kept as text and compared
    // later.
    EXPECT_EQ(identity_from_text(identity_text(before)), before);
    EXPECT_EQ(read_file_head(path_from_utf8(file), 3).value_or(""), "inh");
    EXPECT_EQ(ReadableFile::open(folder).error().code, READ_NOT_REGULAR);

    // The second file has the same content and size, so a different identity cannot come from
    // either. Both files exist at the same time, which rules out a reused file number.
    const fs::path other = folder / path_from_utf8("andere.txt");
    ASSERT_TRUE(write_file_atomically(other, "inhalt"));
    opened = ReadableFile::open(other);
    ASSERT_TRUE(opened.ok());
    EXPECT_NE(opened->identity(), before);
}

using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Looks the function up at run time, so the program also starts on a system that lacks it; the
// result is then null. The cast by way of void* avoids the compiler's warning about unlike
// function types.
GetDescription get_thread_description() {
    for (const wchar_t* dll : {L"kernelbase.dll", L"kernel32.dll"}) {
        if (HMODULE module = ::GetModuleHandleW(dll)) {
            if (FARPROC found = ::GetProcAddress(module, "GetThreadDescription")) {
                return reinterpret_cast<GetDescription>(reinterpret_cast<void*>(found));
            }
        }
    }
    return nullptr;
}

TEST(WinThreadNames, AStartedThreadCarriesItsFullNameInTheTableAndTheSystem) {
    const std::string name = "PrüfWorker mit einem Namen länger als 15 Bytes 测";
    std::string recorded;
    std::wstring described;
    ThreadId id = 0;
    const GetDescription get = get_thread_description();
    // The thread reads its own name while it still runs, because the table forgets it at the end.
    // The join makes the three variables ready to read for the checks below.
    start_thread(name, [&] {
        id = current_thread_id();
        recorded = thread_name(id);
        PWSTR text = nullptr;
        if (get != nullptr && SUCCEEDED(get(::GetCurrentThread(), &text)) && text != nullptr) {
            described = text;
            ::LocalFree(text);
        }
    }).join();
    EXPECT_EQ(recorded, name);
    EXPECT_EQ(thread_name(id), "") << "the name is forgotten when the thread ends";
    EXPECT_TRUE(is_main_thread());
    EXPECT_EQ(thread_name(current_thread_id()), "MainThread");
    // Skips only the last check. The name table does not depend on the system function, so its
    // checks stand before this line.
    if (get == nullptr) GTEST_SKIP() << "this system has no thread descriptions";
    // The system must hold the full name, with no cut at 15 bytes as on Linux.
    EXPECT_EQ(described, wide(name));
}

// Handshake with the waiting worker: it sets the first flag once it is inside the known function
// and leaves when the second becomes true. The flags are shared by the whole program, so a test
// sets them back before it starts a worker.
std::atomic<bool> g_worker_waiting{false};
std::atomic<bool> g_worker_release{false};

// Not inlined, so that the function has a stack frame of its own and its name can be found in a
// dump.
[[gnu::noinline]] void wait_in_known_function() {
    g_worker_waiting = true;
    while (!g_worker_release) ::Sleep(5);
}

// The volatile pointer keeps the compiler from seeing the null value and dropping the write, so
// the access really happens and raises the exception.
[[gnu::noinline]] void crash_on_null_pointer() {
    volatile int* volatile target = nullptr;
    *target = 42;
}

// Names resolve where the debug help library reads the compiler's debug information (it does
// under wine; Windows' own reads PDB only): then functions are asserted, else module frames.
bool symbols_resolve() {
    // Looks for this function in its own stack. It is certainly running, so a missing name means
    // that names cannot be resolved here.
    const std::vector<StackFrame> own = symbolize(capture_current_addresses());
    for (const StackFrame& frame : own) {
        if (frame.function.find("symbols_resolve") != std::string::npos) return true;
    }
    return false;
}

TEST(WinStackCapture, ADumpNamesEveryThreadAndShowsItsStack) {
    g_worker_waiting = false;
    g_worker_release = false;
    std::thread worker = start_thread("BlockedWorker-mit langem Namen", wait_in_known_function);
    std::thread unnamed([] {
        while (!g_worker_release) ::Sleep(5);
    });
    // The dump must not be taken before the worker is in its function, or the expected frame would
    // be missing. The wait is bounded, so a worker that never starts gives a failed check and not
    // a hang.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!g_worker_waiting && std::chrono::steady_clock::now() < deadline) ::Sleep(1);
    const std::vector<ThreadStack> stacks = capture_all_thread_stacks();
    // Both threads are let go and joined before the checks, so that no failing check can leave a
    // joinable thread behind.
    g_worker_release = true;
    worker.join();
    unnamed.join();

    const bool named_functions = symbols_resolve();
    const std::string exe = utf8(executable_path().filename());
    int seen = 0;
    for (const ThreadStack& stack : stacks) {
        // The error is kept for each thread, so one that could not be read does not hide the
        // others.
        EXPECT_EQ(stack.error, "") << stack.id;
        std::string text = format_frames(stack.frames);
        if (stack.name == "BlockedWorker-mit langem Namen") {
            ++seen;
            // Without function names the frame must at least name this program and an address.
            EXPECT_NE(text.find(named_functions ? "wait_in_known_function" : exe + "\", in 0x"),
                      std::string::npos)
                << text;
        } else if (stack.id == current_thread_id()) {
            ++seen;
            EXPECT_EQ(stack.name, "MainThread");
            if (named_functions) {
                EXPECT_NE(text.find("ADumpNamesEveryThreadAndShowsItsStack"), std::string::npos)
                    << text;
                EXPECT_NE(text.find("platform_win_test.cpp\", line "), std::string::npos) << text;
            }
        }
        EXPECT_FALSE(stack.frames.empty()) << stack.id << " " << stack.name;
    }
    // The worker and the calling thread must each appear exactly once.
    EXPECT_EQ(seen, 2);
    // The worker, the unnamed thread and this one make three; the system may run more, so this is
    // a lower bound.
    EXPECT_GE(stacks.size(), 3u);
}

// Runs this program as a crashing child and returns its crash log.
std::string crashLogOf(const std::string& mode, int* exit_code) {
    // The mode is part of the folder name, so the cases do not share a log.
    const fs::path folder = freshFolder("crash_" + mode);
    const fs::path log = folder / "faulthandler.log";
    {
        // Content from before the crash, so that the caller can see whether the log is extended or
        // overwritten.
        std::ofstream earlier(log, std::ios::binary);
        earlier << "earlier content\n";
    }
    // The child is this same program; main reads the log path and the mode as its second and third
    // argument.
    auto run = Process::run({utf8(executable_path()), "--crash-child", utf8(log), mode}, {}, 60s);
    EXPECT_TRUE(run) << run.error().message;
    // A function that returns a value cannot use the ASSERT macros, so it leaves by hand. The
    // caller then gets empty text and its exit code stays as it was.
    if (!run) return {};
    EXPECT_FALSE(run->timed_out);
    *exit_code = run->exit_code;
    return readAll(log);
}

// Each way to crash: the child's exit code, the report's header and the function it died in.
struct CrashCase {
    std::string mode;
    // Unsigned like the system's exception codes: 0xc0000005 read as an int is -1073741819, so the
    // test converts the child's code before comparing.
    DWORD exit_code;
    std::string header;
    std::string function;
};

TEST(WinCrashHandler, AForcedCrashLeavesTheStacksOfAllThreads) {
    const CrashCase cases[] = {
        {"access", EXCEPTION_ACCESS_VIOLATION,
         "=== Absturz: Ausnahme 0xc0000005 (EXCEPTION_ACCESS_VIOLATION) | Zeitpunkt: ",
         "crash_on_null_pointer"},
        {"abort", 3, "=== Absturz: Signal 22 (SIGABRT) | Zeitpunkt: ", "abort_in_known_function"},
    };
    // Asked once in the parent; the child is the same program, so the answer is used for its log
    // too.
    const bool named_functions = symbols_resolve();
    const std::string exe = utf8(executable_path().filename());
    for (const CrashCase& c : cases) {
        SCOPED_TRACE(c.mode);
        int exit_code = 0;
        const std::string text = crashLogOf(c.mode, &exit_code);
        EXPECT_EQ(static_cast<DWORD>(exit_code), c.exit_code);
        EXPECT_EQ(text.rfind("earlier content\n", 0), 0u) << "the log is appended to";
        EXPECT_NE(text.find(c.header), std::string::npos) << text;
        const auto crashed = text.find("--- Thread MainThread | ident=");
        ASSERT_NE(crashed, std::string::npos) << text;
        // Cuts out the one header line, so that the mark of the crashed thread is looked for on
        // the main thread and not somewhere else in the log.
        const std::string crashed_line = text.substr(crashed, text.find('\n', crashed) - crashed);
        EXPECT_TRUE(crashed_line.ends_with(" (abgestürzt) ---")) << crashed_line;
        EXPECT_NE(text.find("--- Thread BlockedWorker-mit langem Namen | ident="),
                  std::string::npos)
            << text;
        // Raw frames name the module and the offset.
        EXPECT_NE(text.find(exe + "+0x"), std::string::npos) << text;
        // The log holds the raw frames first and the resolved ones after this heading. The
        // searches below start here, so that a match in the raw part cannot satisfy them.
        const auto symbolized = text.find("Stacks mit Quelltextstellen:");
        ASSERT_NE(symbolized, std::string::npos) << text;
        const auto worker_header =
            text.find("--- Thread BlockedWorker-mit langem Namen", symbolized);
        ASSERT_NE(worker_header, std::string::npos) << text;
        if (named_functions) {
            const auto crash_frame = text.find(c.function, symbolized);
            EXPECT_NE(crash_frame, std::string::npos) << text;
            EXPECT_NE(text.find("platform_win_test.cpp\", line "), std::string::npos) << text;
            // Searched from the worker's header on, because the function must appear in or after
            // that section.
            EXPECT_NE(text.find("wait_in_known_function", worker_header), std::string::npos)
                << text;
        } else {
            EXPECT_NE(text.find(exe + "\", in 0x", symbolized), std::string::npos) << text;
        }
        // The closing line shows that the report was written to its end and did not break off in
        // the middle.
        EXPECT_NE(text.find("=== Ende des Absturzberichts ==="), std::string::npos) << text;
    }
}

// A function of its own, not inlined, so that the dump can name the place of the abort.
[[gnu::noinline]] void abort_in_known_function() {
    std::abort();
}

// This process's environment as "NAME=value" entries, UTF-8, with `name` set to `value`.
std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
            const std::string text = utf8(fs::path(entry));
            // The equals sign belongs to the comparison: LOCALAPPDATA= drops that variable but
            // keeps one whose name is merely longer. With the old entry left out, the name appears
            // once in the list.
            if (text.rfind(name + "=", 0) != 0) entries.push_back(text);
        }
        ::FreeEnvironmentStringsW(block);
    }
    entries.push_back(name + "=" + value);
    return entries;
}

// With an error code a missing folder gives an empty list and no exception, so the caller's check
// on the size reports it. The order of the files is not fixed.
std::vector<fs::path> filesIn(const fs::path& folder, const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (utf8(entry.path().filename()).rfind(prefix, 0) == 0) found.push_back(entry.path());
    }
    return found;
}

// The way a user meets it: the debug runtime's diagnostics in a user data folder with a
// non-ASCII name, and an exception that leaves the main thread. The exceptions log, both dumps
// and the crash log must all arrive there.
TEST(WinDiagnostics, AnExceptionLeavingTheMainThreadIsWrittenToTheUserDataFolder) {
    const std::string unicode = "Ünïcødé 测试";
    const fs::path local =
        freshFolder("diagnostics") / fs::path(std::u8string(unicode.begin(), unicode.end()));
    ASSERT_TRUE(fs::create_directories(local));
    ProcessOptions options;
    // Given to the child only, so this process keeps its own folder.
    options.environment = environmentWith("LOCALAPPDATA", utf8(local));
    // The dash fills the place of the log path, which this mode does not read; its logs go below
    // the user data folder.
    auto run =
        Process::run({utf8(executable_path()), "--crash-child", "-", "diagnostics"}, options, 60s);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_FALSE(run->timed_out);
    // The uncaught exception ends in std::terminate and that in abort, hence the same exit code as
    // in the abort case above.
    EXPECT_EQ(run->exit_code, 3) << run->err;

    const fs::path logs = local / "Mediqor" / "logs";
    EXPECT_NE(
        readAll(logs / "runtime.log").find("Globale Exception-Hooks und faulthandler aktiviert"),
        std::string::npos);
    const std::string exceptions = readAll(logs / "exceptions.log");
    EXPECT_NE(exceptions.find("Unbehandelte Exception im Hauptthread"), std::string::npos)
        << exceptions;
    EXPECT_NE(exceptions.find("Testfehler aus dem Hauptthread"), std::string::npos) << exceptions;
    // The two prefixes part after "thread_dump_", so neither search finds the other's file and
    // each count stands for one kind of dump.
    const auto emergency =
        filesIn(logs / "hangs", "thread_dump_emergency_unhandled_main_exception_");
    const auto full = filesIn(logs / "hangs", "thread_dump_unhandled_main_exception_");
    ASSERT_EQ(emergency.size(), 1u);
    ASSERT_EQ(full.size(), 1u);
    for (const fs::path& dump : {emergency.front(), full.front()}) {
        const std::string text = readAll(dump);
        EXPECT_NE(text.find("--- Thread MainThread | ident="), std::string::npos) << text;
        EXPECT_NE(text.find("--- Thread BlockedWorker-mit langem Namen | ident="),
                  std::string::npos)
            << text;
        if (symbols_resolve()) {
            EXPECT_NE(text.find("wait_in_known_function"), std::string::npos) << text;
        }
    }
    // The exception arrives here as the abort signal, so the crash log must also exist next to the
    // exceptions log.
    const std::string crash = readAll(logs / "faulthandler.log");
    EXPECT_NE(crash.find("=== Absturz: Signal 22 (SIGABRT) | Zeitpunkt: "), std::string::npos)
        << crash;
    EXPECT_NE(crash.find("=== Ende des Absturzberichts ==="), std::string::npos) << crash;
}

// Neither crashChild nor main catches this, so it leaves the main thread.
[[gnu::noinline]] void throw_from_the_main_thread() {
    throw std::runtime_error("Testfehler aus dem Hauptthread");
}

// The crashing child: installs the crash handler, starts a named worker that waits in a known
// function, then crashes in the chosen way.
int crashChild(const fs::path& log, const std::wstring& mode) {
    // Declared outside the branch so that they are still alive at the crash. The order matters
    // too: the later objects refer to the earlier ones and are destroyed first.
    std::unique_ptr<core::DebugLogger> logger;
    std::unique_ptr<core::ThreadRegistry> registry;
    std::unique_ptr<core::DiagnosticsManager> diagnostics;
    if (mode == L"diagnostics") {
        // The folder follows from the LOCALAPPDATA value that the parent put into this child's
        // environment.
        logger = std::make_unique<core::DebugLogger>(core::get_user_data_dir());
        registry = std::make_unique<core::ThreadRegistry>(*logger);
        diagnostics = std::make_unique<core::DiagnosticsManager>(*logger, *registry);
        diagnostics->install_global_exception_hooks();
    } else if (!install_crash_handler(log)) {
        // 70 and 71 match no expected exit code, so the parent can tell a failed installation and
        // a crash that did not happen from a real one.
        return 70;
    }
    g_worker_waiting = false;
    // Nobody releases this worker, so a join would never return; it is detached and ends with the
    // process.
    start_thread("BlockedWorker-mit langem Namen", wait_in_known_function).detach();
    while (!g_worker_waiting) ::Sleep(1);
    // Any mode other than these two names crashes through the null pointer.
    if (mode == L"diagnostics") {
        throw_from_the_main_thread();
    } else if (mode == L"abort") {
        abort_in_known_function();
    } else {
        crash_on_null_pointer();
    }
    return 71;
}

}  // namespace
}  // namespace mq::platform

// The child mode is handled before the test framework starts, so the child runs no tests and its
// crash is not caught by the framework. The arguments are taken as wide text, which keeps a log
// path with other letters intact. The mode needs the program name and three arguments; with fewer,
// the tests run.
int main(int argc, char** argv) {
    int wide_count = 0;
    wchar_t** wide_args = ::CommandLineToArgvW(::GetCommandLineW(), &wide_count);
    if (wide_args != nullptr && wide_count >= 4 && std::wstring(wide_args[1]) == L"--crash-child") {
        return mq::platform::crashChild(wide_args[2], wide_args[3]);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

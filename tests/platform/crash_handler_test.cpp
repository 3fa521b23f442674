/*
 * Checks the crash report by letting a forked child crash for real and reading the log it leaves
 * behind. The child installs the handler, parks a second thread in a known function and then
 * writes to a protected page. The parent waits for it and looks for both threads and their
 * functions in the report. Because the handler is installed in the child, the test process keeps
 * its own signal handling.
 */
#include "platform/crash_handler.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/thread_start.h"
#include "support/child_process.h"

namespace fs = std::filesystem;
using namespace mq::platform;

namespace {

// Set by the worker once it is inside the known function. The child's main thread waits for it, as
// otherwise the crash could come before that function is on the worker's stack.
std::atomic<bool> g_worker_waiting{false};

// Inlining would merge the function into its caller, and the report could lack the name that the
// test searches for.
[[gnu::noinline]] void wait_in_known_function() {
    g_worker_waiting = true;
    // pause returns after a handled signal, so the loop keeps the thread here even if the handler
    // signals it to collect its stack.
    for (;;) pause();
}

// A page without access: a real fault that the sanitizers do not report before it happens.
[[gnu::noinline]] void crash_on_protected_page() {
    // The page is mapped without any rights, so the first write raises SIGSEGV. volatile keeps the
    // compiler from dropping a write that nobody reads.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 42;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

TEST(CrashHandler, ChildThatSegfaultsLeavesTheStacksOfAllThreads) {
    // A folder of its own: the same test may run at once from other build trees.
    std::string pattern = (fs::temp_directory_path() / "mq_crash_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real folder name only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path log = dir / "faulthandler.log";
    {
        std::ofstream earlier(log);
        earlier << "earlier content\n";
    }

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit leaves at once, so the child does not run the parent's exit handlers or continue
        // with other tests. Codes 3 and 4 tell a failed installation from a write that did not
        // crash.
        if (!install_crash_handler(log)) _exit(3);
        // The name is longer than the 15 characters Linux keeps for a thread, so the report must
        // get it from elsewhere. The thread is detached because its function does not return.
        start_thread("BlockedWorker-mit langem Namen", wait_in_known_function).detach();
        while (!g_worker_waiting) usleep(1000);
        crash_on_protected_page();
        _exit(4);
    }
    const auto ended = mq::test::wait_for_child(child, std::chrono::seconds(60));
    ASSERT_TRUE(ended) << "the child did not end within a minute";
    const int status = *ended;
    // The child must die from the signal itself: a handler that ended it with a plain exit would
    // hide the crash from the parent.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::string text = read_file(log);
    EXPECT_EQ(text.rfind("earlier content\n", 0), 0u) << "the log is appended to";
    EXPECT_NE(text.find("=== Absturz: Signal 11 (SIGSEGV)"), std::string::npos) << text;
    // On Linux the id of the main thread equals the process id, so the value from fork is the
    // expected ident.
    EXPECT_NE(
        text.find("--- Thread MainThread | ident=" + std::to_string(child) + " (abgestürzt) ---"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("--- Thread BlockedWorker-mit langem Namen | ident="), std::string::npos)
        << text;
    // Raw frames name the module, the symbolised part the functions, each in its thread.
    EXPECT_NE(text.find("mq_platform_tests+0x"), std::string::npos) << text;
    // The later searches start from here, so that a match in the raw part above cannot satisfy
    // them.
    const auto symbolized = text.find("Stacks mit Quelltextstellen:");
    ASSERT_NE(symbolized, std::string::npos) << text;
    const auto crashed = text.find("crash_on_protected_page", symbolized);
    const auto worker_header = text.find("--- Thread BlockedWorker-mit langem Namen", symbolized);
    const auto waiting = text.find("wait_in_known_function", symbolized);
    EXPECT_NE(crashed, std::string::npos) << text;
    EXPECT_NE(worker_header, std::string::npos) << text;
    EXPECT_NE(waiting, std::string::npos) << text;
    // The function has to come after the worker's header, which ties the frame to that thread.
    EXPECT_LT(worker_header, waiting);
    EXPECT_NE(text.find("crash_handler_test.cpp"), std::string::npos) << text;
    EXPECT_NE(text.find("=== Ende des Absturzberichts ==="), std::string::npos) << text;
    fs::remove_all(dir);
}

TEST(CrashHandler, UnwritableLogIsReported) {
    // The parent folder does not exist, so the log cannot be opened. The error must name the path,
    // so that the message is of use to its reader.
    mq::Status status = install_crash_handler("/nonexistent-folder/faulthandler.log");
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find("/nonexistent-folder/faulthandler.log"),
              std::string::npos);
}

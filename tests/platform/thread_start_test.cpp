/*
 * Checks that a started thread can be found by its full name while it runs, and that an exception
 * leaving it reaches a handler instead of ending the program. The name test holds the thread alive
 * with two promises: one reports its id, the other lets it go once the lookups are done.
 */
#include "platform/thread_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>

using namespace mq::platform;

namespace {
std::string os_thread_name(ThreadId id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}
}  // namespace

TEST(ThreadStart, RecordsTheFullNameWhileTheThreadRuns) {
    const std::string name = "SourceMonitor-Vorprüfung Stufe 2";
    std::promise<ThreadId> started;
    std::promise<void> release;
    std::thread thread = start_thread(name, [&] {
        started.set_value(current_thread_id());
        // Keeps the thread alive during the lookups; the bound ends it even if the release never
        // comes.
        release.get_future().wait_for(std::chrono::seconds(60));
    });
    auto started_id = started.get_future();
    if (started_id.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Destroying a joinable thread ends the program, so it is released and joined before the
        // test returns.
        release.set_value();
        thread.join();
        FAIL() << "the thread did not start within 10 s";
    }
    const ThreadId id = started_id.get();
    EXPECT_EQ(thread_name(id), name);
    char small[8];
    // A buffer of 8 has room for 7 bytes and the closing null, and the result counts only the 7.
    EXPECT_EQ(thread_name_into(id, small, sizeof small), 7u);
    EXPECT_STREQ(small, "SourceM");
    // The kernel keeps 15 bytes; the cut must not split a character.
    EXPECT_EQ(os_thread_name(id), "SourceMonitor-V");
    release.set_value();
    thread.join();
    EXPECT_EQ(thread_name(id), "");
}

TEST(ThreadStart, UnknownThreadsHaveNoNameAndTheFirstThreadIsMainThread) {
    EXPECT_EQ(thread_name(1234567), "");
    std::string main_name;
    // On Linux the first thread's id equals the process id. Asking from a second thread shows that
    // the id decides, not the caller.
    std::thread plain([&] { main_name = thread_name(static_cast<ThreadId>(getpid())); });
    plain.join();
    EXPECT_EQ(main_name, "MainThread");
}

TEST(ThreadStart, AnEscapingExceptionGoesToTheHandlerAndTheThreadEndsNormally) {
    std::string seen_name, seen_text;
    set_thread_exception_handler([&](const std::string& name, std::exception_ptr error) {
        seen_name = name;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            seen_text = e.what();
        }
    });
    start_thread("Failing", [] { throw std::runtime_error("kaputt"); }).join();
    // The handler refers to local variables, so it is removed before they go out of scope.
    set_thread_exception_handler(nullptr);
    EXPECT_EQ(seen_name, "Failing");
    EXPECT_EQ(seen_text, "kaputt");
}

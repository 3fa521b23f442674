#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace mq::test {

// Waits at most `limit` for the forked child `pid` and returns its wait status. A child still
// running then is killed and reaped, and nothing is returned, so a hanging child fails the test
// instead of holding it.
inline std::optional<int> wait_for_child(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);  // a killed child is reaped at once
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// For a test that needs a user who may not raise priorities. As root it runs the tests of
// `gtest_filter` again in a child that has dropped to "nobody" with no nice allowance, checks
// that they passed and returns true: the caller then returns. Otherwise (not root, or already
// that child) it returns false and the caller runs its body.
inline bool rerun_without_priority_rights(const std::string& gtest_filter) {
    if (::geteuid() != 0 || std::getenv("MQ_PRIORITY_CHILD")) return false;
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child < 0) return true;
    if (child == 0) {
        const rlimit no_raise{0, 0};
        setrlimit(RLIMIT_NICE, &no_raise);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        setenv("MQ_PRIORITY_CHILD", "1", 1);
        setenv("TMPDIR", "/tmp", 1);
        const std::string filter = "--gtest_filter=" + gtest_filter;
        char self[] = "/proc/self/exe";
        char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
        execv(self, argv);
        _exit(11);
    }
    const auto ended = wait_for_child(child, std::chrono::seconds(60));
    EXPECT_TRUE(ended) << "the child did not end within a minute";
    if (ended) {
        EXPECT_TRUE(WIFEXITED(*ended));
        EXPECT_EQ(WEXITSTATUS(*ended), 0);
    }
    return true;
}

}  // namespace mq::test

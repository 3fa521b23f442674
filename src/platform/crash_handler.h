#pragma once

#include <filesystem>

#include "platform/result.h"

namespace mq::platform {

// Opens `log_file` for appending, keeps it open for the rest of the process and installs a
// handler for fatal signals (access violation, bus error, illegal instruction, arithmetic fault,
// abort). On such a fault the handler appends the stacks of all threads to the file, with their
// recorded names, then lets the process die of the original signal. Frames are written as
// addresses with module and offset (nothing in a signal handler may allocate); where possible a
// short-lived copy of the process then appends the same stacks with function, file and line.
// Installing twice replaces the file.
Status install_crash_handler(const std::filesystem::path& log_file);

// Gives the calling thread an alternate signal stack for its lifetime, so a stack overflow still
// reaches the crash handler. Does nothing when the thread already has one.
class AlternateSignalStack {
public:
    AlternateSignalStack();
    ~AlternateSignalStack();
    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

private:
    void* memory_ = nullptr;
};

}  // namespace mq::platform

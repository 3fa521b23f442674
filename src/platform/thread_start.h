#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace mq::platform {

// The operating system's numeric id of a thread (the Linux TID, the Windows thread id). Thread
// dumps, the crash log and the worker registry all key threads by this number.
using ThreadId = long;

ThreadId current_thread_id();

// True on the process's first thread.
bool is_main_thread();

// Starts every thread of the program. Records the full `name` in the program's own thread table
// (Linux cuts OS thread names at 15 bytes, so dumps read this table), sets the OS name, gives the
// thread an alternate signal stack for crash reports, and runs `body`. An exception that leaves
// `body` goes to the thread-exception handler; the thread then ends normally. The returned
// thread is joinable; callers that want a background thread detach it.
std::thread start_thread(std::string name, std::function<void()> body);

// Names the calling thread when the program did not start it through start_thread.
void set_current_thread_name(std::string_view name);

// The recorded full name of a thread, "MainThread" for the process's first thread when it was
// not named otherwise, and empty text for a thread the program did not start.
std::string thread_name(ThreadId id);

// Async-signal-safe form of thread_name: copies the name (NUL-terminated, cut to the buffer) into
// `buffer` and returns its length; 0 when unknown.
std::size_t thread_name_into(ThreadId id, char* buffer, std::size_t size);

// Receives exceptions that leave a thread body started by start_thread.
using ThreadExceptionHandler =
    std::function<void(const std::string& thread_name, std::exception_ptr)>;

// Installs the process-wide handler (replacing the previous one); an empty function restores the
// default, which writes a short note to standard error.
void set_thread_exception_handler(ThreadExceptionHandler handler);

}  // namespace mq::platform

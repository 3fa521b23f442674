#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/thread_start.h"

namespace mq::platform {

// One frame of a call stack. `address` is the return address (or, for the frame a signal
// interrupted, the exact instruction); the other fields are empty or 0 when unknown.
struct StackFrame {
    std::uintptr_t address = 0;
    std::string function;  // demangled
    std::string file;      // source file
    int line = 0;
    std::string module;  // executable or shared library
};

// The stack of one thread, outermost call first. `error` is set when it could not be read.
struct ThreadStack {
    ThreadId id = 0;
    std::string name;  // recorded by start_thread; empty for threads the program did not start
    std::vector<StackFrame> frames;
    std::string error;
};

// Raw return addresses of the calling thread, innermost first, without this function's frame
// and `skip` further frames.
std::vector<std::uintptr_t> capture_current_addresses(int skip = 0);

// Function, file, line and module for raw addresses (innermost first as captured). Returns the
// frames outermost first.
std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& innermost_first);

// The stacks of every thread of the process, in the order the system lists them, symbolised.
// Other threads are interrupted by a signal only long enough to record their return addresses;
// a thread that does not answer within `per_thread_timeout_ms` gets an error instead.
// Captures of several callers run one after the other.
std::vector<ThreadStack> capture_all_thread_stacks(int per_thread_timeout_ms = 1000);

// A C++ symbol in its readable form; the name itself when it is not a mangled name.
std::string demangle_symbol(const char* name);

// Frames as text, one entry per frame:
//   File "<file>", line <n>, in <function>
//     <source line, when the file is readable>
std::string format_frames(const std::vector<StackFrame>& outermost_first);

}  // namespace mq::platform

#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Reading call stacks of this process's threads without the C runtime heap and without the
// loader lock, so it may run while another thread is suspended (it may hold either) and in the
// crash handler. Used by the stack capture and the crash handler.
namespace mq::platform::win {

constexpr int kMaxFrames = 128;
constexpr int kMaxModules = 512;
constexpr int kMaxThreads = 512;

// A loaded module and its table of function unwind entries.
struct ModuleRange {
    std::uintptr_t base = 0;
    std::uintptr_t end = 0;
    const RUNTIME_FUNCTION* functions = nullptr;
    DWORD function_count = 0;
};

// The modules of this process, read before any thread is suspended (this takes the loader's
// own locks). Fixed size: no allocation.
struct ModuleTable {
    ModuleRange modules[kMaxModules];
    int count = 0;
    void load();
    const ModuleRange* find(std::uintptr_t address) const;
};

// Return addresses from `context` outwards (innermost first, the context's own instruction
// first). Reads only the stack and the modules' unwind tables.
int walk_stack(const ModuleTable& modules, CONTEXT context, std::uintptr_t* out, int max);

enum class ThreadCapture { answered, gone, failed };

// Suspends thread `id` (never the calling thread), reads its registers, walks its stack and
// resumes it. Allocation-free.
ThreadCapture capture_thread_stack(const ModuleTable& modules, DWORD id, std::uintptr_t* out,
                                   int* count);

// German text for the dump's "Stack konnte nicht gelesen werden: " line.
const char* describe_capture(ThreadCapture outcome);

// The ids of this process's threads, in the order the system lists them. Allocation-free.
int list_thread_ids(DWORD* out, int max);

// The full path (UTF-8, cut to the buffer) and load address of the module that holds
// `address`; false when none does. Allocation-free.
bool module_of(std::uintptr_t address, char* path, std::size_t size, std::uintptr_t* base);

}  // namespace mq::platform::win

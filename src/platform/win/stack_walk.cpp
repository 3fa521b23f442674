/*
 * Reads the call stacks of threads in this process by stopping one, copying its registers and
 * unwinding from them with the modules' own unwind tables. The caller fills a ModuleTable first,
 * because nothing may touch the loader once a thread is stopped. capture_thread_stack then
 * suspends the thread and hands its context to walk_stack, which looks up the module and function
 * entry for each address and steps one frame outwards at a time. Results go into arrays the caller
 * owns, so the stretch between suspend and resume needs no heap.
 */
#include "platform/win/stack_walk.h"

// windows.h first.
#include <psapi.h>
#include <tlhelp32.h>

namespace mq::platform::win {
namespace {

// True when [address, address + size) lies in committed, readable memory.
bool readable(std::uintptr_t address, std::size_t size) {
    // VirtualQuery describes one run of pages with equal attributes. A range that reaches into the
    // next run is reported as unreadable, even if that run could be read too.
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) == 0) {
        return false;
    }
    const DWORD readable_pages = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                                 PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE |
                                 PAGE_EXECUTE_WRITECOPY;
    // Touching a guard page would raise an exception and use up the guard, which Windows relies on
    // to grow a stack, so such pages count as unreadable.
    if (info.State != MEM_COMMIT || (info.Protect & readable_pages) == 0 ||
        (info.Protect & PAGE_GUARD) != 0) {
        return false;
    }
    const auto region_end = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    return address + size <= region_end;
}

// Binary search over entries sorted by start address, with the end exclusive. With entries
// 0x1000-0x1050 and 0x1060-0x10A0, offset 0x1055 is below the second and past the first, so low
// meets high and the result is null: no unwind entry covers that address.
const RUNTIME_FUNCTION* find_function(const ModuleRange& module, std::uintptr_t address) {
    // The table stores offsets from the module's load address, not absolute addresses.
    const auto rva = static_cast<DWORD>(address - module.base);
    DWORD low = 0;
    DWORD high = module.function_count;
    while (low < high) {
        const DWORD mid = low + (high - low) / 2;
        const RUNTIME_FUNCTION& entry = module.functions[mid];
        if (rva < entry.BeginAddress) {
            high = mid;
        } else if (rva >= entry.EndAddress) {
            low = mid + 1;
        } else {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

void ModuleTable::load() {
    // A repeated load replaces the old content, and a failed enumeration leaves an empty table in
    // which find matches nothing.
    count = 0;
    HMODULE handles[kMaxModules];
    DWORD needed = 0;
    if (!::EnumProcessModules(::GetCurrentProcess(), handles, sizeof handles, &needed)) return;
    const int listed = static_cast<int>(needed / sizeof(HMODULE));
    // `needed` is the size for all modules, even when the array was too small, so the second bound
    // keeps the loop inside `handles`.
    for (int i = 0; i < listed && i < kMaxModules; ++i) {
        const auto base = reinterpret_cast<std::uintptr_t>(handles[i]);
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        if (dos->e_magic != IMAGE_DOS_SIGNATURE) continue;
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
        if (nt->Signature != IMAGE_NT_SIGNATURE) continue;
        // The slot is taken only after both signatures match, so skipped modules leave no gaps.
        ModuleRange& module = modules[count++];
        module.base = base;
        module.end = base + nt->OptionalHeader.SizeOfImage;
        const IMAGE_DATA_DIRECTORY& table =
            nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXCEPTION];
        module.functions = reinterpret_cast<const RUNTIME_FUNCTION*>(base + table.VirtualAddress);
        // A module without an exception directory gets a count of zero, which keeps find_function
        // from reading through the pointer set above.
        module.function_count = table.VirtualAddress != 0
                                    ? static_cast<DWORD>(table.Size / sizeof(RUNTIME_FUNCTION))
                                    : 0;
    }
}

const ModuleRange* ModuleTable::find(std::uintptr_t address) const {
    for (int i = 0; i < count; ++i) {
        if (address >= modules[i].base && address < modules[i].end) return &modules[i];
    }
    return nullptr;
}

#if defined(__x86_64__) || defined(_M_X64)

// The context is a private copy that is overwritten with the caller's registers on each round.
int walk_stack(const ModuleTable& modules, CONTEXT context, std::uintptr_t* out, int max) {
    int count = 0;
    while (count < max) {
        const std::uintptr_t pc = context.Rip;
        const std::uintptr_t sp = context.Rsp;
        // A zero address ends the walk, except as the very first one: after a call through a null
        // pointer the thread stands at 0, and the caller is still found on top of the stack.
        if (pc == 0 && count > 0) break;
        out[count++] = pc;
        const ModuleRange* module = modules.find(pc);
        const RUNTIME_FUNCTION* function = module != nullptr ? find_function(*module, pc) : nullptr;
        if (function == nullptr) {
            // A leaf function (or a call through a bad pointer): the return address is on top.
            if (!readable(sp, sizeof(DWORD64))) break;
            // Does what a `ret` would do: takes the return address and moves the stack pointer up
            // by 8 bytes.
            context.Rip = *reinterpret_cast<const DWORD64*>(sp);
            context.Rsp = sp + sizeof(DWORD64);
        } else {
            // The unwind codes read saved registers at most a frame above the stack pointer.
            if (!readable(sp, sizeof(DWORD64))) break;
            // The unwind call demands these two outputs, but only the updated context is used. No
            // exception handler is asked for or run.
            void* handler_data = nullptr;
            DWORD64 establisher = 0;
            ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, module->base, pc,
                               const_cast<RUNTIME_FUNCTION*>(function), &context, &handler_data,
                               &establisher, nullptr);
        }
        // The stack grows down: a frame further out always lies higher.
        if (context.Rsp <= sp) break;
    }
    return count;
}

#else
#error "the stack walk knows the x86-64 unwind tables only"
#endif

// The walk must finish before ResumeThread, since a running thread would change the stack being
// read. Each path that opened the thread closes its handle, and `*count` stays 0 unless the
// registers could be read.
ThreadCapture capture_thread_stack(const ModuleTable& modules, DWORD id, std::uintptr_t* out,
                                   int* count) {
    *count = 0;
    HANDLE thread = ::OpenThread(
        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, id);
    // A thread that cannot be opened is reported as gone, which makes capture_all_thread_stacks
    // leave it out of its result.
    if (thread == nullptr) return ThreadCapture::gone;
    if (::SuspendThread(thread) == static_cast<DWORD>(-1)) {
        // The exit code separates a thread that ended after it was opened from one that refuses to
        // be suspended.
        DWORD code = 0;
        const bool ended = ::GetExitCodeThread(thread, &code) && code != STILL_ACTIVE;
        ::CloseHandle(thread);
        return ended ? ThreadCapture::gone : ThreadCapture::failed;
    }
    // GetThreadContext waits until the thread has really stopped.
    alignas(16) CONTEXT context{};
    // The integer registers are needed besides Rip and Rsp, because unwind codes may restore the
    // stack pointer from a frame register.
    context.ContextFlags = CONTEXT_FULL;
    const bool read = ::GetThreadContext(thread, &context) != FALSE;
    if (read) *count = walk_stack(modules, context, out, kMaxFrames);
    ::ResumeThread(thread);
    ::CloseHandle(thread);
    return read ? ThreadCapture::answered : ThreadCapture::failed;
}

// Returns string literals, so nobody has to free them; the empty text stands for success.
const char* describe_capture(ThreadCapture outcome) {
    switch (outcome) {
        case ThreadCapture::answered:
            return "";
        case ThreadCapture::gone:
            return "Thread beendet";
        case ThreadCapture::failed:
            return "Thread konnte nicht angehalten werden";
    }
    return "";
}

int list_thread_ids(DWORD* out, int max) {
    // The snapshot covers the threads of the whole system, hence the filter by process id below.
    // If it cannot be taken, the list is empty.
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    const DWORD pid = ::GetCurrentProcessId();
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more && count < max;
         more = ::Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == pid) out[count++] = entry.th32ThreadID;
        // The call may change dwSize to the number of bytes it filled in, so it is set again
        // before the next one.
        entry.dwSize = sizeof entry;
    }
    ::CloseHandle(snapshot);
    return count;
}

bool module_of(std::uintptr_t address, char* path, std::size_t size, std::uintptr_t* base) {
    HMODULE module = nullptr;
    // A zero size is refused first, as there would be no room for the terminator and `size - 1`
    // would wrap around. The reference count stays unchanged, so the handle must not be freed and
    // does not keep the module loaded.
    if (size == 0 || !::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                           reinterpret_cast<LPCWSTR>(address), &module)) {
        return false;
    }
    wchar_t wide[1024];
    const DWORD length = ::GetModuleFileNameW(module, wide, 1024);
    // With an explicit length the conversion writes no terminator; `size - 1` reserves the byte
    // for the one added below.
    const int written = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), path,
                                              static_cast<int>(size - 1), nullptr, nullptr);
    path[written > 0 ? written : 0] = '\0';
    *base = reinterpret_cast<std::uintptr_t>(module);
    return true;
}

}  // namespace mq::platform::win

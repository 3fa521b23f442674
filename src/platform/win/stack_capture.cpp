#include "platform/stack_capture.h"

#include <windows.h>
// After windows.h.
#include <dbghelp.h>

#ifdef __GNUC__
#include <cxxabi.h>
#endif

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/win/stack_walk.h"
#include "platform/win/symbols.h"

namespace mq::platform {
namespace {

std::string to_utf8(const wchar_t* wide) {
    if (wide == nullptr || *wide == L'\0') return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
    return out;
}

// The debug help library is single-threaded: every call goes through this lock. One session
// for the process, opened on first use; modules loaded since are added on each use. Symbols
// are looked for beside the executable only (never on a symbol server).
class DebugHelp {
public:
    static DebugHelp& instance() {
        static DebugHelp help;
        return help;
    }

    // Without symbols (module and address only) when the library is busy beyond `wait`.
    std::vector<StackFrame> frames(const std::uintptr_t* innermost_first, int count,
                                   std::optional<std::chrono::milliseconds> wait = std::nullopt) {
        std::unique_lock lock(mutex_, std::defer_lock);
        const bool locked = wait ? lock.try_lock_for(*wait) : (lock.lock(), true);
        if (locked && ready_) ::SymRefreshModuleList(::GetCurrentProcess());
        std::vector<StackFrame> out;
        out.reserve(static_cast<std::size_t>(count));
        for (int i = count - 1; i >= 0; --i) {
            out.push_back(frame(innermost_first[i], locked && ready_));
        }
        return out;
    }

private:
    DebugHelp() {
        ::SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS |
                        SYMOPT_FAIL_CRITICAL_ERRORS | SYMOPT_NO_PROMPTS);
        wchar_t exe[MAX_PATH];
        const DWORD length = ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
        std::wstring folder(exe, length < MAX_PATH ? length : 0);
        folder.erase(
            folder.find_last_of(L"\\/") == std::wstring::npos ? 0 : folder.find_last_of(L"\\/"));
        ready_ = ::SymInitializeW(::GetCurrentProcess(), folder.empty() ? nullptr : folder.c_str(),
                                  TRUE) != FALSE;
    }

    StackFrame frame(std::uintptr_t address, bool with_symbols) const {
        StackFrame frame;
        frame.address = address;
        if (address == 0) return frame;
        // A return address points after the call; the call itself is one byte before.
        const DWORD64 lookup = address - 1;
        char module[1024];
        std::uintptr_t base = 0;
        if (win::module_of(address, module, sizeof module, &base)) frame.module = module;
        if (!with_symbols) return frame;
        constexpr std::size_t kNameChars = 1024;
        auto storage =
            std::make_unique<char[]>(sizeof(SYMBOL_INFOW) + kNameChars * sizeof(wchar_t));
        auto* symbol = reinterpret_cast<SYMBOL_INFOW*>(storage.get());
        symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
        symbol->MaxNameLen = kNameChars;
        DWORD64 displacement = 0;
        if (::SymFromAddrW(::GetCurrentProcess(), lookup, &displacement, symbol)) {
            const std::string name = to_utf8(symbol->Name);
            frame.function = demangle_symbol(name.c_str());
        }
        IMAGEHLP_LINEW64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD line_displacement = 0;
        if (::SymGetLineFromAddrW64(::GetCurrentProcess(), lookup, &line_displacement, &line)) {
            frame.file = to_utf8(line.FileName);
            frame.line = static_cast<int>(line.LineNumber);
        }
        return frame;
    }

    std::timed_mutex mutex_;
    bool ready_ = false;
};

std::mutex g_capture_mutex;

}  // namespace

std::string demangle_symbol(const char* name) {
    if (name == nullptr) return {};
#ifdef __GNUC__
    // GCC's symbol and type names are mangled; MSVC's type names are readable already.
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && plain != nullptr) {
        std::string out(plain);
        std::free(plain);
        return out;
    }
    std::free(plain);
#endif
    return name;
}

namespace win {

std::vector<StackFrame> symbolize_within(const std::uintptr_t* innermost_first, int count,
                                         std::chrono::milliseconds wait) {
    return DebugHelp::instance().frames(innermost_first, count, wait);
}

}  // namespace win

std::vector<std::uintptr_t> capture_current_addresses(int skip) {
    void* frames[win::kMaxFrames];
    const USHORT count =
        ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), win::kMaxFrames, frames, nullptr);
    std::vector<std::uintptr_t> out;
    out.reserve(count);
    for (USHORT i = 0; i < count; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
    return out;
}

std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& innermost_first) {
    return DebugHelp::instance().frames(innermost_first.data(),
                                        static_cast<int>(innermost_first.size()));
}

// Other threads are suspended one at a time, only while their registers and return addresses
// are copied into memory reserved beforehand: a suspended thread may hold the heap's lock, so
// nothing here allocates, takes the loader lock or calls the debug help library until it runs
// again. Symbols are looked up afterwards.
std::vector<ThreadStack> capture_all_thread_stacks(int) {
    struct Raw {
        DWORD id = 0;
        std::uintptr_t frames[win::kMaxFrames];
        int count = 0;
        win::ThreadCapture outcome = win::ThreadCapture::answered;
    };
    std::vector<Raw> raws;
    {
        std::lock_guard lock(g_capture_mutex);
        auto ids = std::make_unique<DWORD[]>(win::kMaxThreads);
        const int listed = win::list_thread_ids(ids.get(), win::kMaxThreads);
        auto modules = std::make_unique<win::ModuleTable>();
        modules->load();
        raws.resize(static_cast<std::size_t>(listed));
        const DWORD self = ::GetCurrentThreadId();
        for (int i = 0; i < listed; ++i) {
            Raw& raw = raws[static_cast<std::size_t>(i)];
            raw.id = ids[i];
            if (raw.id == self) {
                // Without this function's own frame, as on the other threads' callers.
                void* frames[win::kMaxFrames];
                raw.count = ::RtlCaptureStackBackTrace(1, win::kMaxFrames, frames, nullptr);
                for (int f = 0; f < raw.count; ++f) {
                    raw.frames[f] = reinterpret_cast<std::uintptr_t>(frames[f]);
                }
            } else {
                raw.outcome = win::capture_thread_stack(*modules, raw.id, raw.frames, &raw.count);
            }
        }
    }
    std::vector<ThreadStack> stacks;
    stacks.reserve(raws.size());
    for (const Raw& raw : raws) {
        // A thread that ended meanwhile is no longer part of the picture.
        if (raw.outcome == win::ThreadCapture::gone) continue;
        ThreadStack stack;
        stack.id = static_cast<ThreadId>(raw.id);
        stack.name = thread_name(stack.id);
        stack.error = win::describe_capture(raw.outcome);
        stack.frames = DebugHelp::instance().frames(raw.frames, raw.count);
        stacks.push_back(std::move(stack));
    }
    return stacks;
}

}  // namespace mq::platform

#include "platform/thread_start.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/crash_handler.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace mq::platform {
namespace {

// A fixed table, no locks and no allocation, so a signal handler can read it. Names longer than
// the slot are cut; the program's names are far shorter.
constexpr std::size_t kSlotCount = 1024;
constexpr std::size_t kNameBytes = 160;
constexpr long kClaiming = -1;

struct NameSlot {
    std::atomic<long> tid{0};
    char name[kNameBytes]{};
};

NameSlot g_slots[kSlotCount];

NameSlot* find_slot(ThreadId id) {
    for (auto& slot : g_slots) {
        if (slot.tid.load(std::memory_order_acquire) == id) return &slot;
    }
    return nullptr;
}

void copy_name(char* out, std::size_t size, std::string_view name) {
    std::size_t n = name.size() < size - 1 ? name.size() : size - 1;
    std::memcpy(out, name.data(), n);
    out[n] = '\0';
}

void record_name(ThreadId id, std::string_view name) {
    if (NameSlot* own = find_slot(id)) {
        // Renaming: retract the entry while the text changes so readers never see a torn name.
        own->tid.store(kClaiming, std::memory_order_release);
        copy_name(own->name, kNameBytes, name);
        own->tid.store(id, std::memory_order_release);
        return;
    }
    for (auto& slot : g_slots) {
        long expected = 0;
        if (slot.tid.compare_exchange_strong(expected, kClaiming, std::memory_order_acq_rel)) {
            copy_name(slot.name, kNameBytes, name);
            slot.tid.store(id, std::memory_order_release);
            return;
        }
    }
}

void forget_name(ThreadId id) {
    if (NameSlot* own = find_slot(id)) own->tid.store(0, std::memory_order_release);
}

void set_os_thread_name(std::string_view name) {
#ifdef _WIN32
    int len =
        MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data(), len);
    // Looked up at run time: older Windows versions and the mingw headers lack it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), wide.c_str());
#else
    // The kernel keeps 15 bytes; cut on a UTF-8 character boundary.
    std::size_t n = name.size() < 15 ? name.size() : 15;
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    pthread_setname_np(pthread_self(), std::string(name.substr(0, n)).c_str());
#endif
}

std::mutex g_handler_mutex;
ThreadExceptionHandler g_handler;

void report_escaped_exception(const std::string& name, std::exception_ptr error) {
    ThreadExceptionHandler handler;
    {
        std::lock_guard lock(g_handler_mutex);
        handler = g_handler;
    }
    if (handler) {
        try {
            handler(name, error);
            return;
        } catch (...) {
        }
    }
    std::fprintf(stderr, "Unbehandelte Exception im Thread '%s'\n", name.c_str());
}

struct NameScope {
    ThreadId id;
    explicit NameScope(const std::string& name) : id(current_thread_id()) {
        record_name(id, name);
        set_os_thread_name(name);
    }
    ~NameScope() { forget_name(id); }
};

}  // namespace

ThreadId current_thread_id() {
#ifdef _WIN32
    return static_cast<ThreadId>(GetCurrentThreadId());
#else
    return static_cast<ThreadId>(syscall(SYS_gettid));
#endif
}

#ifdef _WIN32
namespace {
// Windows numbers threads apart from the process: the first thread's id is taken while static
// objects are built, which happens on that thread before main.
const ThreadId g_main_thread_id = current_thread_id();
}  // namespace
#endif

bool is_main_thread() {
#ifdef _WIN32
    return current_thread_id() == g_main_thread_id;
#else
    return current_thread_id() == static_cast<ThreadId>(getpid());
#endif
}

std::thread start_thread(std::string name, std::function<void()> body) {
    return std::thread([name = std::move(name), body = std::move(body)]() {
        NameScope scope(name);
        AlternateSignalStack alt_stack;
        try {
            body();
        } catch (...) {
            report_escaped_exception(name, std::current_exception());
        }
    });
}

void set_current_thread_name(std::string_view name) {
    record_name(current_thread_id(), name);
    set_os_thread_name(name);
}

std::size_t thread_name_into(ThreadId id, char* buffer, std::size_t size) {
    if (size == 0) return 0;
    buffer[0] = '\0';
    if (NameSlot* slot = find_slot(id)) {
        copy_name(buffer, size, slot->name);
        // A slot reused meanwhile would show another thread's name; report unknown instead.
        if (slot->tid.load(std::memory_order_acquire) != id) buffer[0] = '\0';
    }
#ifdef _WIN32
    if (buffer[0] == '\0' && id == g_main_thread_id) copy_name(buffer, size, "MainThread");
#else
    if (buffer[0] == '\0' && id == static_cast<ThreadId>(getpid()))
        copy_name(buffer, size, "MainThread");
#endif
    return std::strlen(buffer);
}

std::string thread_name(ThreadId id) {
    char buffer[kNameBytes];
    std::size_t n = thread_name_into(id, buffer, sizeof buffer);
    return std::string(buffer, n);
}

void set_thread_exception_handler(ThreadExceptionHandler handler) {
    std::lock_guard lock(g_handler_mutex);
    g_handler = std::move(handler);
}

}  // namespace mq::platform

#pragma once

#include <cstddef>
#include <cstdint>

// Async-signal-safe text output for the crash report: a fixed buffer, plain write(2), numbers
// formatted by hand and modules looked up in a copy of /proc/self/maps; nothing allocates.
namespace mq::platform::posix {

class CrashWriter {
public:
    explicit CrashWriter(int fd) : fd_(fd) {}
    ~CrashWriter() { flush(); }
    CrashWriter(const CrashWriter&) = delete;
    CrashWriter& operator=(const CrashWriter&) = delete;

    // Re-reads the module list (call in the handler: libraries may have been loaded since).
    static void load_module_map();

    void text(const char* s);
    void decimal(long value);
    void hex(std::uintptr_t value);
    // "=== Absturz: Signal 11 (SIGSEGV) | Zeitpunkt: YYYY-MM-DD HH:MM:SS | pid=N ===".
    void header(int sig, const char* name, long utc_offset_seconds, long pid);
    // "--- Thread <name> | ident=<tid> ---", with " (abgestürzt)" for the crashed thread.
    void thread_header(long tid, const char* name, bool crashed);
    // "  0x<address> <module>+0x<offset>".
    void raw_frame(std::uintptr_t address);
    void flush();

private:
    void put(char c);
    int fd_;
    char buffer_[4096];
    std::size_t used_ = 0;
};

}  // namespace mq::platform::posix

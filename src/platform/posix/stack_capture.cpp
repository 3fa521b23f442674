/*
 * Takes the stacks of this process's threads as raw addresses and turns them into named frames.
 * Capture comes first: the calling thread walks its own stack, and the others are asked one after
 * another through the signal request, under a lock. Symbolizing follows once the lock is free, so
 * the slow reading of debug information neither delays the remaining threads nor blocks another
 * capture. Addresses travel innermost first, while the finished frames are outermost first.
 */
#include "platform/stack_capture.h"

#include <cxxabi.h>
#include <dirent.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/posix/stack_request.h"
#include "platform/posix/unwind.h"

namespace mq::platform {
namespace {

// One libdw session over the modules loaded in this process.
class Symbolizer {
public:
    // A failed dwfl_begin leaves `dwfl_` null; append_frames then still yields one frame per
    // address, holding the bare address.
    Symbolizer() {
        callbacks_.find_elf = dwfl_linux_proc_find_elf;
        callbacks_.find_debuginfo = dwfl_standard_find_debuginfo;
        callbacks_.debuginfo_path = &debuginfo_path_;
        dwfl_ = dwfl_begin(&callbacks_);
        if (dwfl_ == nullptr) return;
        dwfl_report_begin(dwfl_);
        dwfl_linux_proc_report(dwfl_, getpid());
        dwfl_report_end(dwfl_, nullptr, nullptr);
    }
    ~Symbolizer() {
        if (dwfl_ != nullptr) dwfl_end(dwfl_);
    }
    // The session keeps a pointer to `callbacks_`, which in turn points at `debuginfo_path_`, and
    // the destructor ends the session, so a copy would share pointers into the first object and
    // end the session twice.
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    // The frames at one address, innermost first: functions inlined there come before the
    // function that contains them, each with the file and line of its own code.
    void append_frames(std::uintptr_t address, std::vector<StackFrame>& out) const {
        StackFrame frame;
        frame.address = address;
        Dwfl_Module* module = nullptr;
        // A return address points behind its call, which may already be the next line or even the
        // next function; one byte less lies inside the call. For 0x1005 the lookup uses 0x1004,
        // while the frame keeps 0x1005. Address 0 would wrap around here, so the next line leaves
        // it out.
        Dwarf_Addr lookup = address - 1;
        if (dwfl_ != nullptr && address != 0) module = dwfl_addrmodule(dwfl_, lookup);
        if (module == nullptr) {
            out.push_back(frame);
            return;
        }
        const char* module_name =
            dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (module_name != nullptr) frame.module = module_name;
        if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
            int number = 0;
            const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
            if (file != nullptr) {
                frame.file = file;
                frame.line = number;
            }
        }
        Dwarf_Addr bias = 0;
        Dwarf_Die* cu = dwfl_module_addrdie(module, lookup, &bias);
        Dwarf_Die* scopes = nullptr;
        // DWARF addresses are those of the module's file, so the load bias is taken off first.
        // Without debug information `count` stays 0, the loop is skipped and only the symbol name
        // at the end is used.
        int count = cu != nullptr ? dwarf_getscopes(cu, lookup - bias, &scopes) : 0;
        Dwarf_Files* files = nullptr;
        if (cu != nullptr) dwarf_getsrcfiles(cu, &files, nullptr);
        for (int i = 0; i < count; ++i) {
            Dwarf_Die* scope = &scopes[i];
            int tag = dwarf_tag(scope);
            if (tag != DW_TAG_inlined_subroutine) continue;
            frame.function = die_name(scope);
            out.push_back(frame);
            // The next frame out is the code that the inlined call sits in.
            Dwarf_Attribute attr;
            Dwarf_Word value = 0;
            // Cleared first, so that a missing call site leaves the outer frame without a place
            // instead of with the inlined function's.
            frame.file.clear();
            frame.line = 0;
            if (files != nullptr &&
                dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attr), &value) == 0) {
                if (const char* file = dwarf_filesrc(files, value, nullptr, nullptr))
                    frame.file = file;
            }
            if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_line, &attr), &value) == 0) {
                frame.line = static_cast<int>(value);
            }
        }
        // dwarf_getscopes allocates the array with malloc and leaves freeing it to the caller.
        std::free(scopes);
        // The containing function takes its name from the symbol table, which also works for
        // modules that have no debug information.
        frame.function = demangle_symbol(dwfl_module_addrname(module, lookup));
        out.push_back(frame);
    }

    std::vector<StackFrame> frames(const std::uintptr_t* innermost_first, int count) const {
        std::vector<StackFrame> out;
        for (int i = 0; i < count; ++i) append_frames(innermost_first[i], out);
        // Reversing after the expansion also puts inlined functions in the right order, behind the
        // function that contains them.
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    static std::string die_name(Dwarf_Die* die) {
        Dwarf_Attribute attr;
        // An inlined call's entry usually has no name of its own; the integrating lookup follows
        // its reference to the abstract function. The linkage name is preferred because it
        // demangles to the qualified name.
        if (const char* linkage =
                dwarf_formstring(dwarf_attr_integrate(die, DW_AT_linkage_name, &attr))) {
            return demangle_symbol(linkage);
        }
        const char* name = dwarf_formstring(dwarf_attr_integrate(die, DW_AT_name, &attr));
        return name != nullptr ? name : "";
    }

    Dwfl_Callbacks callbacks_{};
    char* debuginfo_path_ = nullptr;
    Dwfl* dwfl_ = nullptr;
};

std::vector<ThreadId> list_threads() {
    std::vector<ThreadId> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir)) {
        // Skips "." and ".."; the remaining entries are thread ids.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        ids.push_back(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Held while threads are asked, since ordinary captures share one request slot.
std::mutex g_capture_mutex;

}  // namespace

// A name that does not demangle, such as a plain C one, comes back unchanged, and null gives an
// empty string.
std::string demangle_symbol(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) return name;
    std::string out(plain);
    std::free(plain);
    return out;
}

// `skip` counts real stack frames, so inlining this function would shift the result by one.
__attribute__((noinline)) std::vector<std::uintptr_t> capture_current_addresses(int skip) {
    std::uintptr_t buffer[posix::kMaxFrames];
    int count = posix::unwind_here(buffer, posix::kMaxFrames, skip + 1);
    return std::vector<std::uintptr_t>(buffer, buffer + count);
}

std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& innermost_first) {
    Symbolizer symbolizer;
    return symbolizer.frames(innermost_first.data(), static_cast<int>(innermost_first.size()));
}

// A thread that does not answer stays in the result with an error text and no frames. Threads are
// asked in turn, so each silent one adds about `per_thread_timeout_ms` to the time the lock is
// held.
__attribute__((noinline)) std::vector<ThreadStack> capture_all_thread_stacks(
    int per_thread_timeout_ms) {
    struct Raw {
        ThreadId id;
        std::vector<std::uintptr_t> addresses;
        std::string error;
    };
    std::vector<Raw> raws;
    {
        std::lock_guard lock(g_capture_mutex);
        posix::install_stack_request_handler();
        const ThreadId self = current_thread_id();
        for (ThreadId id : list_threads()) {
            Raw raw{id, {}, {}};
            if (id == self) {
                raw.addresses = capture_current_addresses(1);
            } else {
                std::uintptr_t buffer[posix::kMaxFrames];
                int count = 0;
                posix::RequestOutcome outcome =
                    posix::request_thread_stack(id, buffer, &count, per_thread_timeout_ms);
                if (outcome == posix::RequestOutcome::kGone) continue;
                // A thread that ended while it was asked is no longer part of the picture.
                if (outcome != posix::RequestOutcome::kAnswered &&
                    access(("/proc/self/task/" + std::to_string(id)).c_str(), F_OK) != 0) {
                    continue;
                }
                if (outcome == posix::RequestOutcome::kAnswered) {
                    raw.addresses.assign(buffer, buffer + count);
                } else {
                    raw.error = posix::describe_outcome(outcome);
                }
            }
            raws.push_back(std::move(raw));
        }
    }
    // One session serves all stacks, so the modules are reported only once.
    Symbolizer symbolizer;
    std::vector<ThreadStack> stacks;
    stacks.reserve(raws.size());
    for (const Raw& raw : raws) {
        ThreadStack stack;
        stack.id = raw.id;
        stack.name = thread_name(raw.id);
        stack.error = raw.error;
        stack.frames =
            symbolizer.frames(raw.addresses.data(), static_cast<int>(raw.addresses.size()));
        stacks.push_back(std::move(stack));
    }
    return stacks;
}

}  // namespace mq::platform

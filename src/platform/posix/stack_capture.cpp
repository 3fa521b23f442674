#include "platform/stack_capture.h"

#include <cxxabi.h>
#include <dirent.h>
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

std::string demangle(const char* name) {
    if (name == nullptr) return {};
    int status = 0;
    char* plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || plain == nullptr) return name;
    std::string out(plain);
    std::free(plain);
    return out;
}

// One libdw session over the modules loaded in this process.
class Symbolizer {
public:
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
    Symbolizer(const Symbolizer&) = delete;
    Symbolizer& operator=(const Symbolizer&) = delete;

    StackFrame frame(std::uintptr_t address) const {
        StackFrame frame;
        frame.address = address;
        if (dwfl_ == nullptr || address == 0) return frame;
        Dwarf_Addr lookup = address - 1;
        Dwfl_Module* module = dwfl_addrmodule(dwfl_, lookup);
        if (module == nullptr) return frame;
        const char* module_name =
            dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (module_name != nullptr) frame.module = module_name;
        frame.function = demangle(dwfl_module_addrname(module, lookup));
        if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
            int number = 0;
            const char* file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
            if (file != nullptr) {
                frame.file = file;
                frame.line = number;
            }
        }
        return frame;
    }

    std::vector<StackFrame> frames(const std::uintptr_t* innermost_first, int count) const {
        std::vector<StackFrame> out;
        out.reserve(static_cast<std::size_t>(count));
        for (int i = count - 1; i >= 0; --i) out.push_back(frame(innermost_first[i]));
        return out;
    }

private:
    Dwfl_Callbacks callbacks_{};
    char* debuginfo_path_ = nullptr;
    Dwfl* dwfl_ = nullptr;
};

std::vector<ThreadId> list_threads() {
    std::vector<ThreadId> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        ids.push_back(std::strtol(entry->d_name, nullptr, 10));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::mutex g_capture_mutex;

}  // namespace

__attribute__((noinline)) std::vector<std::uintptr_t> capture_current_addresses(int skip) {
    std::uintptr_t buffer[posix::kMaxFrames];
    int count = posix::unwind_here(buffer, posix::kMaxFrames, skip + 1);
    return std::vector<std::uintptr_t>(buffer, buffer + count);
}

std::vector<StackFrame> symbolize(const std::vector<std::uintptr_t>& innermost_first) {
    Symbolizer symbolizer;
    return symbolizer.frames(innermost_first.data(), static_cast<int>(innermost_first.size()));
}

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
                if (outcome == posix::RequestOutcome::kAnswered) {
                    raw.addresses.assign(buffer, buffer + count);
                } else {
                    raw.error = posix::describe_outcome(outcome);
                }
            }
            raws.push_back(std::move(raw));
        }
    }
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

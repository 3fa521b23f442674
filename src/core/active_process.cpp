#include "core/active_process.h"

#include <algorithm>

#include "core/ignore_errors.h"
#include "platform/process.h"
#include "platform/thread_start.h"

namespace mq::core {
namespace {

using std::chrono::milliseconds;

milliseconds to_ms(double seconds) {
    return milliseconds(static_cast<long long>(std::max(0.0, seconds) * 1000.0));
}

}  // namespace

void StopEvent::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void StopEvent::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool StopEvent::wait_for(milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_.load(); });
}

AuxThread start_aux_thread(std::string name, std::function<void()> body) {
    AuxThread aux;
    aux.name = std::move(name);
    aux.thread =
        platform::start_thread(aux.name, [finished = aux.finished, body = std::move(body)] {
            // Marked finished also when the body throws (the thread's handler logs that).
            struct Mark {
                std::atomic<bool>& flag;
                ~Mark() { flag.store(true); }
            } mark{*finished};
            body();
        });
    return aux;
}

ActiveProcess::ActiveProcess(WarningLog warn) : warn_(std::move(warn)) {}

ActiveProcess::~ActiveProcess() {
    join_proc_aux_threads(0.2);
}

void ActiveProcess::set_active_process(ProcessPtr process) {
    std::lock_guard lock(proc_lock_);
    proc_.store(std::move(process));
    owner_ = std::this_thread::get_id();
    requested_wait_ms_ = -1;
}

ActiveProcess::ProcessPtr ActiveProcess::get_active_process() const {
    std::lock_guard lock(proc_lock_);
    return proc_.load();
}

void ActiveProcess::clear_active_process(const ProcessPtr& process) {
    std::lock_guard lock(proc_lock_);
    if (process && proc_.load() != process) return;
    proc_.store(nullptr);
    owner_ = {};
}

void ActiveProcess::register_proc_aux_thread(AuxThread thread) {
    if (!thread.thread.joinable()) return;
    std::lock_guard lock(proc_lock_);
    proc_aux_threads_.push_back(std::move(thread));
}

void ActiveProcess::join_proc_aux_threads(double timeout_seconds) {
    std::vector<AuxThread> threads;
    {
        std::lock_guard lock(proc_lock_);
        threads.swap(proc_aux_threads_);
    }
    for (AuxThread& aux : threads) {
        try {
            if (aux.thread.get_id() == std::this_thread::get_id()) {
                aux.thread.detach();
                continue;
            }
            auto deadline = std::chrono::steady_clock::now() + to_ms(timeout_seconds);
            while (!aux.finished->load() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(milliseconds(5));
            }
            if (aux.finished->load()) {
                aux.thread.join();
                continue;
            }
            aux.thread.detach();
            if (warn_) warn_("Prozess-Hilfsthread noch aktiv nach Join-Timeout: " + aux.name);
        } catch (...) {
        }
    }
}

bool ActiveProcess::called_by_owner() const {
    std::lock_guard lock(proc_lock_);
    return !proc_.load() || owner_ == std::this_thread::get_id();
}

void ActiveProcess::terminate_process(double wait_seconds) {
    try {
        source_monitor_stop.set();
        if (called_by_owner()) {
            end_now(wait_seconds);
            return;
        }
        requested_wait_ms_ = to_ms(wait_seconds).count();
    } catch (...) {
    }
}

bool ActiveProcess::act_on_requests() {
    long long wait_ms = requested_wait_ms_.exchange(-1);
    if (wait_ms < 0) return false;
    end_now(static_cast<double>(wait_ms) / 1000.0);
    return true;
}

void ActiveProcess::end_now(double wait_seconds) {
    source_monitor_stop.set();
    ProcessPtr process = get_active_process();
    if (!process) {
        join_proc_aux_threads(0.15);
        return;
    }
    if (process->wait_for(milliseconds(0))) {
        clear_active_process(process);
        join_proc_aux_threads(0.15);
        return;
    }
    try {
        process->terminate();
        if (!process->wait_for(std::max(milliseconds(50), to_ms(wait_seconds)))) {
            throw std::runtime_error("still running");
        }
    } catch (...) {
        core::ignoring_errors([&] {
            process->kill();
            process->wait_for(milliseconds(500));
        });
    }
    core::ignoring_errors([&] { process->close_pipes(); });
    clear_active_process(process);
    join_proc_aux_threads(0.2);
}

std::optional<long long> ActiveProcess::active_pid() const {
    ProcessPtr process = proc_.load();
    if (!process) return std::nullopt;
    return process->pid();
}

bool ActiveProcess::active_alive() const {
    try {
        ProcessPtr process = proc_.load();
        return process && !process->wait_for(milliseconds(0));
    } catch (...) {
        return false;
    }
}

}  // namespace mq::core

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

namespace {

// The body marked finished when it ends, also by an exception (the thread's handler logs that).
std::function<void()> marking_finished(const std::shared_ptr<std::atomic<bool>>& finished,
                                       std::function<void()> body) {
    return [finished, body = std::move(body)] {
        struct Mark {
            std::atomic<bool>& flag;
            ~Mark() { flag.store(true); }
        } mark{*finished};
        body();
    };
}

}  // namespace

AuxThread start_aux_thread(std::string name, std::function<void()> body) {
    AuxThread aux;
    aux.name = std::move(name);
    aux.thread = platform::start_thread(aux.name, marking_finished(aux.finished, std::move(body)));
    return aux;
}

AuxThread start_worker_aux_thread(WorkerManager& workers, std::string name,
                                  const std::string& purpose, nlohmann::ordered_json metadata,
                                  std::function<void()> body) {
    AuxThread aux;
    aux.name = std::move(name);
    aux.worker = workers.start_worker(marking_finished(aux.finished, std::move(body)), aux.name,
                                      purpose, std::move(metadata));
    return aux;
}

ActiveProcess::ActiveProcess(WarningLog warn) : warn_(std::move(warn)) {}

ActiveProcess::~ActiveProcess() {
    // Readers blocked on the pipes of a tool still active end now; a reader stuck elsewhere is
    // waited for a bounded time and then left to the shared ownership of what it uses.
    if (ProcessPtr process = proc_.load()) {
        core::ignoring_errors([&] { process->close_pipes(); });
    }
    join_proc_aux_threads(0.5);
    join_stragglers(milliseconds(1000));
    std::lock_guard lock(proc_lock_);
    for (AuxThread& aux : stragglers_) {
        warn("Prozess-Hilfsthread noch aktiv nach Join-Timeout: " + aux.name);
        if (aux.thread.joinable()) aux.thread.detach();
    }
    stragglers_.clear();
}

void ActiveProcess::warn(const std::string& line) const {
    if (warn_) core::ignoring_errors([&] { warn_(line); });
}

void ActiveProcess::set_active_process(ProcessPtr process) {
    {
        std::lock_guard lock(proc_lock_);
        proc_.store(process);
    }
    // Read after the store: a stop that set the flag before it looked for a process is seen
    // here, and one that sets it later finds this process.
    if (process && stop_requested.load()) end_process(process, 0.2);
}

ActiveProcess::ProcessPtr ActiveProcess::get_active_process() const {
    std::lock_guard lock(proc_lock_);
    return proc_.load();
}

void ActiveProcess::clear_active_process(const ProcessPtr& process) {
    std::lock_guard lock(proc_lock_);
    if (process && proc_.load() != process) return;
    proc_.store(nullptr);
}

void ActiveProcess::register_proc_aux_thread(AuxThread thread) {
    if (!thread.thread.joinable() && thread.worker.name().empty()) return;
    std::lock_guard lock(proc_lock_);
    proc_aux_threads_.push_back(std::move(thread));
}

namespace {

// Waits until the thread's body has ended or the deadline passes; joins it when it ended.
bool join_by(AuxThread& aux, std::chrono::steady_clock::time_point deadline) {
    while (!aux.finished->load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(2));
    }
    if (!aux.finished->load()) return false;
    if (aux.thread.joinable()) aux.thread.join();
    return true;
}

}  // namespace

void ActiveProcess::join_proc_aux_threads(double timeout_seconds) {
    std::vector<AuxThread> threads;
    {
        std::lock_guard lock(proc_lock_);
        threads.swap(proc_aux_threads_);
    }
    std::vector<AuxThread> left;
    const auto deadline = std::chrono::steady_clock::now() + to_ms(timeout_seconds);
    for (AuxThread& aux : threads) {
        try {
            // A reader that asks for the join (it ends the process itself) cannot join itself;
            // it is joined later like a straggler, without a warning.
            if (aux.thread.get_id() == std::this_thread::get_id()) {
                left.push_back(std::move(aux));
                continue;
            }
            if (join_by(aux, deadline)) continue;
            warn("Prozess-Hilfsthread noch aktiv nach Join-Timeout: " + aux.name);
            left.push_back(std::move(aux));
        } catch (const std::exception& e) {
            warn("Prozess-Hilfsthread " + aux.name + " nicht verbunden: " + e.what());
        }
    }
    {
        std::lock_guard lock(proc_lock_);
        for (AuxThread& aux : left) stragglers_.push_back(std::move(aux));
    }
    join_stragglers(milliseconds(0));
}

void ActiveProcess::join_stragglers(milliseconds timeout) {
    std::vector<AuxThread> threads;
    {
        std::lock_guard lock(proc_lock_);
        threads.swap(stragglers_);
    }
    std::vector<AuxThread> left;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (AuxThread& aux : threads) {
        if (aux.thread.get_id() == std::this_thread::get_id() || !join_by(aux, deadline)) {
            left.push_back(std::move(aux));
        }
    }
    std::lock_guard lock(proc_lock_);
    for (AuxThread& aux : left) stragglers_.push_back(std::move(aux));
}

void ActiveProcess::terminate_process(double wait_seconds) {
    try {
        source_monitor_stop.set();
        ProcessPtr process = get_active_process();
        if (!process) {
            join_proc_aux_threads(0.15);
            return;
        }
        end_process(process, wait_seconds);
    } catch (const std::exception& e) {
        warn(std::string("Beenden des Tool-Prozesses fehlgeschlagen: ") + e.what());
    }
}

void ActiveProcess::end_process(const ProcessPtr& process, double wait_seconds) {
    if (process->wait_for(milliseconds(0))) {
        clear_active_process(process);
        join_proc_aux_threads(0.15);
        return;
    }
    // Signals reach the tool's process group; the wait below returns as soon as it has ended,
    // whichever thread reaps it.
    process->terminate();
    if (!process->wait_for(std::max(milliseconds(50), to_ms(wait_seconds)))) {
        process->kill();
        process->wait_for(milliseconds(500));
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

/*
 * Probes the source of a running decoder stage on a worker thread and, at the first failed probe
 * or changed file identity, records an issue and ends the stage's process. A generation counter in
 * the shared state decides who may act: a start or a stop raises it, and a worker acts on a loss
 * only while the counter still equals its own number. Workers hold that state by shared pointer,
 * so one that outlasts a bounded wait still finds it. The adapters at the end offer guard and
 * monitor to the stages, with one generation per watch.
 */
#include "engine/source_monitor.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/active_process.h"
#include "core/app_log.h"
#include "core/run_records.h"

namespace mq::engine {
namespace {

using std::chrono::milliseconds;

// The poll pause is cut into slices of this length, because the process-wide stop flags do not
// wake the wait and are only tested between slices.
constexpr milliseconds kSlice{100};
// Leaves 2 s beyond the 5 s that a probe's child may take.
constexpr milliseconds kDestructorWait{7000};

}  // namespace

// One started monitor: its number, and the event that cuts its poll pause short.
struct SourceMonitor::Run {
    std::uint64_t generation = 0;
    core::StopEvent stop;
};

// Reached by the workers and the monitor's methods alike, with the fields below used only under
// `lock`. After a stop, `generation` belongs to no run, which is what makes the stopped worker's
// number stale.
struct SourceMonitor::Shared {
    std::mutex lock;
    std::uint64_t generation = 0;
    std::shared_ptr<Run> current;
    std::optional<SourceIssue> issue;
    // Means something only while `issue` holds a value: clearing the issue leaves the old number
    // here, so issue_of tests both.
    std::uint64_t issue_generation = 0;
};

json to_json(const SourceIssue& issue) {
    return json{{"detail", issue.detail},
                {"info", to_json(issue.info)},
                {"mode", issue.mode},
                {"time", issue.time}};
}

std::string source_issue_message(const SourceIssue& issue) {
    if (issue.info.networked()) {
        return "Quelle während der Prüfung verloren: instabile oder nicht mehr erreichbare "
               "NAS-/Netzwerkverbindung. Detail: " +
               issue.detail;
    }
    return "Quelle während der Prüfung nicht mehr lesbar. Detail: " + issue.detail;
}

SourceMonitor::SourceMonitor(const MediaSourceGuard& guard, core::ActiveProcess& process,
                             core::WorkerManager& workers)
    : guard_(guard), process_(process), workers_(workers), shared_(std::make_shared<Shared>()) {}

SourceMonitor::~SourceMonitor() {
    {
        // Taking the lock also waits out a worker that is just ending the process after a loss.
        std::unique_lock lock(shared_->lock);
        stop_locked_run(lock);
    }
    // A network probe in flight ends within its child's time-out (5 s); the thread uses the
    // guard and the process, so it must be gone before they are.
    std::lock_guard threads(threads_lock_);
    // The limit applies to one thread after the other, so several lingering threads add up.
    for (const core::WorkerThread& thread : threads_) thread.wait_for(kDestructorWait);
}

// The caller must hold shared_->lock; the parameter only makes it show that. The raised number
// bars the old worker from acting, while the event merely wakes it sooner.
void SourceMonitor::stop_locked_run(std::unique_lock<std::mutex>&) {
    ++shared_->generation;
    if (shared_->current) shared_->current->stop.set();
    shared_->current.reset();
}

std::uint64_t SourceMonitor::_start_source_monitor(const std::string& path,
                                                   const std::string& stage_label,
                                                   milliseconds poll,
                                                   std::function<void()> on_lost) {
    auto run = std::make_shared<Run>();
    {
        // One lock spans the stop, the new number and the reset, so an older worker cannot slip
        // its issue in after the reset. With the counter at 4, the stop makes it 5 and the new run
        // carries 5.
        std::unique_lock lock(shared_->lock);
        stop_locked_run(lock);
        run->generation = shared_->generation;
        shared_->current = run;
        shared_->issue.reset();
    }
    // Must come before the worker starts: watch() tests this flag ahead of its first probe and
    // would return at once.
    process_.source_monitor_stop.clear();
    const std::string name = "SourceMonitor-" + stage_label;
    core::WorkerThread thread = workers_.start_worker(
        [shared = shared_, run, &guard = guard_, &process = process_, path, stage_label, poll,
         on_lost = std::move(on_lost)] {
            watch(shared, run, guard, process, path, stage_label, poll, on_lost);
        },
        name, "Quellen-Watchdog",
        json{{"file", path},
             {"mode", stage_label},
             {"poll_seconds", static_cast<double>(poll.count()) / 1000.0}});
    std::lock_guard threads(threads_lock_);
    // Finished threads are dropped here, and the newest is put last, which wait_for_last_thread
    // relies on.
    std::erase_if(threads_, [](const core::WorkerThread& t) { return !t.running(); });
    threads_.push_back(std::move(thread));
    return run->generation;
}

void SourceMonitor::_stop_source_monitor() {
    {
        // The lock is released before the wait, since a worker needs it to find out that its
        // number is stale.
        std::unique_lock lock(shared_->lock);
        stop_locked_run(lock);
    }
    wait_for_last_thread();
}

void SourceMonitor::stop_generation(std::uint64_t generation) {
    {
        std::unique_lock lock(shared_->lock);
        // A late stop of an old watch leaves here without touching the newer run. A second stop of
        // the same generation does too, as when a watch is stopped and then destroyed.
        if (!shared_->current || shared_->current->generation != generation) return;
        stop_locked_run(lock);
    }
    wait_for_last_thread();
}

// A worker still busy in a probe after STOP_WAIT stays in the list for a later call or the
// destructor. A start on another thread has to wait meanwhile, because it needs threads_lock_ too.
void SourceMonitor::wait_for_last_thread() {
    std::lock_guard threads(threads_lock_);
    if (!threads_.empty()) threads_.back().wait_for(STOP_WAIT);
    std::erase_if(threads_, [](const core::WorkerThread& t) { return !t.running(); });
}

std::optional<SourceIssue> SourceMonitor::issue_of(std::uint64_t generation) const {
    std::lock_guard lock(shared_->lock);
    if (!shared_->issue || shared_->issue_generation != generation) return std::nullopt;
    return shared_->issue;
}

std::optional<SourceIssue> SourceMonitor::issue() const {
    std::lock_guard lock(shared_->lock);
    return shared_->issue;
}

void SourceMonitor::clear_issue() {
    std::lock_guard lock(shared_->lock);
    shared_->issue.reset();
}

std::optional<std::string> SourceMonitor::_source_issue_message() const {
    const auto recorded = issue();
    if (!recorded) return std::nullopt;
    return source_issue_message(*recorded);
}

// The worker's body. It probes at once, then after each pause, and returns on a stop, a stale
// number or the first loss, so one run records at most one issue. An exception ends the watch with
// a log entry.
void SourceMonitor::watch(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Run>& run,
                          const MediaSourceGuard& guard, core::ActiveProcess& process,
                          const std::string& path, const std::string& label, milliseconds poll,
                          const std::function<void()>& on_lost) {
    core::AppLog& log = guard.log();
    const auto ended = [&] {
        return run->stop.is_set() || process.source_monitor_stop.is_set() ||
               process.stop_requested.load();
    };
    try {
        log.debug_log("Quellen-Watchdog gestartet: " + label);
        // The file as the stage began with it: a file renamed over the name, rewritten or cut
        // short since then is not the one being checked, even though it can still be read.
        std::optional<platform::FileIdentity> started_with;
        for (bool first = true;; first = false) {
            // The last slice is cut to the rest: a poll of 250 ms waits 100, 100 and 50 ms.
            for (auto waited = milliseconds(0); !first && waited < poll; waited += kSlice) {
                if (run->stop.wait_for(std::min(kSlice, poll - waited))) return;
                if (ended()) return;
            }
            if (ended()) return;
            // Probed without the lock, as this can take seconds; the number is therefore tested
            // again before anything is recorded.
            SourceAccess access = guard._probe_media_source_access(path, 1);
            if (access.ok) {
                // The first identity obtained becomes the reference. Where either side has none
                // there is nothing to compare, and the watch goes on.
                if (!started_with) started_with = access.info.identity;
                if (!started_with || !access.info.identity ||
                    *access.info.identity == *started_with) {
                    continue;
                }
                // Readable, but another file: turned into a failed access so that both kinds of
                // loss are recorded the same way below.
                access.ok = false;
                access.detail = SOURCE_REPLACED_DETAIL;
                access.info.probe_error = access.detail;
            }
            SourceIssue recorded{access.detail, access.info, label,
                                 core::format_run_time(std::chrono::system_clock::now())};
            {
                std::lock_guard lock(shared->lock);
                if (shared->generation != run->generation) return;
                shared->issue = recorded;
                shared->issue_generation = run->generation;
            }
            // Logged without the lock, so stops and readers of the issue need not wait for it. The
            // issue is already recorded, so a stage that sees its decoder end can find the cause.
            log.log("Quellen-Watchdog Alarm: " + access.detail);
            log.log_subprocess_event("source",
                                     fmt::format("WATCHDOG-ALARM {}: {} | {}", label, access.detail,
                                                 _format_source_info(access.info)));
            // Under the lock, so that a stop or a newer stage cannot come in between: the
            // process ended is the one of this monitor's stage.
            std::lock_guard lock(shared->lock);
            if (shared->generation != run->generation) return;
            try {
                // Runs with the shared lock held, and std::mutex is not recursive: `on_lost` must
                // not call the monitor's start, stop or issue methods on this thread.
                if (on_lost) {
                    on_lost();
                } else {
                    process.terminate_process(TERMINATE_WAIT_SECONDS);
                }
            } catch (...) {
                log.log_exception_to_files("Fehler beim Beenden nach Quellenverlust",
                                           std::current_exception());
            }
            return;
        }
    } catch (...) {
        log.log_exception_to_files("Fehler im Quellen-Watchdog " + label, std::current_exception());
    }
}

namespace {

// Binds one generation to the life of a stage: destroying the watch stops that run and leaves
// newer ones alone.
class MonitorWatch : public StageSourceWatch {
public:
    MonitorWatch(SourceMonitor& monitor, std::uint64_t generation)
        : monitor_(monitor), generation_(generation) {}
    ~MonitorWatch() override { stop(); }
    std::optional<std::string> issue_message() const override {
        const auto issue = monitor_.issue_of(generation_);
        if (!issue) return std::nullopt;
        return source_issue_message(*issue);
    }
    void stop() override { monitor_.stop_generation(generation_); }

private:
    SourceMonitor& monitor_;
    std::uint64_t generation_;
};

class MonitoredGuard : public StageSourceGuard {
public:
    // `owners` keeps the guard and the monitor alive when they are shared.
    MonitoredGuard(const MediaSourceGuard& guard, SourceMonitor& monitor, milliseconds poll,
                   std::shared_ptr<const void> owners = {})
        : guard_(guard), monitor_(monitor), poll_(poll), owners_(std::move(owners)) {}
    void ensure_media_source_access(const std::string& path, const std::string& purpose) override {
        guard_._ensure_media_source_access(path, purpose);
    }
    bool is_network_source_path(const std::string& path) override {
        return guard_.looks_like_network_path(path);
    }
    std::unique_ptr<StageSourceWatch> start_source_monitor(const std::string& path,
                                                           const std::string& label,
                                                           std::function<void()> on_lost) override {
        const auto generation =
            monitor_._start_source_monitor(path, label, poll_, std::move(on_lost));
        return std::make_unique<MonitorWatch>(monitor_, generation);
    }

private:
    const MediaSourceGuard& guard_;
    SourceMonitor& monitor_;
    milliseconds poll_;
    // Only held, not read; empty when the caller keeps both objects alive.
    std::shared_ptr<const void> owners_;
};

}  // namespace

std::unique_ptr<StageSourceGuard> monitored_stage_source_guard(const MediaSourceGuard& guard,
                                                               SourceMonitor& monitor,
                                                               milliseconds poll) {
    return std::make_unique<MonitoredGuard>(guard, monitor, poll);
}

std::shared_ptr<StageSourceGuard> monitored_stage_source_guard(
    std::shared_ptr<const MediaSourceGuard> guard, std::shared_ptr<SourceMonitor> monitor,
    milliseconds poll) {
    // Taken before the pointers are moved from, which leaves them empty. Both must be non-null.
    const MediaSourceGuard& guard_ref = *guard;
    SourceMonitor& monitor_ref = *monitor;
    // The monitor is the pair's second member and so is released first, while the guard is still
    // held.
    auto owners = std::make_shared<
        std::pair<std::shared_ptr<const MediaSourceGuard>, std::shared_ptr<SourceMonitor>>>(
        std::move(guard), std::move(monitor));
    return std::make_shared<MonitoredGuard>(guard_ref, monitor_ref, poll, std::move(owners));
}

}  // namespace mq::engine

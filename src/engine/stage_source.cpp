/*
 * Tests by a trial read whether a media file is readable, once before a stage starts and then
 * repeatedly while it runs. The guard throws when the first test fails, and for the running stage
 * it hands out a watch whose detached thread repeats a one-byte read every poll interval. Thread
 * and watch share one state block under a mutex; through it a loss is recorded and a stop is
 * passed on.
 */
#include "engine/stage_source.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "engine/result_records.h"
#include "platform/thread_start.h"

namespace mq::engine {
namespace {

// (ok, detail) of reading up to `sample` bytes.
std::pair<bool, std::string> probe_local(const std::string& path, std::size_t sample) {
    std::error_code ec;
    const std::filesystem::path p(path);
    // With the error code overload a failed lookup, such as a dropped share, also gives false
    // instead of throwing.
    if (!std::filesystem::exists(p, ec))
        return {false, "Datei existiert nicht oder Quelle ist derzeit nicht erreichbar."};
    if (!std::filesystem::is_regular_file(p, ec)) return {false, "Pfad ist keine regulaere Datei."};
    std::ifstream in(p, std::ios::binary);
    if (!in) return {false, "Datei kann nicht geöffnet werden: " + path};
    std::string buffer(std::max<std::size_t>(sample, 1), '\0');
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // Only a bad stream counts as a read error: a file shorter than the sample, even an empty one,
    // merely sets the end and fail bits and passes.
    if (in.bad()) return {false, "Lesefehler: " + path};
    return {true, "Quelle ist erreichbar."};
}

class LocalWatch : public StageSourceWatch {
public:
    LocalWatch(std::string path, std::string label, std::function<void()> on_lost,
               std::function<void(const std::string&)> log, std::chrono::milliseconds poll)
        : state_(std::make_shared<State>()) {
        state_->on_lost = std::move(on_lost);
        std::thread t = platform::start_thread(
            "SourceMonitor-" + label,
            [s = state_, path = std::move(path), label, log = std::move(log), poll] {
                if (log) log("Quellen-Watchdog gestartet: " + label);
                std::unique_lock lock(s->mutex);
                // A time-out with `stopped` still false enters the body, so the first probe comes
                // one poll interval after the start; a stop wakes the wait at once and ends the
                // loop.
                while (!s->wake.wait_for(lock, poll, [&] { return s->stopped; })) {
                    // The probe runs unlocked because a slow source would otherwise block
                    // issue_message() and stop().
                    lock.unlock();
                    const auto [ok, detail] = probe_local(path, 1);
                    lock.lock();
                    // A stop may have arrived during the probe; its result is then dropped, so a
                    // finished stage gets no late alarm.
                    if (ok || s->stopped) continue;
                    s->issue = "Quelle während der Prüfung nicht mehr lesbar. Detail: " + detail;
                    if (log) log("Quellen-Watchdog Alarm: " + detail);
                    // Runs with the mutex held and after the issue is set, so the callback must
                    // not call this watch's stop() or issue_message(). The break keeps it to one
                    // call.
                    if (s->on_lost) s->on_lost();
                    break;
                }
                s->finished = true;
                s->ended.notify_all();
            });
        t.detach();
    }
    ~LocalWatch() override { stop(); }

    std::optional<std::string> issue_message() const override {
        std::lock_guard lock(state_->mutex);
        return state_->issue;
    }
    void stop() override {
        std::unique_lock lock(state_->mutex);
        state_->stopped = true;
        state_->wake.notify_all();
        // Waits at most one second, so a probe stuck in the file system cannot hold up the caller;
        // the thread finds `stopped` set when it returns.
        state_->ended.wait_for(lock, std::chrono::seconds(1), [&] { return state_->finished; });
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable wake, ended;
        bool stopped = false, finished = false;
        std::optional<std::string> issue;
        std::function<void()> on_lost;
    };
    // Owned jointly with the detached thread, which may outlive the watch.
    std::shared_ptr<State> state_;
};

class LocalGuard : public StageSourceGuard {
public:
    LocalGuard(std::function<void(const std::string&)> log, std::chrono::milliseconds poll)
        : log_(std::move(log)), poll_(poll) {}

    void ensure_media_source_access(const std::string& path, const std::string& purpose) override {
        const auto [ok, detail] = probe_local(path, 4096);
        if (ok) return;
        if (log_) log_("Quellenprüfung (" + purpose + ") fehlgeschlagen: " + detail);
        throw SourceAccessError("Mediendatei nicht lesbar: " + detail);
    }
    std::unique_ptr<StageSourceWatch> start_source_monitor(const std::string& path,
                                                           const std::string& label,
                                                           std::function<void()> on_lost) override {
        return std::make_unique<LocalWatch>(path, label, std::move(on_lost), log_, poll_);
    }

private:
    // Called from the watch threads as well as by the guard's caller.
    std::function<void(const std::string&)> log_;
    std::chrono::milliseconds poll_;
};

}  // namespace

std::unique_ptr<StageSourceGuard> local_stage_source_guard(
    std::function<void(const std::string&)> log, std::chrono::milliseconds poll_interval) {
    return std::make_unique<LocalGuard>(std::move(log), poll_interval);
}

}  // namespace mq::engine

/*
 * Supplies what surrounds a check run in the tests: a host that stores posts, log lines and
 * events, a scratch folder with fake decoders and dummy clips, and a source guard and monitor over
 * a runtime of their own. A run writes into the host, and the test reads copies back through
 * accessors that share one mutex with the writers, so reading is possible while other threads
 * still post. The parts can be lent to a run through unowned pointers, so the test has to keep
 * them alive until the run has returned.
 */
#pragma once

// A check host that records what the check road posts and logs, and fake decoders.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/active_process.h"
#include "core/app_log.h"
#include "core/event_value.h"
#include "core/mediqor_runtime.h"
#include "core/time_source.h"
#include "engine/check_host.h"
#include "engine/media_source.h"
#include "engine/source_monitor.h"
#include "engine/stage_source.h"
#include "support/app_log_fakes.h"
#include "support/controller_fakes.h"

namespace mq::engine::test {

class RecordingHost : public CheckHost {
public:
    void post(WorkerMessage message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    void log(const std::string& text) override { add(protocol_, text); }
    void debug_log(const std::string& text) override { add(runtime_, text); }
    void runtime_warning(const std::string& text) override { add(runtime_, "WARNING " + text); }
    void log_subprocess_event(const std::string& purpose, const std::string& message) override {
        add(subprocess_, purpose + ": " + message);
    }
    // Just the context is kept; the exception itself is dropped, so a test cannot ask for its
    // text.
    void log_exception(const std::string& context, std::exception_ptr) override {
        add(exceptions_, context);
    }
    // The fields are dropped; what is left is one line, "FFMPEG STAGE_FAILURE WARNING" for
    // instance, which has_event searches.
    void log_event(std::string_view domain, std::string_view action, const core::EventFields&,
                   std::string_view level) override {
        add(events_, std::string(domain) + " " + std::string(action) + " " + std::string(level));
    }

    std::vector<WorkerMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    template <typename M>
    std::vector<M> posted() const {
        std::vector<M> out;
        for (const auto& m : messages())
            if (const auto* p = std::get_if<M>(&m)) out.push_back(*p);
        return out;
    }
    std::vector<std::string> protocol() const { return copy(protocol_); }
    std::vector<std::string> runtime() const { return copy(runtime_); }
    std::vector<std::string> subprocess() const { return copy(subprocess_); }
    std::vector<std::string> exceptions() const { return copy(exceptions_); }
    std::vector<std::string> events() const { return copy(events_); }
    bool has_event(const std::string& text) const {
        for (const auto& e : events())
            if (e.find(text) != std::string::npos) return true;
        return false;
    }

private:
    void add(std::vector<std::string>& list, const std::string& text) {
        std::lock_guard lock(mutex_);
        list.push_back(text);
    }
    std::vector<std::string> copy(const std::vector<std::string>& list) const {
        std::lock_guard lock(mutex_);
        return list;
    }

    mutable std::mutex mutex_;
    std::vector<WorkerMessage> messages_;
    std::vector<std::string> protocol_, runtime_, subprocess_, exceptions_, events_;
};

// A fresh folder for one test, removed at its end.
class ScratchDir {
public:
    ScratchDir() {
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer. If it
        // fails, dir_ stays empty.
        std::string tmpl = (std::filesystem::temp_directory_path() / "mq_check_XXXXXX").string();
        if (mkdtemp(tmpl.data())) dir_ = tmpl;
    }
    ~ScratchDir() {
        // The error_code form reports file system errors without throwing; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::filesystem::path& path() const { return dir_; }

    // An executable that runs the fake decoder in `mode`, whatever arguments it gets.
    std::string fake_decoder(const std::string& mode, const std::string& arg = {}) const {
        // The file is named after the mode alone, so a second call with the same mode and another
        // arg overwrites the first. exec replaces the wrapping shell, so the process the run has
        // started becomes the decoder script itself and a signal reaches it directly.
        const auto path = dir_ / ("ffmpeg-" + mode);
        std::ofstream(path) << "#!/bin/sh\nexec sh '" << MQ_FAKES_DIR << "/fake_decoder.sh' "
                            << mode << (arg.empty() ? "" : " " + arg) << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }
    // A small file the fake decoders never read.
    std::string media_file(const std::string& name = "clip.mp4") const {
        const auto path = dir_ / name;
        std::ofstream(path) << std::string(8192, 'x');
        return path.string();
    }

private:
    std::filesystem::path dir_;
};

// A shared pointer that owns nothing, for a run context whose parts the test keeps alive itself
// (the run ends on the test's own thread before they go).
template <typename T>
std::shared_ptr<T> unowned(T& object) {
    // The aliasing constructor with an empty owner makes a pointer with no count and no deleter:
    // it points at object but will not delete it.
    return std::shared_ptr<T>(std::shared_ptr<T>(), &object);
}

// The application's source guard and monitor over a runtime in a folder of its own.
struct CheckSourceFixture {
    explicit CheckSourceFixture(const std::filesystem::path& base,
                                std::chrono::milliseconds poll = std::chrono::milliseconds(100))
        : runtime(base / "user"),
          app_log(state_lock, {.files = outlets,
                               .posts = outlets,
                               .texts = texts,
                               .clock = core::system_time_source()}),
          guard(runtime.subprocess, app_log, "/bin/false",
                [](const std::string&) { return false; }),
          monitor(guard, active, runtime.workers),
          stage_guard(monitored_stage_source_guard(guard, monitor, poll)) {}

    // Members are built in this order: app_log needs state_lock, outlets and texts, and monitor
    // needs guard, active and runtime. stage_guard comes last and so is destroyed first, while the
    // parts it was built from still exist.
    core::MediqorRuntime runtime;
    std::mutex state_lock;
    mq::test::RecordingAppLogOutlets outlets;
    mq::test::EchoTexts texts;
    core::AppLog app_log;
    core::ActiveProcess active;
    MediaSourceGuard guard;
    SourceMonitor monitor;
    std::unique_ptr<StageSourceGuard> stage_guard;
};

}  // namespace mq::engine::test

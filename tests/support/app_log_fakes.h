#pragma once

// Stand-ins for what the protocol log writes to: a recorder of its log files and of the
// messages it posts to the window, a clock the test sets, and a protocol log that records.

#include <chrono>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/protocol_log.h"
#include "core/time_source.h"

namespace mq::test {

namespace detail {
inline std::string what_of(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "?";
    }
    return {};
}
}  // namespace detail

// Records the log files' lines and the posted messages ("append:<entry>", "render",
// "render_action"). Thread-safe: workers log.
class RecordingAppLogOutlets : public core::AppLogFiles, public core::ProtocolPosts {
public:
    void runtime_info(const std::string& text) override { add(runtime_, text); }
    void subprocess_info(const std::string& text) override { add(subprocess_, text); }
    void exception(const std::string& context, std::exception_ptr error) override {
        add(exceptions_, context + ": " + detail::what_of(error));
        add(exception_contexts_, context);
    }
    void post_append(core::msg::AppendLog message) override {
        add(posted_, "append:" + message.entry);
    }
    void post_render(core::msg::RenderLog) override { add(posted_, "render"); }
    void post_render_action(core::msg::RenderActionLog) override { add(posted_, "render_action"); }

    std::vector<std::string> runtime() const { return get(runtime_); }
    std::vector<std::string> subprocess() const { return get(subprocess_); }
    // "<context>: <what>" of each error.
    std::vector<std::string> exceptions() const { return get(exceptions_); }
    std::vector<std::string> exception_contexts() const { return get(exception_contexts_); }
    std::vector<std::string> posted() const { return get(posted_); }

private:
    void add(std::vector<std::string>& into, std::string line) {
        std::lock_guard lock(mutex_);
        into.push_back(std::move(line));
    }
    std::vector<std::string> get(const std::vector<std::string>& from) const {
        std::lock_guard lock(mutex_);
        return from;
    }

    mutable std::mutex mutex_;
    std::vector<std::string> runtime_, subprocess_, exceptions_, exception_contexts_, posted_;
};

// Shows the time the test set.
class FixedClock : public core::TimeSource {
public:
    explicit FixedClock(std::chrono::system_clock::time_point at = {}) : at(at) {}
    std::chrono::system_clock::time_point now() const override { return at; }
    std::chrono::system_clock::time_point at;
};

// Records protocol lines and logged errors. Thread-safe.
class RecordingProtocolLog : public core::ProtocolLog {
public:
    void log(const std::string& text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(text);
    }
    void log_exception_to_files(const std::string& context, std::exception_ptr error) override {
        std::lock_guard lock(mutex_);
        errors_.push_back(context + ": " + detail::what_of(error));
        error_contexts_.push_back(context);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // "<context>: <what>" of each error.
    std::vector<std::string> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    std::vector<std::string> error_contexts() const {
        std::lock_guard lock(mutex_);
        return error_contexts_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_, errors_, error_contexts_;
};

}  // namespace mq::test

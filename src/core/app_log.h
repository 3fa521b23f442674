#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/worker_message.h"

namespace mq::core {

// The application's logging facade: the protocol the user reads (capped), the lines of the
// current action, and the debug logs. Every method may be called from any thread.
class AppLog {
public:
    struct Sinks {
        std::function<void(const std::string&)> runtime_info;     // runtime.log, INFO
        std::function<void(const std::string&)> subprocess_info;  // subprocess.log, INFO
        std::function<void(const std::string& context, std::exception_ptr)>
            exception;                                     // exceptions.log
        std::function<std::string()> action_running_text;  // text of protocol_action_running
        std::function<void(msg::AppendLog)> post_append;
        std::function<void(msg::RenderLog)> post_render;
        std::function<void(msg::RenderActionLog)> post_render_action;
        std::function<std::chrono::system_clock::time_point()> now;  // default: the system clock
    };

    AppLog(std::mutex& state_lock, Sinks sinks);

    void log(const std::string& text);
    void debug_log(const std::string& text);
    void log_subprocess_event(const std::string& purpose, const std::string& message);
    void log_exception_to_files(const std::string& context, std::exception_ptr error);
    void begin_action();
    void set_last_action(std::optional<std::string> text = std::nullopt);
    void clear_log();

    // The lines of one action are kept up to this many, the newest ones.
    static constexpr std::size_t ACTION_LINE_CAP = 10000;

    // The cap of the protocol (0 = none); refreshed at start and after the settings are saved.
    void set_log_limit(long long limit) { log_limit_.store(limit < 0 ? 0 : limit); }
    long long log_limit() const { return log_limit_.load(); }

    std::vector<std::string> log_lines() const;
    std::vector<std::string> action_lines() const;
    std::string last_action_text() const;
    bool action_open() const;

    // "[HH:MM:SS] text" in local time.
    static std::string format_entry(std::chrono::system_clock::time_point when,
                                    const std::string& text);

private:
    template <typename Fn, typename... Args>
    static void guarded(const Fn& fn, Args&&... args) {
        if (!fn) return;
        try {
            fn(std::forward<Args>(args)...);
        } catch (...) {
        }
    }

    std::mutex& state_lock_;
    Sinks sinks_;
    std::atomic<long long> log_limit_{10000};
    // Newest at the back; at the cap each new line drops the oldest in constant time.
    std::deque<std::string> log_lines_;
    std::deque<std::string> action_lines_;
    std::string last_action_text_;
    bool action_open_ = false;
};

}  // namespace mq::core

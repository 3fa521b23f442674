#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/protocol_log.h"
#include "core/worker_message.h"

namespace mq::core {

class TextSource;
class TimeSource;

// The debug logs behind the protocol. Any thread.
class AppLogFiles {
public:
    virtual ~AppLogFiles() = default;
    virtual void runtime_info(const std::string& text) = 0;     // runtime.log, INFO
    virtual void subprocess_info(const std::string& text) = 0;  // subprocess.log, INFO
    virtual void exception(const std::string& context,
                           std::exception_ptr error) = 0;  // exceptions.log
};

// The protocol's messages to the window, posted for the GUI thread. Any thread.
class ProtocolPosts {
public:
    virtual ~ProtocolPosts() = default;
    virtual void post_append(msg::AppendLog message) = 0;
    virtual void post_render(msg::RenderLog message) = 0;
    virtual void post_render_action(msg::RenderActionLog message) = 0;
};

// The application's logging facade: the protocol the user reads (capped), the lines of the
// current action, and the debug logs. Every method may be called from any thread.
class AppLog : public ProtocolLog {
public:
    // Each must outlive the log. A failing file or post never reaches the caller.
    struct Deps {
        AppLogFiles& files;
        ProtocolPosts& posts;
        const TextSource& texts;  // protocol_action_running
        const TimeSource& clock;
    };

    AppLog(std::mutex& state_lock, Deps deps);

    void log(const std::string& text) override;
    void debug_log(const std::string& text);
    void log_subprocess_event(const std::string& purpose, const std::string& message);
    void log_exception_to_files(const std::string& context, std::exception_ptr error) override;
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
    // Runs a call into a log file or the window's queue; its failure is dropped, since the
    // logs themselves are what would report it.
    template <typename Fn>
    static void guarded(Fn&& fn) noexcept {
        try {
            fn();
        } catch (...) {
        }
    }

    std::mutex& state_lock_;
    Deps d_;
    std::atomic<long long> log_limit_{10000};
    // Newest at the back; at the cap each new line drops the oldest in constant time.
    std::deque<std::string> log_lines_;
    std::deque<std::string> action_lines_;
    std::string last_action_text_;
    bool action_open_ = false;
};

}  // namespace mq::core

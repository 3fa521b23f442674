/*
 * Stamps protocol lines with local time, keeps them in memory under a mutex owned by the caller,
 * and passes them to the debug files and the window. Lines logged between begin_action and
 * set_last_action are also collected as the current action. Memory changes under the lock; files
 * and posts follow once it is released, each guarded separately so that one failing does not stop
 * the next.
 */
#include "core/app_log.h"

#include <fmt/format.h>

#include "core/local_time.h"
#include "core/text_source.h"
#include "core/time_source.h"

namespace mq::core {

AppLog::AppLog(std::mutex& state_lock, Deps deps) : state_lock_(state_lock), d_(deps) {}

std::string AppLog::format_entry(std::chrono::system_clock::time_point when,
                                 const std::string& text) {
    const std::tm local = local_tm(when);
    return fmt::format("[{:02}:{:02}:{:02}] {}", local.tm_hour, local.tm_min, local.tm_sec, text);
}

void AppLog::log(const std::string& text) {
    const std::string entry = format_entry(d_.clock.now(), text);
    {
        std::lock_guard lock(state_lock_);
        log_lines_.push_back(entry);
        // Read once so the limit cannot change during the trim; 0 skips it. A loop is needed
        // because the limit may have been lowered: with 5 lines and a new cap of 3, the next line
        // makes 6 and three are dropped.
        const long long cap = log_limit_.load();
        while (cap > 0 && static_cast<long long>(log_lines_.size()) > cap) log_lines_.pop_front();
        if (action_open_) {
            action_lines_.push_back(entry);
            if (action_lines_.size() > ACTION_LINE_CAP) action_lines_.pop_front();
        }
    }
    // The file gets the bare text, the window the stamped entry.
    guarded([&] { d_.files.runtime_info(text); });
    guarded([&] { d_.posts.post_append(msg::AppendLog{entry}); });
}

void AppLog::debug_log(const std::string& text) {
    guarded([&] { d_.files.runtime_info(text); });
}

void AppLog::log_subprocess_event(const std::string& purpose, const std::string& message) {
    guarded([&] { d_.files.subprocess_info(purpose + ": " + message); });
}

void AppLog::log_exception_to_files(const std::string& context, std::exception_ptr error) {
    guarded([&] { d_.files.exception(context, error); });
}

void AppLog::begin_action() {
    std::string running;
    // Looked up before locking; if it throws, the text stays empty and the action still opens.
    guarded([&] { running = d_.texts.tr("protocol_action_running"); });
    {
        std::lock_guard lock(state_lock_);
        action_lines_.clear();
        action_open_ = true;
        last_action_text_ = running;
    }
    guarded([&] { d_.posts.post_render_action(msg::RenderActionLog{}); });
}

void AppLog::set_last_action(std::optional<std::string> text) {
    {
        std::lock_guard lock(state_lock_);
        // Without a text, the kept lines are joined by newlines, with none after the last; no
        // lines give an empty string. The lines themselves stay until the next begin_action.
        if (!text) {
            std::string joined;
            for (std::size_t i = 0; i < action_lines_.size(); ++i)
                joined += (i ? "\n" : "") + action_lines_[i];
            text = std::move(joined);
        }
        last_action_text_ = *text;
        action_open_ = false;
    }
    guarded([&] { d_.posts.post_render_action(msg::RenderActionLog{}); });
}

void AppLog::clear_log() {
    {
        std::lock_guard lock(state_lock_);
        log_lines_.clear();
    }
    guarded([&] { d_.posts.post_render(msg::RenderLog{}); });
}

std::vector<std::string> AppLog::log_lines() const {
    std::lock_guard lock(state_lock_);
    return {log_lines_.begin(), log_lines_.end()};
}

std::vector<std::string> AppLog::action_lines() const {
    std::lock_guard lock(state_lock_);
    return {action_lines_.begin(), action_lines_.end()};
}

std::string AppLog::last_action_text() const {
    std::lock_guard lock(state_lock_);
    return last_action_text_;
}

bool AppLog::action_open() const {
    std::lock_guard lock(state_lock_);
    return action_open_;
}

}  // namespace mq::core

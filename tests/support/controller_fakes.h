#pragma once

// Hand-driven stand-ins for the narrow interfaces the controllers take: a scheduler whose
// clock the test advances, texts that echo their key, scripted questions, and recorders for the
// status line and the runtime log.

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/runtime_log.h"
#include "core/scheduler.h"
#include "core/status_sink.h"
#include "core/text_source.h"
#include "core/user_dialogs.h"

namespace mq::test {

// A scheduler on a manual clock: calls run when the test advances time past them, in due
// order. `refuse` makes start() fail as a scheduler without a window does.
class ManualScheduler : public core::Scheduler {
public:
    struct Entry {
        long long due_ms;
        int delay_ms;
        std::function<void()> call;
    };

    core::TimerId start(int delay_ms, std::function<void()> call) override {
        if (refuse) return 0;
        const core::TimerId id = next_++;
        pending[id] = {now_ms + delay_ms, delay_ms, std::move(call)};
        return id;
    }
    void cancel(core::TimerId id) override {
        if (pending.erase(id)) cancelled.push_back(id);
    }

    // Runs every call due within `ms` from now (calls they schedule included), oldest first.
    // Returns how many ran.
    int advance(long long ms) {
        const long long until = now_ms + ms;
        int ran = 0;
        while (true) {
            auto next = std::min_element(pending.begin(), pending.end(), [](auto& a, auto& b) {
                return a.second.due_ms < b.second.due_ms ||
                       (a.second.due_ms == b.second.due_ms && a.first < b.first);
            });
            if (next == pending.end() || next->second.due_ms > until) break;
            now_ms = std::max(now_ms, next->second.due_ms);
            auto call = std::move(next->second.call);
            pending.erase(next);
            call();
            ++ran;
        }
        now_ms = until;
        return ran;
    }
    // Runs the next due call only, whenever it is due. Returns false when none is pending.
    bool run_next() {
        if (pending.empty()) return false;
        auto next = std::min_element(pending.begin(), pending.end(), [](auto& a, auto& b) {
            return a.second.due_ms < b.second.due_ms ||
                   (a.second.due_ms == b.second.due_ms && a.first < b.first);
        });
        now_ms = std::max(now_ms, next->second.due_ms);
        auto call = std::move(next->second.call);
        pending.erase(next);
        call();
        return true;
    }
    // Runs pending calls until none is left, at most `limit` of them; returns how many ran.
    int run_all(int limit = 1000) {
        int ran = 0;
        while (ran < limit && run_next()) ++ran;
        return ran;
    }
    std::vector<int> pending_delays() const {
        std::vector<int> out;
        for (const auto& [id, e] : pending) out.push_back(e.delay_ms);
        return out;
    }

    bool refuse = false;
    long long now_ms = 0;
    std::map<core::TimerId, Entry> pending;
    std::vector<core::TimerId> cancelled;

private:
    core::TimerId next_ = 1;
};

// The key, then " name=value" for each parameter.
class EchoTexts : public core::TextSource {
public:
    using core::TextSource::tr;
    std::string tr(std::string_view key, const core::TextParams& params) const override {
        std::string text(key);
        for (const auto& [name, value] : params) text += " " + name + "=" + value;
        return text;
    }
};

// "[key]", parameters left out: a text that went through the source is told apart from its
// key.
class BracketedKeyTexts : public core::TextSource {
public:
    using core::TextSource::tr;
    std::string tr(std::string_view key, const core::TextParams&) const override {
        return "[" + std::string(key) + "]";
    }
};

// Answers questions from a script (empty: `fallback`); `unshowable` makes every question throw.
class ScriptedQuestions : public core::UserDialogs {
public:
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        asked.push_back(title + " | " + text);
        if (during_question) during_question();
        if (unshowable) throw core::DialogUnavailable("no window");
        if (answers.empty()) return fallback;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    std::string choose_open_file(const std::string& title, const std::string&) override {
        asked.push_back(title);
        if (unshowable) throw core::DialogUnavailable("no window");
        if (files.empty()) return {};
        std::string f = files.front();
        files.pop_front();
        return f;
    }

    std::deque<bool> answers;
    bool fallback = false;
    bool unshowable = false;
    std::deque<std::string> files;
    std::vector<std::string> asked;
    std::function<void()> during_question;
};

class RecordingStatus : public core::StatusSink {
public:
    void set_status_text(const std::string& text) override { status = text; }
    void set_progress(double percent) override { progress = percent; }
    std::string status;
    double progress = -1.0;
};

// Thread-safe: workers may log.
class RecordingLog : public core::RuntimeLog {
public:
    void log_line(std::string_view level, const std::string& line) noexcept override {
        std::lock_guard lock(mutex_);
        lines.push_back(std::string(level) + " " + line);
    }
    void log_error(std::string_view context, std::exception_ptr error) noexcept override {
        std::string what;
        try {
            if (error) std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
            what = "?";
        }
        std::lock_guard lock(mutex_);
        errors.push_back(std::string(context) + ": " + what);
    }
    std::vector<std::string> snapshot_lines() const {
        std::lock_guard lock(mutex_);
        return lines;
    }
    std::vector<std::string> lines;
    std::vector<std::string> errors;

private:
    mutable std::mutex mutex_;
};

}  // namespace mq::test

#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace mq::core {

// First-in first-out queue shared between worker threads and the GUI thread.
//
// Messages that only report the latest state of something (the percent of a progress bar) can
// be coalesced: the key function names such a message's kind, and a new message of a kind that
// is still pending replaces the pending one in its place, so a flood of progress reports while
// the GUI thread is busy leaves one message per kind, the newest. Messages that add up (lines
// for a log view) can be merged: the merge function may fold a new message into the newest
// pending one. Other messages are kept, each.
template <typename T>
class MessageQueue {
public:
    // A kind for a message whose newest value is all that counts; nullopt: never coalesced.
    using CoalesceKey = std::function<std::optional<std::uint64_t>(const T&)>;

    // Folds `incoming` into `newest` (the last pending message) and returns true, or leaves
    // both alone and returns false.
    using Merge = std::function<bool(T& newest, T& incoming)>;

    MessageQueue() = default;
    explicit MessageQueue(CoalesceKey key, Merge merge = {})
        : key_(std::move(key)), merge_(std::move(merge)) {}

    void push(T item) {
        const std::optional<std::uint64_t> kind = key_ ? key_(item) : std::nullopt;
        std::lock_guard lock(mutex_);
        if (merge_ && !items_.empty() && merge_(items_.back(), item)) return;
        if (kind) {
            const auto pending = latest_.find(*kind);
            if (pending != latest_.end() && pending->second >= front_seq_) {
                items_[pending->second - front_seq_] = std::move(item);
                return;
            }
            latest_[*kind] = front_seq_ + items_.size();
        }
        items_.push_back(std::move(item));
    }

    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        ++front_seq_;
        return item;
    }

    // Everything queued right now, oldest first; later pushes wait for the next drain.
    std::vector<T> drain() {
        std::lock_guard lock(mutex_);
        std::vector<T> out(std::make_move_iterator(items_.begin()),
                           std::make_move_iterator(items_.end()));
        front_seq_ += items_.size();
        items_.clear();
        latest_.clear();
        return out;
    }

    bool empty() const {
        std::lock_guard lock(mutex_);
        return items_.empty();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

private:
    CoalesceKey key_;
    Merge merge_;
    mutable std::mutex mutex_;
    std::deque<T> items_;
    std::uint64_t front_seq_ = 0;  // sequence number of items_.front()
    // Per coalesced kind, the sequence number of its newest message; stale once popped.
    std::unordered_map<std::uint64_t, std::uint64_t> latest_;
};

}  // namespace mq::core

/*
 * Keeps one pre-check entry and a running flag, with each method holding the shared mutex for its
 * whole body and handing out copies. The flag and the entry are independent: storing or clearing a
 * result does not end a run.
 */
#include "engine/precheck_cache.h"

namespace mq::engine {

PrecheckCache::Entry PrecheckCache::get() const {
    std::lock_guard lock(state_lock_);
    return entry_;
}

void PrecheckCache::set(std::shared_ptr<const PrecheckResult> result, std::string file,
                        std::optional<double> elapsed) {
    std::lock_guard lock(state_lock_);
    entry_ = Entry{std::move(result), std::move(file), elapsed};
}

void PrecheckCache::clear() {
    std::lock_guard lock(state_lock_);
    entry_ = Entry{};
}

void PrecheckCache::clear_elapsed() {
    std::lock_guard lock(state_lock_);
    entry_.elapsed.reset();
}

std::shared_ptr<const PrecheckResult> PrecheckCache::result_for(const std::string& path) const {
    std::lock_guard lock(state_lock_);
    // The returned pointer shares ownership, so the result outlives a later set() or clear().
    if (!entry_.result || entry_.file != path) return nullptr;
    return entry_.result;
}

std::string PrecheckCache::file() const {
    std::lock_guard lock(state_lock_);
    return entry_.file;
}

bool PrecheckCache::has_result() const {
    std::lock_guard lock(state_lock_);
    return entry_.result != nullptr;
}

// Test and set share one lock, so just one of two simultaneous callers gets true.
bool PrecheckCache::try_begin() {
    std::lock_guard lock(state_lock_);
    if (running_) return false;
    running_ = true;
    return true;
}

void PrecheckCache::end() {
    std::lock_guard lock(state_lock_);
    running_ = false;
}

bool PrecheckCache::running() const {
    std::lock_guard lock(state_lock_);
    return running_;
}

}  // namespace mq::engine

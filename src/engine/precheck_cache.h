#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/result_records.h"

namespace mq::engine {

// The cached pre-check (result, its file and its wall time) and the running flag, all under the
// application's state lock. The pre-check worker writes it, the check run reuses it for the same
// file, the window reads it. Any thread; never call it while holding the state lock.
class PrecheckCache {
public:
    struct Entry {
        std::shared_ptr<const PrecheckResult> result;
        std::string file;  // empty when there is no cached pre-check
        std::optional<double> elapsed;
    };

    explicit PrecheckCache(std::mutex& state_lock) : state_lock_(state_lock) {}

    Entry get() const;
    void set(std::shared_ptr<const PrecheckResult> result, std::string file,
             std::optional<double> elapsed);
    void clear();
    void clear_elapsed();
    // The cached result when it belongs to `path`.
    std::shared_ptr<const PrecheckResult> result_for(const std::string& path) const;
    std::string file() const;
    bool has_result() const;

    // Sets the running flag unless it is set already; false then.
    bool try_begin();
    void end();
    bool running() const;

private:
    std::mutex& state_lock_;
    Entry entry_;
    bool running_ = false;
};

}  // namespace mq::engine

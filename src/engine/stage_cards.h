#pragma once

// The result card state of the check stages: written on the GUI thread (stage updates, the stop
// request), read by the check worker when it ends a run. Every access takes the lock.

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace mq::engine {

struct StageCard {
    std::string status;  // a status word
    std::string text;
    std::string detail;
    std::string classification;
    std::optional<double> elapsed;
    std::string severity_key;
    std::string cause;
};

class StageCardStates {
public:
    static constexpr const char* INTEGRITY = "integrity";
    static constexpr const char* FULL = "full";
    static constexpr const char* DIAGNOSTIC = "diagnostic";

    StageCardStates();

    StageCard card(const std::string& stage) const;
    std::string status(const std::string& stage) const;
    void set(const std::string& stage, StageCard card);
    // Every stage back to not run with the given card text.
    void reset(const std::string& not_run_text);
    // Integrity and full cards that say running become aborted with the given texts; true when
    // one did.
    bool abort_running(const std::string& text, const std::string& detail);

private:
    mutable std::mutex mutex_;
    std::map<std::string, StageCard> cards_;
};

}  // namespace mq::engine

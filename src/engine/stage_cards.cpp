/*
 * Keeps the latest card of each stage in a map behind one mutex. Cards go in and out by value, so
 * no caller holds a reference into the map after the lock is released.
 */
#include "engine/stage_cards.h"

#include "core/constants.h"

namespace mq::engine {

StageCardStates::StageCardStates() {
    reset("");
}

// A stage never set gives an empty card, whose status is "" and not the not-run word.
StageCard StageCardStates::card(const std::string& stage) const {
    std::lock_guard lock(mutex_);
    const auto found = cards_.find(stage);
    return found == cards_.end() ? StageCard{} : found->second;
}

std::string StageCardStates::status(const std::string& stage) const {
    return card(stage).status;
}

void StageCardStates::set(const std::string& stage, StageCard card) {
    std::lock_guard lock(mutex_);
    cards_[stage] = std::move(card);
}

void StageCardStates::reset(const std::string& not_run_text) {
    std::lock_guard lock(mutex_);
    for (const char* stage : {INTEGRITY, FULL, DIAGNOSTIC}) {
        cards_[stage] =
            StageCard{std::string(core::STATUS_NOT_RUN), not_run_text, "", "", {}, "", ""};
    }
}

// Cards in another state keep their result: with integrity finished and full running, only full
// changes.
bool StageCardStates::abort_running(const std::string& text, const std::string& detail) {
    std::lock_guard lock(mutex_);
    bool any = false;
    for (const char* stage : {INTEGRITY, FULL}) {
        StageCard& c = cards_[stage];
        if (c.status != core::STATUS_RUNNING) continue;
        c.status = std::string(core::STATUS_ABORTED);
        c.text = text;
        c.detail = detail;
        any = true;
    }
    return any;
}

}  // namespace mq::engine

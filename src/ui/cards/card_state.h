#pragma once

#include <optional>
#include <string>

#include "core/constants.h"

namespace mq::ui {

// What one result card shows, kept apart from its widgets so a rebuilt window shows it again.
struct StageCardState {
    std::string status{core::STATUS_NOT_RUN};
    std::string text;    // the card text as it arrived; cards show the status's display text
    std::string detail;  // running, aborted and error details; the finding without a result
    std::string classification;  // localized label, empty for none
    std::optional<double> elapsed;
    std::string severity_key;  // diagnostic card: hinweis, auffaelligkeit, defekt or empty
    std::string cause;         // diagnostic card: empty for none
};

struct PrecheckCardState {
    std::string status{core::STATUS_NOT_RUN};
    std::string text;  // shown on the strip as stored
    std::string detail;
};

// The result card state: the pre-check strip and the integrity, full and diagnostic cards.
struct ResultCardState {
    PrecheckCardState precheck;
    StageCardState integrity;
    StageCardState full;
    StageCardState diagnostic;
};

}  // namespace mq::ui

#pragma once

#include "app/tool_feature.h"

namespace mq::core {
class DebugLogger;
class SettingsModel;
class UiStateMachine;
}  // namespace mq::core

namespace mq::app {

// The storage cleanup of the start-up component check: an engine built afresh from the
// application's settings for each call. A `cleanup` block that is no object makes both calls
// throw, which the check logs and passes over.
class EngineStartupCleanup : public StartupCleanup {
public:
    struct Deps {
        const core::SettingsModel& settings;
        core::DebugLogger& logger;
        const core::UiStateMachine& ui_state;  // no leftovers settled while an install runs
    };

    explicit EngineStartupCleanup(Deps deps) : d_(deps) {}
    bool run_on_startup() const override;
    void run() override;

private:
    Deps d_;
};

}  // namespace mq::app

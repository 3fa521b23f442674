#pragma once

#include "app/tool_feature.h"

namespace mq::app {

class MediqorApp;

// The storage cleanup of the start-up component check: an engine built afresh from the
// application's settings for each call. A `cleanup` block that is no object makes both calls
// throw, which the check logs and passes over.
class EngineStartupCleanup : public StartupCleanup {
public:
    explicit EngineStartupCleanup(MediqorApp& app) : app_(app) {}
    bool run_on_startup() const override;
    void run() override;

private:
    MediqorApp& app_;
};

}  // namespace mq::app

#include "app/startup_cleanup.h"

#include "app/mediqor_app.h"
#include "core/settings.h"
#include "preferences/cleanup/cleanup_engine.h"

namespace mq::app {

bool EngineStartupCleanup::run_on_startup() const {
    return preferences::CleanupEngine(app_.settings().settings(), nullptr).run_on_startup;
}

void EngineStartupCleanup::run() {
    preferences::CleanupEngine engine(app_.settings().settings(), &app_.logger());
    // Leftovers of a broken-off tool install are settled only while no install runs.
    engine.install_running = [this] {
        return app_.ui_state().current() == core::BusyState::update_running;
    };
    engine.run();
}

}  // namespace mq::app

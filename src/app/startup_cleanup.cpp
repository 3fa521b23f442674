#include "app/startup_cleanup.h"

#include "core/settings.h"
#include "core/ui_state_machine.h"
#include "preferences/cleanup/cleanup_engine.h"

namespace mq::app {

bool EngineStartupCleanup::run_on_startup() const {
    return preferences::CleanupEngine(d_.settings.settings(), nullptr).run_on_startup;
}

void EngineStartupCleanup::run() {
    preferences::CleanupEngine engine(d_.settings.settings(), &d_.logger);
    // Leftovers of a broken-off tool install are settled only while no install runs.
    engine.install_running = [this] {
        return d_.ui_state.current() == core::BusyState::update_running;
    };
    engine.run();
}

}  // namespace mq::app

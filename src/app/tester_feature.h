#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/domain.h"
#include "ui/controllers/check_controller.h"

namespace mq::campaign {
class TesterModule;
class TesterStore;
}  // namespace mq::campaign

namespace mq::campaign::ui {
struct CampaignServices;
struct DashboardServices;
}  // namespace mq::campaign::ui

namespace mq::app {

class MediqorApp;

// The tester campaign in the application: the one tester module (created at start, kept across
// window rebuilds), the journal hook fed by the check's finished stages, the menu entry and
// header badge, and the campaign's windows.
class TesterFeature {
public:
    // The delay after a window build before the campaign flags are fetched in the background.
    static constexpr int ACTIVATION_REFRESH_DELAY_MS = 1500;

    explicit TesterFeature(MediqorApp& app);
    ~TesterFeature();
    TesterFeature(const TesterFeature&) = delete;
    TesterFeature& operator=(const TesterFeature&) = delete;

    campaign::TesterModule& module() { return *module_; }

    // One journal entry for a finished check stage while the user is enrolled; never throws.
    void log_stage(core::CheckStage stage, const std::string& status,
                   std::optional<double> elapsed);

    // Once the window exists: its crest, its tester click, badge and menu entry from the cached
    // flags. Then, after every build of the window, the background refresh of the flags.
    void connect_window();
    void after_window_build();
    // The menu entry's and the badge's click: the gate decides where it leads.
    void open();
    void open_feedback();
    void open_registration();

    campaign::ui::CampaignServices services();
    campaign::ui::DashboardServices dashboard_services();

    // Waits for the module's jobs; the application calls it before its services go.
    void shutdown();

private:
    void on_activation_change();

    MediqorApp& app_;
    std::unique_ptr<campaign::TesterStore> store_;
    std::unique_ptr<campaign::TesterModule> module_;
};

// The check's view with the journal hook in front: a stage update that carries a result record
// and ends in ok, warning or error is journaled after the window showed it.
class JournalingCheckView : public ui::CheckView {
public:
    JournalingCheckView(ui::CheckView& inner, MediqorApp& app) : inner_(inner), app_(app) {}
    void set_check_mode(core::CheckMode mode) override { inner_.set_check_mode(mode); }
    void set_run_mode(core::RunMode mode) override { inner_.set_run_mode(mode); }
    void reset_cpu_mode_to_default() override { inner_.reset_cpu_mode_to_default(); }
    void apply_stage(const core::msg::Stage& message) override;
    void set_diagnostic_progress_active() override { inner_.set_diagnostic_progress_active(); }
    void set_diagnostic_progress_done() override { inner_.set_diagnostic_progress_done(); }

private:
    ui::CheckView& inner_;
    MediqorApp& app_;
};

}  // namespace mq::app
